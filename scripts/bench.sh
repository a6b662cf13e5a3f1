#!/usr/bin/env bash
# Builds (RelWithDebInfo, build/) and runs every benchmark program in build/bench/; arguments go to
# each program, e.g.
#   scripts/bench.sh                       the table of every page class, coding and direction
#   scripts/bench.sh --rounds=9 --filter=G4
#   scripts/bench.sh --benchmark_filter='decode/G4/noise/.*'   single cases through Google Benchmark
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build >/dev/null
shopt -s nullglob
# One program per bench/*.cpp; a build directory may still hold programs whose source is gone.
benches=()
for src in "$root"/bench/*.cpp; do
  b="$root/build/bench/bench_$(basename "$src" .cpp)"
  [[ -x "$b" && -f "$b" ]] && benches+=("$b")
done
if ((${#benches[@]} == 0)); then
  echo "bench: no benchmarks in bench/"
  exit 0
fi
for b in "${benches[@]}"; do
  echo "==== $(basename "$b")"
  (cd "$root" && "$b" "$@")
done
