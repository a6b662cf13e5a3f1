#!/usr/bin/env bash
# Times qfax's start-up against /bin/true and netpbm's Group 3 tools on one-page jobs:
#   bench/startup.sh [BUILD_DIR [RUNS]]    (defaults: build 300)
# hyperfine runs every command RUNS times, interleaved with the others in rounds of 25 so that
# the machine's load falls on all of them alike; the table gives each command's median and its
# difference from /bin/true's median in the same run.  A job loads only the container libraries it
# uses (libtiff, libpng, libqpdf), which the last lines check through the dynamic loader.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$root/$build"
runs=${2:-300}
qfax="$build/qfax"
[[ -x "$qfax" ]] || { echo "startup: no $qfax; build first (scripts/build.sh)" >&2; exit 1; }
for tool in hyperfine g3topbm pbmtog3 python3; do
  command -v "$tool" >/dev/null || { echo "startup: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/samples/memo.pbm" "$work/page.pbm"
pbmtog3 "$work/page.pbm" >"$work/page.g3"
"$qfax" "$work/page.pbm" "$work/page.pdf"

commands=(
  "/bin/true"
  "$qfax --version"
  "$qfax $work/page.g3 $work/out.pbm"
  "g3topbm $work/page.g3 -o $work/netpbm.pbm"
  "$qfax $work/page.pbm $work/out.g3"
  "pbmtog3 $work/page.pbm -o $work/netpbm.g3"
  "$qfax $work/page.pdf $work/out-pdf.pbm"
)
names=("/bin/true" "qfax --version" "qfax G3 -> PBM" "g3topbm" "qfax PBM -> G3" "pbmtog3"
  "qfax PDF -> PBM")
# g3topbm and pbmtog3 write standard output; hyperfine -N has no shell, so they go through a
# small wrapper that redirects.
cat >"$work/to" <<'SH'
#!/bin/sh
out=$1; shift; exec "$@" >"$out"
SH
chmod +x "$work/to"
commands[3]="$work/to $work/netpbm.pbm g3topbm $work/page.g3"
commands[5]="$work/to $work/netpbm.g3 pbmtog3 $work/page.pbm"

json=()
rounds=$(((runs + 24) / 25))
for ((r = 0; r < rounds; r++)); do
  hyperfine -N -w 3 -r 25 --style none --export-json "$work/round$r.json" "${commands[@]}" >/dev/null
  json+=("$work/round$r.json")
done
python3 - "${json[@]}" -- "${names[@]}" <<'PY'
import json, statistics, sys
args = sys.argv[1:]
files, names = args[:args.index("--")], args[args.index("--") + 1:]
times = [[] for _ in names]
for f in files:
    for i, r in enumerate(json.load(open(f))["results"]):
        times[i] += r["times"]
base = statistics.median(times[0]) * 1000
print(f"{'command':<18} {'median ms':>10} {'- /bin/true':>12}")
for name, t in zip(names, times):
    m = statistics.median(t) * 1000
    print(f"{name:<18} {m:10.2f} {m - base:12.2f}")
PY
if LD_DEBUG=libs "$qfax" "$work/page.g3" "$work/out.pbm" 2>&1 | grep -Eq "libqpdf|libtiff|libpng"; then
  echo "startup: the G3 -> PBM job loads a container library" >&2
  exit 1
fi
echo "libraries loaded by qfax --version: $(LD_DEBUG=libs "$qfax" --version 2>&1 | grep -c 'calling init')"
