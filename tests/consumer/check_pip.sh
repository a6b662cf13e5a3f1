#!/usr/bin/env bash
# Installs the Python package the way a Python user does: pip, without build isolation, into
# a venv that sees the interpreter's system packages (NumPy, Dask), from a copy of the files the
# source distribution holds (MANIFEST.in), so that the build leaves the checkout alone.  Then,
# from a folder outside both, it checks that the package and the libraries it loads come from
# the venv and runs a round trip and an archive conversion there.
#   check_pip.sh SOURCE_DIR WORK_DIR PYTHON
set -euo pipefail
src=$1 work=$2 python=$3
rm -rf "$work"
mkdir -p "$work/src" "$work/run"

# The files MANIFEST.in names ("include FILE..." and "graft DIR" lines).
while read -r verb rest; do
  case $verb in
  include | graft)
    for f in $rest; do
      mkdir -p "$work/src/$(dirname "$f")"
      cp -a "$src/$f" "$work/src/$f"
    done
    ;;
  esac
done <"$src/MANIFEST.in"

"$python" -m venv --system-site-packages "$work/venv"
unset PYTHONPATH LD_LIBRARY_PATH
export PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1
if ! "$work/venv/bin/pip" install --no-build-isolation --no-index "$work/src" >"$work/pip.log" 2>&1; then
  cat "$work/pip.log"
  echo "check_pip: pip install failed" >&2
  exit 1
fi
cd "$work/run"
exec "$work/venv/bin/python" "$src/tests/consumer/pip_check.py" "$src/samples/memo.pbm"
