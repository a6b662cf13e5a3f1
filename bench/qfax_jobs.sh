#!/usr/bin/env bash
# Times a qfax batch of one-page files with one job and with several:
#   bench/qfax_jobs.sh [BUILD_DIR [FILES [JOBS]]]    (defaults: build 96 4)
# Each input is an A4 page at 300 dpi (the bundled sample page tiled over it,
# with a band of netpbm noise when pgmnoise is there) coded as a Group 3 TIFF;
# the batch codes them as Group 4.  Prints the seconds of each run and the speed-up, and
# checks that both runs wrote the same bytes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$root/$build"
files=${2:-96}
jobs=${3:-4}
qfax="$build/qfax"
[[ -x "$qfax" ]] || { echo "qfax_jobs: no $qfax; build first (scripts/build.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if command -v pamcut >/dev/null && command -v pnmtile >/dev/null; then
  pnmtile 2480 3508 "$root/samples/memo.pbm" >"$work/page.pbm"
  if command -v pgmnoise >/dev/null && command -v pnmpaste >/dev/null; then
    pgmnoise 2480 400 | pgmtopbm -threshold >"$work/noise.pbm"
    pnmpaste "$work/noise.pbm" 0 1500 "$work/page.pbm" >"$work/noisy.pbm"
    mv "$work/noisy.pbm" "$work/page.pbm"
  fi
else
  cp "$root/samples/memo.pbm" "$work/page.pbm"
fi
"$qfax" -c g3 "$work/page.pbm" "$work/page.tif"
mkdir "$work/in"
for ((i = 0; i < files; i++)); do cp "$work/page.tif" "$work/in/p$i.tif"; done

run() {
  local j=$1 start end
  start=$(date +%s.%N)
  "$qfax" --batch -j "$j" -c g4 -o "$work/out$j" "$work"/in/*.tif
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
t1=$(run 1)
tn=$(run "$jobs")
for f in "$work"/out1/*.tif; do
  cmp -s "$f" "$work/out$jobs/$(basename "$f")" || { echo "qfax_jobs: $(basename "$f") differs" >&2; exit 1; }
done
printf 'qfax --batch, %d one-page files: -j 1 %.2f s, -j %d %.2f s, speed-up %.2f\n' \
  "$files" "$t1" "$jobs" "$tn" "$(echo "$t1 / $tn" | bc -l)"
