#!/usr/bin/env bash
# Times qfax against tiff2pdf on 200-page Group 4 TIFFs turned into PDF, side by side: a fax one
# (1728 x 1100 at 204 x 98 dpi) and a 300-dpi one (2550 x 3300).
#   bench/tiff_to_pdf.sh [BUILD_DIR [RUNS]]        (defaults: build, 5)
# Builds each file from samples/memo.pbm (every page different: each is shifted down by its number
# of rows; the 300-dpi pages hold the memo twice over, scaled), runs every program RUNS times,
# interleaved, and prints for each the median wall-clock and processor time (user + system, all
# threads) and the ratios of medians taken in the same run:
#   - qfax on 4 processors (taskset), which checks every stored strip with our codec on worker
#     threads, against tiff2pdf, which copies the strips unchecked (target: tiff2pdf / qfax >= 0.5);
#   - qfax --no-check on 1 processor against bench_strips_to_pdf, the least a converter writing
#     through libqpdf does (each strip copied into an image, libqpdf's deterministic /ID as qfax
#     writes it; target: floor / qfax >= 1/1.3).
# It checks that the PDFs show the same pixels on a few pages.  On a shared machine the
# wall-clock times depend on what else runs: the load average is printed first.  A benchmark,
# not a test: it asserts no timing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-build}
[[ "$build_dir" = /* ]] || build_dir="$root/$build_dir"
runs=${2:-5}
qfax="$build_dir/qfax"
floor="$build_dir/bench/bench_strips_to_pdf"
for tool in tiff2pdf pnmpad pamcut pamscale pamditherbw pamtopnm pdfimages taskset; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
[[ -x "$qfax" && -x "$floor" ]] || { echo "bench: qfax or bench_strips_to_pdf is not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pages=200
sample="$root/samples/memo.pbm"
height=$(head -c 64 "$sample" | sed -n 2p | awk '{print $2}')
for ((i = 0; i < pages; ++i)); do
  pnmpad -black -top $((i % 97)) "$sample" | pamcut -top 0 -height "$height"
done >"$work/fax.pbm"
"$qfax" "$work/fax.pbm" "$work/fax.tif" --dpi 204,98
pamscale -width 2550 -height 3300 "$sample" 2>/dev/null | pamditherbw -threshold | pamtopnm >"$work/page300.pbm"
for ((i = 0; i < pages; ++i)); do
  pnmpad -black -top $((i % 97)) "$work/page300.pbm" | pamcut -top 0 -height 3300
done >"$work/p300.pbm"
"$qfax" "$work/p300.pbm" "$work/p300.tif" --dpi 300
rm -f "$work/fax.pbm" "$work/p300.pbm"
echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Each run of each program once per round, in turn; times go to $work/t.LABEL (wall user+sys).
one() { # label, command...
  local label=$1
  shift
  local TIMEFORMAT='%3R %3U %3S'
  { time "$@" >/dev/null 2>&1; } 2>>"$work/t.$label"
}
for input in fax p300; do
  tif="$work/$input.tif"
  rm -f "$work"/t.*
  for ((r = 0; r < runs; ++r)); do
    one qfax4 taskset -c 0-3 "$qfax" "$tif" "$work/qfax.pdf"
    one tiff2pdf taskset -c 0-3 tiff2pdf -o "$work/tiff2pdf.pdf" "$tif"
    one nocheck1 taskset -c 0 "$qfax" --no-check "$tif" "$work/nocheck.pdf"
    one floor1 taskset -c 0 "$floor" "$tif" "$work/floor.pdf" --deterministic-id
    one qfax1 taskset -c 0 "$qfax" "$tif" "$work/qfax1.pdf"
  done
  echo "input: $input, $pages pages of Group 4 TIFF, $(stat -c %s "$tif") bytes"
  for label in qfax4 tiff2pdf qfax1 nocheck1 floor1; do
    printf "  %-9s median %.3f s   processor %.3f s\n" "$label" \
      "$(cut -d' ' -f1 "$work/t.$label" | median)" \
      "$(awk '{ print $2 + $3 }' "$work/t.$label" | median)"
  done
  # Ratios of the runs of one round, then their median.
  printf "  tiff2pdf / qfax (4 processors, checked): %.2f\n" \
    "$(paste -d' ' "$work/t.tiff2pdf" "$work/t.qfax4" | awk '{ print $1 / $4 }' | median)"
  printf "  floor / qfax --no-check (1 processor):   %.2f\n" \
    "$(paste -d' ' "$work/t.floor1" "$work/t.nocheck1" | awk '{ print $1 / $4 }' | median)"
  cmp -s "$work/qfax.pdf" "$work/nocheck.pdf" || { echo "bench: --no-check wrote another file" >&2; exit 1; }
  for page in 1 100 200; do
    pdfimages -f $page -l $page "$work/qfax.pdf" "$work/a"
    pdfimages -f $page -l $page "$work/tiff2pdf.pdf" "$work/b"
    cmp -s "$work/a-000.pbm" "$work/b-000.pbm" || { echo "bench: page $page differs" >&2; exit 1; }
  done
  echo "  pages 1, 100 and 200 show the same pixels in qfax's and tiff2pdf's PDF"
done
