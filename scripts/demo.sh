#!/usr/bin/env bash
# Sets up the machine, builds, and runs the qfax converter on the bundled sample:
# codes it as a Group 4 TIFF and as a Group 3 fax file, shows what qfax reads from each,
# decodes both back and checks that the pixels came back unchanged, also through libtiff.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# Only what the demo runs: the converter and the libraries it loads, in a tree of its own
# (build-demo/), without the tests, benchmarks, fuzz targets or the Python package, which
# scripts/test.sh builds in build/.
"$root/scripts/setup.sh" --demo
build="$root/build-demo"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQFX_BUILD_TESTS=OFF -DQFX_BUILD_BENCH=OFF -DQFX_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" -j "${QFX_JOBS:-$(nproc)}" --target qfax

qfax="$build/qfax"
sample=$(find "$root/samples" -maxdepth 1 -name '*.pbm' 2>/dev/null | sort | head -n 1)
if [[ -z "$sample" ]]; then
  echo "demo: no sample image (samples/*.pbm) in this tree" >&2
  exit 1
fi

out="$build/demo"
rm -rf "$out"
mkdir -p "$out"
name=$(basename "$sample" .pbm)
size() { stat -c %s "$1"; }
run() {
  echo "\$ qfax $*" | sed "s|$root/||g"
  "$qfax" "$@"
}

echo
echo "demo: sample ${sample#"$root"/} ($(size "$sample") bytes)"
run "$sample" "$out/$name.tif"
run -c g3 "$sample" "$out/$name.fax"
run info "$out/$name.tif" "$out/$name.fax"
run "$out/$name.tif" "$out/$name-from-tiff.pbm"
run "$out/$name.fax" "$out/$name-from-fax.pbm"

# Compare pixels, not files: netpbm rewrites each image in one canonical form first.
canonical() { pamtopnm <"$1" >"$2"; }
canonical "$sample" "$out/original.pnm"
status=0
for f in "$out/$name-from-tiff.pbm" "$out/$name-from-fax.pbm"; do
  canonical "$f" "$out/check.pnm"
  if cmp -s "$out/original.pnm" "$out/check.pnm"; then
    echo "demo: ${f#"$root"/} has the same pixels as the sample"
  else
    echo "demo: ${f#"$root"/} differs from the sample" >&2
    status=1
  fi
done
# An independent decoder (netpbm's TIFF reader, through libtiff) must see the same pixels too.
if tifftopnm "$out/$name.tif" 2>/dev/null | pamtopnm >"$out/check.pnm" &&
  cmp -s "$out/original.pnm" "$out/check.pnm"; then
  echo "demo: libtiff decodes ${out#"$root"/}/$name.tif to the same pixels"
else
  echo "demo: libtiff decodes ${out#"$root"/}/$name.tif differently" >&2
  status=1
fi
rm -f "$out/original.pnm" "$out/check.pnm"
echo "demo: Group 4 TIFF $(size "$out/$name.tif") bytes, Group 3 fax file (header) $(size "$out/$name.fax") bytes;" \
  "outputs in ${out#"$root"/}/"
exit $status
