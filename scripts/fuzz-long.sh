#!/usr/bin/env bash
# On demand, not in CI: every libFuzzer target for a long time, then the threaded test under
# ThreadSanitizer.
#   scripts/fuzz-long.sh [SECONDS_PER_TARGET]          (default 600)
# Builds build-fuzz/ (clang, libFuzzer) and build-tsan/ (-DQFX_SANITIZE=thread) as needed, runs
# scripts/fuzz.sh with no overall budget (QFX_JOBS targets at a time), prints the executions of each
# target, and exits non-zero when a target or the threaded test fails.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
seconds=${1:-600}
status=0

"$root/scripts/setup.sh" || exit 1

echo "==== libFuzzer targets, ${seconds}s each"
if CC=clang CXX=clang++ "$root/scripts/build.sh" build-fuzz -DQFX_BUILD_FUZZ=ON \
  -DQFX_BUILD_TESTS=OFF -DQFX_BUILD_BENCH=OFF; then
  QFX_FUZZ_BUDGET=$((seconds * 1000)) "$root/scripts/fuzz.sh" build-fuzz "$seconds" || status=1
  echo "==== executions per target"
  for log in build-fuzz/fuzz-*.log; do
    name=$(basename "$log" .log)
    printf '%-24s %s\n' "${name#fuzz-}" \
      "$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  done
else
  echo "fuzz-long: fuzz build failed" >&2
  status=1
fi

echo "==== threads under ThreadSanitizer"
if "$root/scripts/build.sh" build-tsan -DQFX_SANITIZE=thread -DQFX_BUILD_BENCH=OFF; then
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    build-tsan/tests/test_filter --gtest_filter='Threads.*' --gtest_repeat=5 || status=1
else
  echo "fuzz-long: ThreadSanitizer build failed" >&2
  status=1
fi

((status == 0)) && echo "fuzz-long: all passed" || echo "fuzz-long: FAILED" >&2
exit $status
