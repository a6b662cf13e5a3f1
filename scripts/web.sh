#!/usr/bin/env bash
# Builds the WebAssembly package in web/ and runs its tests:
#   1. installs what is missing: Debian's emscripten, nodejs, npm, chromium, libtiff's tools and
#      netpbm (the tests' oracles), and the npm packages of web/package-lock.json into web/node_modules
#   2. builds web/dist/qffaxu.mjs, qffaxu_core.mjs and qffaxu.wasm (the codec, the kernel and
#      web/src/qffaxu_web.cpp, compiled with em++), with UTIF.js and pako beside them for the viewer
#   3. runs the Node tests (web/test/*.test.mjs) and the headless Chromium test of the viewer
#   scripts/web.sh --build   only steps 1 and 2
# Environment: QFX_JOBS (parallel compile jobs, default nproc).
# Ends with a line "web: N passed, N failed" (the counts of the node --test runs).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
web="$root/web"
jobs=${QFX_JOBS:-$(nproc)}
build_only=0
[[ "${1:-}" == --build ]] && build_only=1

packages=(emscripten node-acorn nodejs npm chromium libtiff-tools netpbm)
missing=()
for p in "${packages[@]}"; do
  [[ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null)" == ii* ]] || missing+=("$p")
done
# A nodejs from another source may already provide npm.
if [[ " ${missing[*]} " == *" npm "* ]] && command -v npm >/dev/null; then
  missing=("${missing[@]/npm/}")
fi
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sed '/^$/d')
if ((${#missing[@]})); then
  sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  echo "web: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 update -q &&
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends \
      "${missing[@]}" || exit 1
fi

cd "$web" || exit 1
if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
  # npm trusts the certificates the system trusts: Debian's node reads the system's store, and a
  # node built elsewhere (which carries its own list) is given it as well.
  system_cas=/etc/ssl/certs/ca-certificates.crt
  if [[ -z ${NODE_EXTRA_CA_CERTS:-} && -r $system_cas ]]; then
    export NODE_EXTRA_CA_CERTS=$system_cas
  fi
  if ! npm ci --no-audit --no-fund; then
    echo "web: npm could not install the packages of web/package-lock.json from the registry" >&2
    echo "web: (behind a TLS-intercepting proxy, its CA must be in the system's store:" \
      "copy it to /usr/local/share/ca-certificates/ and run update-ca-certificates)" >&2
    exit 1
  fi
fi

# Debian's emscripten runs its JavaScript optimizer on Debian's acorn, under /usr/share/nodejs.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
obj="$web/build/obj"
mkdir -p "$obj" dist
flags=(-std=c++20 -O2 -mbulk-memory -Wall -Wextra -Werror -I"$root/include" -I"$root/Common/Tif_faxx" -I"$root"
  -DQFFAXU_BUILDING -DQKRNU_BUILDING)
sources=("$root"/host/*.cpp "$root"/filter/*.cpp "$root"/Common/Tif_faxx/*.cpp "$web/src/qffaxu_web.cpp")
objects=()
compile=()
for s in "${sources[@]}"; do
  rel=${s#"$root"/}
  o="$obj/${rel//\//_}.o"
  objects+=("$o")
  if [[ ! -f "$o" || "$s" -nt "$o" || -n $(find "$root/include" "$root/Common/Tif_faxx" -name '*.h' -newer "$o" -print -quit) ]]; then
    compile+=("$s" "$o")
  fi
done
if ((${#compile[@]})); then
  echo "web: compiling $((${#compile[@]} / 2)) files"
  QW_FLAGS=$(printf '%q ' "${flags[@]}")
  export QW_FLAGS
  printf '%s\0' "${compile[@]}" |
    xargs -0 -n 2 -P "$jobs" bash -c 'eval "em++ $QW_FLAGS -c \"\$1\" -o \"\$2\""' _ || exit 1
fi
echo "web: linking dist/qffaxu_core.mjs"
exports=_qw_alloc,_qw_free,_qw_image_size,_qw_decode,_qw_check,_qw_decode_tiles,_qw_encode,_qw_probe
em++ -O2 -mbulk-memory "${objects[@]}" -o dist/qffaxu_core.mjs \
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sENVIRONMENT=web,worker -sALLOW_MEMORY_GROWTH=1 \
  -sMAXIMUM_MEMORY=2GB -sABORTING_MALLOC=0 -sEXPORTED_FUNCTIONS=$exports \
  -sEXPORTED_RUNTIME_METHODS=HEAPU8,HEAP32,HEAPU32 || exit 1
# The module is given the .wasm bytes by qffaxu.mjs, which loads qffaxu.wasm.
mv dist/qffaxu_core.wasm dist/qffaxu.wasm
cp src/qffaxu.mjs dist/qffaxu.mjs
cp node_modules/utif/UTIF.js dist/utif.js
cp node_modules/pako/dist/pako.min.js dist/pako.min.js
wasm_bytes=$(stat -c %s dist/qffaxu.wasm)
echo "web: dist/qffaxu.wasm is $wasm_bytes bytes"
((build_only)) && exit 0

passed=0
failed=0
run_tests() {
  local log="$web/build/$1.log"
  shift
  node --test --test-reporter=tap "$@" 2>&1 | tee "$log" | grep -E '^(not ok|# (pass|fail))|^\s+(error|expected|actual):' 
  local rc=${PIPESTATUS[0]} p f
  p=$(sed -n 's/^# pass \([0-9]*\)/\1/p' "$log" | tail -n 1)
  f=$(sed -n 's/^# fail \([0-9]*\)/\1/p' "$log" | tail -n 1)
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
  if ((rc != 0)) && ((${f:-0} == 0)); then failed=$((failed + 1)); fi
  return "$rc"
}
echo "web: node tests"
run_tests node test/api.test.mjs test/tiff.test.mjs
echo "web: headless Chromium test of the viewer"
run_tests chromium test/viewer.test.mjs
if ((wasm_bytes > 200 * 1024)); then
  echo "web: dist/qffaxu.wasm ($wasm_bytes bytes) is over 200 KiB"
  failed=$((failed + 1))
fi
echo "web: $passed passed, $failed failed"
((failed == 0))
