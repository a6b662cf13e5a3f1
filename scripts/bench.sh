#!/usr/bin/env bash
# Builds (RelWithDebInfo, build/) and runs every benchmark; arguments go to each benchmark program,
# e.g. scripts/bench.sh --benchmark_filter=G4 --benchmark_repetitions=5
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build >/dev/null
shopt -s nullglob
benches=("$root"/build/bench/bench_*)
if ((${#benches[@]} == 0)); then
  echo "bench: no benchmarks in bench/"
  exit 0
fi
for b in "${benches[@]}"; do
  [[ -x "$b" && -f "$b" ]] || continue
  echo "==== $(basename "$b")"
  (cd "$root" && "$b" "$@")
done
