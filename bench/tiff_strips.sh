#!/usr/bin/env bash
# Times the TIFF writer on pages of one-row strips against one strip per page, and against tiffcp:
#   bench/tiff_strips.sh [BUILD_DIR [ROUNDS]]        (defaults: build, 7)
# The input is 40 pages of samples/memo.pbm (1728 x 1100) as an uncompressed TIFF; each round
# runs, one after another, qfax with one strip per page, qfax with --rows-per-strip 1 and
# `tiffcp -r 1`, for Group 4 and for Group 3, and takes the ratios of that round.  Prints the
# median time of each and the median ratios (one-row strips against one strip, and tiffcp's one-row
# strips against qfax's), and checks that libtiff reads the same pixels from every output.
# A benchmark, not a test: it asserts no timing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-build}
[[ "$build_dir" = /* ]] || build_dir="$root/$build_dir"
rounds=${2:-7}
qfax="$build_dir/qfax"
for tool in tiffcp tifftopnm; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
[[ -x "$qfax" ]] || { echo "bench: $qfax is not built (scripts/build.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < 40; ++i)); do cat "$root/samples/memo.pbm"; done >"$work/pages.pbm"
"$qfax" -c none --dpi 204,196 "$work/pages.pbm" "$work/in.tif"
echo "input: 40 pages of 1728 x 1100, uncompressed TIFF; load average $(cut -d' ' -f1-3 /proc/loadavg)"

now() { date +%s%N; }
seconds() { # command...: the wall-clock seconds it took
  local start end
  start=$(now)
  "$@" 2>/dev/null
  end=$(now)
  echo "scale=6; ($end - $start) / 1000000000" | bc
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for coding in g4 g3; do
  tiffc=$coding
  [[ $coding = g3 ]] && tiffc=g3:1d:fill
  : >"$work/one" && : >"$work/rows" && : >"$work/tiffcp" && : >"$work/ratio" && : >"$work/lead"
  for ((r = 0; r < rounds; ++r)); do
    one=$(seconds "$qfax" -c "$coding" "$work/in.tif" "$work/one.tif")
    rows=$(seconds "$qfax" -c "$coding" --rows-per-strip 1 "$work/in.tif" "$work/rows.tif")
    cp=$(seconds tiffcp -c "$tiffc" -r 1 "$work/in.tif" "$work/tiffcp.tif")
    echo "$one" >>"$work/one"
    echo "$rows" >>"$work/rows"
    echo "$cp" >>"$work/tiffcp"
    echo "scale=4; $rows / $one" | bc >>"$work/ratio"
    echo "scale=4; $cp / $rows" | bc >>"$work/lead"
  done
  for f in one rows tiffcp; do
    tiffcp -c none "$work/$f.tif" "$work/plain.tif"
    tifftopnm "$work/plain.tif" 2>/dev/null | cmp -s - <(tifftopnm "$work/in.tif" 2>/dev/null) ||
      { echo "bench: libtiff reads other pixels from the $f output" >&2; exit 1; }
  done
  printf '%s: one strip %.3f s, one-row strips %.3f s (%.2fx one strip), tiffcp -r 1 %.3f s (%.2fx qfax one-row strips)\n' \
    "$coding" "$(median <"$work/one")" "$(median <"$work/rows")" "$(median <"$work/ratio")" \
    "$(median <"$work/tiffcp")" "$(median <"$work/lead")"
done
