#!/usr/bin/env bash
# Times qfax against tiff2pdf on one 200-page Group 4 TIFF turned into PDF, side by side.
#   bench/tiff_to_pdf.sh [BUILD_DIR [RUNS]]        (defaults: build, 5)
# Builds the file from samples/memo.pbm (every page different: each is shifted down by its number
# of rows), runs each program RUNS times (qfax also with --strict), prints the best and median
# wall-clock times and the median processor time (user + system, all threads), and checks that the
# PDFs show the same pixels on a few pages.  qfax has our codec check every page's coded rows in
# both rows of the table (on worker threads; --strict only makes damage an error), tiff2pdf copies
# them unchecked.  The libqpdf rows are the floor of any converter that writes through libqpdf:
# bench_strips_to_pdf copies each stored strip into the PDF and does nothing else (without and
# with libqpdf's deterministic /ID, which qfax writes).  On a shared machine the wall-clock times
# depend on what else runs: the load average is printed first.  A benchmark, not a test: it asserts no timing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-build}
[[ "$build_dir" = /* ]] || build_dir="$root/$build_dir"
runs=${2:-5}
qfax="$build_dir/qfax"
for tool in tiff2pdf pnmpad pamcut pdfimages; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
[[ -x "$qfax" ]] || { echo "bench: $qfax is not built (scripts/build.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pages=200
sample="$root/samples/memo.pbm"
height=$(head -c 64 "$sample" | sed -n 2p | awk '{print $2}')
for ((i = 0; i < pages; ++i)); do
  pnmpad -black -top $((i % 97)) "$sample" | pamcut -top 0 -height "$height"
done >"$work/pages.pbm"
"$qfax" "$work/pages.pbm" "$work/in.tif" --dpi 204,196
echo "input: $pages pages of Group 4 TIFF, $(stat -c %s "$work/in.tif") bytes"

echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"

# One line per program: best and median wall-clock time, median processor time.
time_runs() { # label, command...
  local label=$1 r
  shift
  local TIMEFORMAT='%3R %3U %3S'
  for ((r = 0; r < runs; ++r)); do
    { time "$@" >/dev/null 2>&1; } 2>>"$work/times"
  done
  local best median cpu
  best=$(cut -d' ' -f1 "$work/times" | sort -n | head -n 1)
  median=$(cut -d' ' -f1 "$work/times" | sort -n | sed -n "$(((runs + 1) / 2))p")
  cpu=$(awk '{ print $2 + $3 }' "$work/times" | sort -n | sed -n "$(((runs + 1) / 2))p")
  printf "%-10s best %.3f s   median %.3f s   processor median %.3f s   (%d runs)\n" \
    "$label" "$best" "$median" "$cpu" "$runs"
  rm -f "$work/times"
}
time_runs qfax "$qfax" "$work/in.tif" "$work/qfax.pdf"
# --strict has our codec decode every stored page to check it before it goes in.
time_runs "--strict" "$qfax" --strict "$work/in.tif" "$work/strict.pdf"
time_runs tiff2pdf tiff2pdf -o "$work/tiff2pdf.pdf" "$work/in.tif"
floor="$build_dir/bench/bench_strips_to_pdf"
if [[ -x "$floor" ]]; then
  time_runs libqpdf "$floor" "$work/in.tif" "$work/floor.pdf"
  time_runs "libqpdf+ID" "$floor" "$work/in.tif" "$work/floor-id.pdf" --deterministic-id
fi
echo "output: qfax $(stat -c %s "$work/qfax.pdf") bytes, tiff2pdf $(stat -c %s "$work/tiff2pdf.pdf") bytes"
cmp -s "$work/qfax.pdf" "$work/strict.pdf" || { echo "bench: --strict wrote another file" >&2; exit 1; }

for page in 1 100 200; do
  pdfimages -f $page -l $page "$work/qfax.pdf" "$work/a"
  pdfimages -f $page -l $page "$work/tiff2pdf.pdf" "$work/b"
  cmp -s "$work/a-000.pbm" "$work/b-000.pbm" || { echo "bench: page $page differs" >&2; exit 1; }
done
echo "pages 1, 100 and 200 show the same pixels in both"
