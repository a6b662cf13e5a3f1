#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time on its seed corpus.
#   scripts/fuzz.sh [BUILD_DIR [SECONDS_PER_TARGET]]       (defaults: build-fuzz, 60)
# Targets run QFX_JOBS at a time (default nproc).  New inputs go to BUILD_DIR/fuzz-corpus/<name>/,
# never into the seed corpus fuzz/corpus/<name>/; crashes go to BUILD_DIR/fuzz-artifacts/<name>/.
# Writes "<passed> <failed>" to BUILD_DIR/fuzz-summary.txt and exits non-zero when a target fails.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-build-fuzz}
[[ "$build_dir" = /* ]] || build_dir="$root/$build_dir"
seconds=${2:-60}
jobs=${QFX_JOBS:-$(nproc)}
summary="$build_dir/fuzz-summary.txt"
echo "0 0" >"$summary"

mapfile -t targets < <(find "$build_dir/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x 2>/dev/null | sort)
if ((${#targets[@]} == 0)); then
  echo "fuzz: no fuzz targets in $build_dir/fuzz"
  exit 0
fi

run_one() {
  local exe=$1 name seeds work artifacts log
  name=$(basename "$exe")
  name=${name#fuzz_}
  seeds="$root/fuzz/corpus/$name"
  work="$build_dir/fuzz-corpus/$name"
  artifacts="$build_dir/fuzz-artifacts/$name"
  log="$build_dir/fuzz-$name.log"
  mkdir -p "$work" "$artifacts"
  local dirs=("$work")
  if [[ -d "$seeds" ]]; then dirs+=("$seeds"); fi
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${dirs[@]}" >"$log" 2>&1
}

pids=()
names=()
status=0
npass=0
nfail=0
wait_one() {
  local pid=${pids[0]} name=${names[0]}
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
  if wait "$pid"; then
    npass=$((npass + 1))
    echo "fuzz: $name ok: $(grep -E '^(stat::number_of_executed_units|#[0-9]+.*DONE)' "$build_dir/fuzz-$name.log" | tail -n 1)"
  else
    nfail=$((nfail + 1))
    status=1
    echo "fuzz: $name FAILED; log $build_dir/fuzz-$name.log, inputs in $build_dir/fuzz-artifacts/$name/"
    tail -n 60 "$build_dir/fuzz-$name.log"
  fi
}

for exe in "${targets[@]}"; do
  ((${#pids[@]} >= jobs)) && wait_one
  name=$(basename "$exe")
  echo "fuzz: ${name#fuzz_} for ${seconds}s"
  run_one "$exe" &
  pids+=($!)
  names+=("${name#fuzz_}")
done
while ((${#pids[@]})); do wait_one; done

echo "$npass $nfail" >"$summary"
echo "fuzz: $npass passed, $nfail failed"
exit $status
