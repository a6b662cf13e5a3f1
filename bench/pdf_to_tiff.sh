#!/usr/bin/env bash
# Times qfax turning 2000-page PDFs of fax images into TIFF against pdfimages -ccitt, which
# writes each page's stored bytes to a file of its own (no TIFF at all), side by side, for two
# PDFs of the same pages:
#   - Group 4 (K < 0), written by qfax;
#   - Group 3 one-dimensional with end-of-line codes (K = 0), written by pikepdf around the
#     strips libtiff's tiffcp codes (so neither the coded rows nor the PDF come from qfax).
#   bench/pdf_to_tiff.sh [BUILD_DIR [RUNS]]        (defaults: build, 5)
# The pages come from samples/memo.pbm (every page different: each is shifted down by its number
# of rows).  Each round runs pdfimages, qfax, and qfax on one processor (taskset), one after the
# other, so that the ratios of a round share the machine's load; printed are the median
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
for tool in pdfimages pnmpad pamcut tiffcp tiffdump taskset /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
[[ -x "$qfax" ]] || { echo "bench: $qfax is not built (scripts/build.sh)" >&2; exit 1; }
/usr/bin/python3 -c 'import pikepdf' 2>/dev/null ||
  { echo "bench: python3-pikepdf is missing (scripts/setup.sh)" >&2; exit 1; }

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
"$qfax" "$work/in.tif" "$work/g4.pdf"
# The Group 3 PDF: each page's one strip as an image, with the parameters that describe it.
tiffcp -c g3 -r 1000000 "$work/in.tif" "$work/g3.tif"
/usr/bin/python3 - "$work/g3.tif" "$work/g3.pdf" <<'PY'
import struct, sys
import pikepdf
data = open(sys.argv[1], 'rb').read()
end = '<' if data[:2] == b'II' else '>'
def get(fmt, at): return struct.unpack_from(end + fmt, data, at)
pdf = pikepdf.new()
ifd = get('I', 4)[0]
while ifd:
    tags = {}
    count = get('H', ifd)[0]
    for i in range(count):
        tag, kind, n, value = get('HHI4s', ifd + 2 + 12 * i)
        if n == 1 and kind in (3, 4):
            tags[tag] = struct.unpack(end + ('H' if kind == 3 else 'I'), value[:2 if kind == 3 else 4])[0]
    ifd = get('I', ifd + 2 + 12 * count)[0]
    w, h = tags[256], tags[257]
    im = pikepdf.Stream(pdf, data[tags[273]:tags[273] + tags[279]])
    im.Type, im.Subtype, im.Width, im.Height = pikepdf.Name.XObject, pikepdf.Name.Image, w, h
    im.BitsPerComponent, im.ColorSpace = 1, pikepdf.Name.DeviceGray
    im.Filter = pikepdf.Name.CCITTFaxDecode
    im.DecodeParms = pikepdf.Dictionary(K=0, Columns=w, Rows=h, EndOfLine=True)
    pw, ph = w * 72 / 204, h * 72 / 196
    content = pikepdf.Stream(pdf, b'q %.4f 0 0 %.4f 0 0 cm /Im0 Do Q' % (pw, ph))
    pdf.pages.append(pikepdf.Page(pikepdf.Dictionary(
        Type=pikepdf.Name.Page, MediaBox=[0, 0, pw, ph], Contents=pdf.make_indirect(content),
        Resources=pikepdf.Dictionary(XObject=pikepdf.Dictionary(Im0=im)))))
pdf.save(sys.argv[2])
PY
rm -f "$work/pages.pbm" "$work/p250.tif" "$work/in.tif" "$work/g3.tif"
echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"

seconds() { # command... : wall-clock seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }
col() { cut -d' ' -f"$1" "$work/t" | median; }

for kind in g4 g3; do
  in="$work/$kind.pdf"
  echo
  echo "input: 2000 pages of $([[ $kind == g4 ]] && echo "Group 4 (K < 0)" || echo "Group 3 (K = 0, end-of-line codes)") PDF, $(stat -c %s "$in") bytes"
  images() { rm -rf "$work/img" && mkdir "$work/img" && pdfimages -ccitt "$in" "$work/img/x"; }
  : >"$work/t"
  for ((r = 0; r < runs; ++r)); do
    a=$(seconds images)
    b=$(seconds "$qfax" "$in" "$work/out.tif")
    c=$(seconds taskset -c 0 "$qfax" "$in" "$work/one.tif")
    echo "$a $b $c $(echo "$b / $a" | bc -l) $(echo "$c / $a" | bc -l)" >>"$work/t"
  done
  printf "pdfimages -ccitt  median %.3f s   peak %s KiB\n" "$(col 1)" "$(peak pdfimages -ccitt "$in" "$work/img/y")"
  printf "qfax              median %.3f s   qfax / pdfimages %.2f   peak %s KiB\n" "$(col 2)" "$(col 4)" \
    "$(peak "$qfax" "$in" "$work/out.tif")"
  printf "qfax, 1 processor median %.3f s   qfax / pdfimages %.2f\n" "$(col 3)" "$(col 5)"

  # The TIFF's strips are the bytes pdfimages wrote.
  for page in 1 1000 2000; do
    dump=$(tiffdump "$work/out.tif" | awk -v d=$((page - 1)) '$1 == "Directory" { n = ($2 + 0 == d) } n')
    offset=$(echo "$dump" | sed -n 's/.*StripOffsets (273) [A-Z]* (4) 1<\([0-9]*\)>.*/\1/p')
    count=$(echo "$dump" | sed -n 's/.*StripByteCounts (279) [A-Z]* (4) 1<\([0-9]*\)>.*/\1/p')
    dd if="$work/out.tif" of="$work/strip" bs=64K iflag=skip_bytes,count_bytes skip="$offset" \
      count="$count" status=none
    cmp -s "$work/strip" "$(printf "$work/img/x-%03d.ccitt" $((page - 1)))" ||
      { echo "bench: $kind page $page is not stored as it is" >&2; exit 1; }
  done
  echo "pages 1, 1000 and 2000: the TIFF strips are the PDF's stored bytes"
done
