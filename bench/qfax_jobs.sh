#!/usr/bin/env bash
# Times qfax batches with one job and with several:
#   bench/qfax_jobs.sh [BUILD_DIR [ROUNDS]]    (defaults: build 7)
# Three batches, each coded as Group 4 TIFF:
#   96 one-page fax PBMs (the bundled 1728-pixel memo), -j 1 against -j 4;
#   10 Group 3 TIFFs of 20 such pages each, -j 1 against -j 3;
#   96 one-page A4 pages at 300 dpi (the memo tiled over the page, with a band of netpbm noise)
#   coded as Group 3 TIFF, -j 1 against -j 4.
# Each round runs every batch both ways one after the other; the speed-up is the median over the
# rounds of the ratio within a round, so that the load of a shared machine falls on both sides.
# Every run's outputs are compared with the -j 1 run's.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$root/$build"
rounds=${2:-7}
qfax="$build/qfax"
[[ -x "$qfax" ]] || { echo "qfax_jobs: no $qfax; build first (scripts/build.sh)" >&2; exit 1; }
for tool in pnmtile pgmnoise pnmpaste pgmtopbm python3; do
  command -v "$tool" >/dev/null || { echo "qfax_jobs: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
memo="$root/samples/memo.pbm"
mkdir "$work/fax" "$work/multi" "$work/a4"
for ((i = 0; i < 96; i++)); do cp "$memo" "$work/fax/p$i.pbm"; done
pages=()
for ((i = 0; i < 20; i++)); do pages+=("$memo"); done
cat "${pages[@]}" >"$work/twenty.pbm"
"$qfax" -c g3 "$work/twenty.pbm" "$work/twenty.tif"
for ((i = 0; i < 10; i++)); do cp "$work/twenty.tif" "$work/multi/f$i.tif"; done
pnmtile 2480 3508 "$memo" >"$work/page.pbm"
pgmnoise 2480 400 | pgmtopbm -threshold >"$work/noise.pbm"
pnmpaste "$work/noise.pbm" 0 1500 "$work/page.pbm" >"$work/a4.pbm"
"$qfax" -c g3 "$work/a4.pbm" "$work/a4.tif"
for ((i = 0; i < 96; i++)); do cp "$work/a4.tif" "$work/a4/p$i.tif"; done

seconds() { # JOBS FOLDER OUT
  local start end
  start=$(date +%s%N)
  "$qfax" --batch -j "$1" -c g4 -o "$3" "$2"/* >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
cases=("fax:4:96 one-page fax PBMs" "multi:3:10 files x 20 pages" "a4:4:96 one-page A4 G3 TIFFs")
: >"$work/times"
for ((r = 0; r < rounds; r++)); do
  for c in "${cases[@]}"; do
    IFS=: read -r dir jobs _ <<<"$c"
    t1=$(seconds 1 "$work/$dir" "$work/out-$dir-1")
    tn=$(seconds "$jobs" "$work/$dir" "$work/out-$dir-n")
    for f in "$work/out-$dir-1"/*; do
      cmp -s "$f" "$work/out-$dir-n/$(basename "$f")" ||
        { echo "qfax_jobs: $dir/$(basename "$f") differs between -j 1 and -j $jobs" >&2; exit 1; }
    done
    echo "$dir $t1 $tn" >>"$work/times"
  done
done
python3 - "$work/times" "${cases[@]}" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
print(f"{'batch':<30} {'-j 1 ms':>8} {'-j N ms':>8} {'N':>2} {'speed-up':>9}")
for c in sys.argv[2:]:
    d, jobs, name = c.split(":", 2)
    t = [(int(a) / 1000, int(b) / 1000) for k, a, b in rows if k == d]
    ratio = statistics.median(a / b for a, b in t)
    print(f"{name:<30} {statistics.median(a for a, _ in t):8.1f} "
          f"{statistics.median(b for _, b in t):8.1f} {jobs:>2} {ratio:9.2f}")
PY
