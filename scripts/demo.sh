#!/usr/bin/env bash
# Sets up the machine, builds, and runs the qfax converter on the bundled sample.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build

qfax="$root/build/qfax"
if [[ ! -x "$qfax" ]]; then
  echo
  echo "demo: the library is built (build/libQffaxu.so, build/libQkrnu.so), but the qfax converter"
  echo "demo: is not part of this tree yet, so there is nothing to convert. Run ./scripts/test.sh for the tests."
  exit 0
fi
