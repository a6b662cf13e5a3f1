#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time on its seed corpus.
#   scripts/fuzz.sh [BUILD_DIR [SECONDS_PER_TARGET]]       (defaults: build-fuzz, 60)
# Targets run QFX_JOBS at a time (default nproc).  When the rounds this takes would run longer than
# QFX_FUZZ_BUDGET seconds (default 360), each target gets less time, but at least 15 s.
# New inputs go to BUILD_DIR/fuzz-corpus/<name>/, never into the seed corpus fuzz/corpus/<name>/;
# crashes go to BUILD_DIR/fuzz-artifacts/<name>/.  Optional per target: fuzz/<name>.dict (a libFuzzer
# dictionary) and fuzz/<name>.options (further libFuzzer flags, one per line, e.g. -max_len=65536).
# Writes "<passed> <failed>" to BUILD_DIR/fuzz-summary.txt and exits non-zero when a target fails.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-build-fuzz}
[[ "$build_dir" = /* ]] || build_dir="$root/$build_dir"
seconds=${2:-60}
jobs=${QFX_JOBS:-$(nproc)}
summary="$build_dir/fuzz-summary.txt"
echo "0 0" >"$summary"

targets=()
for src in "$root"/fuzz/*.cpp; do
  [[ -e "$src" ]] || continue
  name=$(basename "$src" .cpp)
  targets+=("$build_dir/fuzz/fuzz_$name")
done
if ((${#targets[@]} == 0)); then
  echo "fuzz: no fuzz targets in $root/fuzz"
  exit 0
fi
for exe in "${targets[@]}"; do
  if [[ ! -x "$exe" ]]; then
    echo "fuzz: $exe is not built" >&2
    echo "0 ${#targets[@]}" >"$summary"
    exit 1
  fi
done

rounds=$(((${#targets[@]} + jobs - 1) / jobs))
budget=${QFX_FUZZ_BUDGET:-360}
if ((rounds * seconds > budget)); then
  seconds=$((budget / rounds))
  ((seconds >= 15)) || seconds=15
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
  local dirs=("$work") extra=()
  if [[ -d "$seeds" ]]; then dirs+=("$seeds"); fi
  if [[ -f "$root/fuzz/$name.dict" ]]; then extra+=("-dict=$root/fuzz/$name.dict"); fi
  if [[ -f "$root/fuzz/$name.options" ]]; then
    mapfile -t -O "${#extra[@]}" extra < <(grep -v -E '^\s*(#|$)' "$root/fuzz/$name.options")
  fi
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${extra[@]}" "${dirs[@]}" >"$log" 2>&1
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
