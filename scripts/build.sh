#!/usr/bin/env bash
# Configures and builds with Ninja.
#   scripts/build.sh [BUILD_DIR [extra cmake arguments...]]
# BUILD_DIR defaults to build/.  Parallel jobs: QFX_JOBS, default the number of processors.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-build}
shift || true
[[ "$build_dir" = /* ]] || build_dir="$root/$build_dir"
jobs=${QFX_JOBS:-$(nproc)}

args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
# The main tree also builds the benchmarks, so they keep compiling.
if [[ "$build_dir" == "$root/build" ]]; then
  args+=(-DQFX_BUILD_BENCH=ON)
fi

cmake -S "$root" -B "$build_dir" -G Ninja "${args[@]}" "$@"
cmake --build "$build_dir" -j "$jobs"
