#!/usr/bin/env bash
# The web benchmark (web/bench/bench.mjs): builds web/dist, bench_compare (for the pages it draws)
# and the native build of the web module's entry points, then prints the table.
#   web/bench/run.sh [--rounds=N] [--seconds=S] [--filter=TEXT]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
scripts/web.sh --build
if [[ ! -x build/bench/bench_compare ]]; then
  scripts/build.sh build -DQFX_BUILD_BENCH=ON >/dev/null
fi
pages=web/build/bench-pages
mkdir -p "$pages"
# The pages of every class; each G4 case runs once, which checks them.
build/bench/bench_compare --pages="$pages" --filter=G4 --rounds=1 --seconds=0 >/dev/null
native=web/build/bench-native
g++ -std=c++20 -O2 -falign-functions=64 -Iinclude -ICommon/Tif_faxx -I. -DQFFAXU_BUILDING -DQKRNU_BUILDING \
  host/*.cpp filter/*.cpp Common/Tif_faxx/*.cpp web/src/qffaxu_web.cpp web/bench/native.cpp -o "$native"
node web/bench/bench.mjs "$pages" "$native" "$@"
