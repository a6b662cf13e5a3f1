#!/usr/bin/env bash
# Installs the Debian packages that building, testing, fuzzing and benchmarking need.
#   scripts/setup.sh          everything
#   scripts/setup.sh --demo   only what scripts/demo.sh needs (the converter and its checks)
# Does nothing (and asks no package server) when everything is already installed.
set -euo pipefail

demo_packages=(
  cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev
  libtiff-tools libtiff-dev netpbm libpng-dev libqpdf-dev
)
packages=(
  "${demo_packages[@]}" clang git libbenchmark-dev zlib1g-dev ghostscript clang-format
  qpdf poppler-utils img2pdf imagemagick hyperfine mupdf-tools
  pybind11-dev python3-dev python3-numpy python3-pil python3-pytest python3-dask python3-distributed
  emscripten node-acorn chromium
)
demo=0
if [[ "${1:-}" == --demo ]]; then
  demo=1
  packages=("${demo_packages[@]}")
fi

installed() {
  [[ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null)" == ii* ]]
}

missing_from() {
  local p
  for p in "$@"; do installed "$p" || printf '%s\n' "$p"; done
}

install_packages() {
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null; then
      sudo=(sudo)
    else
      echo "setup: missing packages: $*; run this script as root or install them" >&2
      exit 1
    fi
  fi
  echo "setup: installing $*"
  export DEBIAN_FRONTEND=noninteractive
  if [[ -z "${QFX_APT_UPDATED:-}" ]]; then
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 update -q
    QFX_APT_UPDATED=1
  fi
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "$@"
}

if ! command -v dpkg-query >/dev/null; then
  echo "setup: not a Debian system; install by hand: ${packages[*]} libclang-rt-dev (libFuzzer)" >&2
  exit 0
fi

mapfile -t missing < <(missing_from "${packages[@]}")
if ((${#missing[@]})); then
  install_packages "${missing[@]}"
fi

((demo)) && exit 0

# libFuzzer and the sanitizer runtimes ship in the runtime package of the installed clang.
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
if [[ -n "$clang_major" ]]; then
  mapfile -t missing < <(missing_from "libclang-rt-${clang_major}-dev")
  if ((${#missing[@]})); then
    install_packages "${missing[@]}"
  fi
fi
