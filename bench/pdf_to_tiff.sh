#!/usr/bin/env bash
# Times qfax turning a 2000-page Group 4 PDF into a Group 4 TIFF against pdfimages -ccitt, which
# writes each page's stored bytes to a file of its own (no TIFF at all), side by side.
#   bench/pdf_to_tiff.sh [BUILD_DIR [RUNS]]        (defaults: build, 5)
# Builds the PDF with qfax from samples/memo.pbm (every page different: each is shifted down by
# its number of rows).  Each round runs pdfimages, qfax, and qfax on one processor (taskset), one
# after the other, so that the ratios of a round share the machine's load; printed are the median
# wall-clock times, the median of each round's ratio (qfax / pdfimages), and the peak memory of
# one run of each.  qfax stores the images' bytes as they are and has our codec check them on
# worker threads; the TIFF holds the very bytes that pdfimages writes (checked on three pages).
# A benchmark, not a test: it asserts no timing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-build}
[[ "$build_dir" = /* ]] || build_dir="$root/$build_dir"
runs=${2:-5}
qfax="$build_dir/qfax"
for tool in pdfimages pnmpad pamcut tiffcp taskset; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
[[ -x "$qfax" ]] || { echo "bench: $qfax is not built (scripts/build.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample="$root/samples/memo.pbm"
height=$(head -c 64 "$sample" | sed -n 2p | awk '{print $2}')
for ((i = 0; i < 250; ++i)); do
  pnmpad -black -top $((i % 97)) "$sample" | pamcut -top 0 -height "$height"
done >"$work/pages.pbm"
"$qfax" "$work/pages.pbm" "$work/p250.tif" --dpi 204,196
tiffcp "$work/p250.tif" "$work/p250.tif" "$work/p250.tif" "$work/p250.tif" "$work/p250.tif" \
  "$work/p250.tif" "$work/p250.tif" "$work/p250.tif" "$work/in.tif"
"$qfax" "$work/in.tif" "$work/in.pdf"
echo "input: 2000 pages of Group 4 PDF, $(stat -c %s "$work/in.pdf") bytes"
echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"

seconds() { # command... : wall-clock seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
images() { rm -rf "$work/img" && mkdir "$work/img" && pdfimages -ccitt "$work/in.pdf" "$work/img/x"; }
median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }

: >"$work/t"
for ((r = 0; r < runs; ++r)); do
  a=$(seconds images)
  b=$(seconds "$qfax" "$work/in.pdf" "$work/out.tif")
  c=$(seconds taskset -c 0 "$qfax" "$work/in.pdf" "$work/one.tif")
  echo "$a $b $c $(echo "$b / $a" | bc -l) $(echo "$c / $a" | bc -l)" >>"$work/t"
done
col() { cut -d' ' -f"$1" "$work/t" | median; }
printf "pdfimages -ccitt  median %.3f s   peak %s KiB\n" "$(col 1)" "$(peak pdfimages -ccitt "$work/in.pdf" "$work/img/y")"
printf "qfax              median %.3f s   qfax / pdfimages %.2f   peak %s KiB\n" "$(col 2)" "$(col 4)" \
  "$(peak "$qfax" "$work/in.pdf" "$work/out.tif")"
printf "qfax, 1 processor median %.3f s   qfax / pdfimages %.2f\n" "$(col 3)" "$(col 5)"

# The TIFF's strips are the bytes pdfimages wrote.
for page in 1 1000 2000; do
  dump=$(tiffdump "$work/out.tif" | awk -v d=$((page - 1)) '$1 == "Directory" { n = ($2 + 0 == d) } n')
  offset=$(echo "$dump" | sed -n 's/.*StripOffsets (273) [A-Z]* (4) 1<\([0-9]*\)>.*/\1/p')
  count=$(echo "$dump" | sed -n 's/.*StripByteCounts (279) [A-Z]* (4) 1<\([0-9]*\)>.*/\1/p')
  dd if="$work/out.tif" of="$work/strip" bs=64K iflag=skip_bytes,count_bytes skip="$offset" \
    count="$count" status=none
  cmp -s "$work/strip" "$(printf "$work/img/x-%03d.ccitt" $((page - 1)))" ||
    { echo "bench: page $page is not stored as it is" >&2; exit 1; }
done
echo "pages 1, 1000 and 2000: the TIFF strips are the PDF's stored bytes"
