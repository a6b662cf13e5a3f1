#!/usr/bin/env bash
# Sets up the machine, builds and runs every test:
#   1. build/       RelWithDebInfo build, all CTest tests (unit, oracle, install, corpus replay, benchmark smoke)
#   2. build-asan/  the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   3. build-fuzz/  clang libFuzzer targets, each run for a bounded time on its seed corpus
#   4. web/         the WebAssembly package: scripts/web.sh builds it and runs its Node and Chromium tests
# Exits non-zero when anything fails.
# Environment: QFX_JOBS (parallel jobs, default nproc), QFX_FUZZ_SECONDS (per fuzz target, default 60),
#              QFX_SKIP_ASAN=1 / QFX_SKIP_FUZZ=1 / QFX_SKIP_WEB=1 to leave out a stage while developing.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${QFX_JOBS:-$(nproc)}
export QFX_JOBS=$jobs
fuzz_seconds=${QFX_FUZZ_SECONDS:-60}
start=$(date +%s)

passed=0
failed=0
failures=()

note() { printf '\n==== %s (%ds)\n' "$*" $(($(date +%s) - start)); }
fail() {
  failures+=("$1")
  echo "test.sh: FAILED: $1" >&2
}

# ctest with a per-test timeout; adds its counts to the totals.
run_ctest() {
  local name=$1 dir=$2 timeout=$3 log
  log="$dir/ctest.log"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --no-tests=error --timeout "$timeout") 2>&1 |
    tee "$log"
  local rc=${PIPESTATUS[0]}
  local line total nfail
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [[ -n "$line" ]]; then
    nfail=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
    passed=$((passed + total - nfail))
    failed=$((failed + nfail))
  fi
  if ((rc != 0)); then
    [[ -n "$line" ]] || failed=$((failed + 1))
    fail "$name tests"
  fi
}

note "setup"
if ! "$root/scripts/setup.sh"; then
  echo "test.sh: setup failed" >&2
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

note "build (RelWithDebInfo)"
if "$root/scripts/build.sh" build; then
  note "tests (RelWithDebInfo)"
  run_ctest "RelWithDebInfo" build 300
else
  failed=$((failed + 1))
  fail "RelWithDebInfo build"
fi

if [[ "${QFX_SKIP_ASAN:-}" != 1 ]]; then
  note "build (address,undefined sanitizers)"
  if "$root/scripts/build.sh" build-asan -DQFX_SANITIZE=address,undefined -DQFX_BUILD_BENCH=OFF; then
    note "tests (address,undefined sanitizers)"
    run_ctest "sanitizer" build-asan 900
  else
    failed=$((failed + 1))
    fail "sanitizer build"
  fi
fi

if [[ "${QFX_SKIP_FUZZ:-}" != 1 ]]; then
  note "build (libFuzzer targets)"
  if CC=clang CXX=clang++ "$root/scripts/build.sh" build-fuzz -DQFX_BUILD_FUZZ=ON \
    -DQFX_BUILD_TESTS=OFF -DQFX_BUILD_BENCH=OFF; then
    note "fuzzing, ${fuzz_seconds}s per target"
    fuzz_ok=1
    "$root/scripts/fuzz.sh" build-fuzz "$fuzz_seconds" || fuzz_ok=0
    fp=0 ff=0
    if [[ -f build-fuzz/fuzz-summary.txt ]]; then
      read -r fp ff <build-fuzz/fuzz-summary.txt
    fi
    if ((!fuzz_ok)); then
      fail "fuzzing"
      ((ff > 0)) || ff=1
    fi
    passed=$((passed + fp))
    failed=$((failed + ff))
  else
    failed=$((failed + 1))
    fail "fuzz build"
  fi
fi

# The WebAssembly package (web/): its build, the Node tests and the headless Chromium test.
if [[ "${QFX_SKIP_WEB:-}" != 1 ]]; then
  note "web (WebAssembly build, Node and Chromium tests)"
  mkdir -p web/build
  "$root/scripts/web.sh" 2>&1 | tee web/build/web.log
  web_rc=${PIPESTATUS[0]}
  web_line=$(grep -E "^web: [0-9]+ passed, [0-9]+ failed" web/build/web.log | tail -n 1)
  if [[ -n "$web_line" ]]; then
    passed=$((passed + $(sed -E 's/^web: ([0-9]+) passed.*/\1/' <<<"$web_line")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$web_line")))
  fi
  if ((web_rc != 0)); then
    [[ -n "$web_line" ]] || failed=$((failed + 1))
    fail "web"
  fi
fi

note "done"
# Formatting is reported, not enforced.
if command -v clang-format >/dev/null && git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  unformatted=$("$root/scripts/format.sh" --check | wc -l)
  ((unformatted == 0)) || echo "format: $unformatted files differ from clang-format (scripts/format.sh rewrites them)"
fi
if ((${#failures[@]})); then
  printf 'test.sh: failed stages: %s\n' "${failures[*]}"
fi
echo "summary: $passed passed, $failed failed"
((${#failures[@]} == 0))
