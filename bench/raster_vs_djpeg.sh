#!/usr/bin/env bash
# Whole-process time and peak memory of `tavrelCek X.jpg` against libjpeg-turbo's own djpeg
# decoding the same file, on a generated photo-like JPEG of 6000 x 4000 pixels (24 MP).
#   bench/raster_vs_djpeg.sh [RUNS]        (BUILD_DIR defaults to build)
# Prints the median wall time of each, their ratio, and tavrelCek's peak resident memory against
# the decoded image's bytes (width x height x 3).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${1:-9}
bin=$build/tavrelCek
maker=$build/bench/raster_bench
for f in "$bin" "$maker"; do
  [[ -x $f ]] || { echo "missing $f: build first (scripts/build)" >&2; exit 2; }
done
command -v djpeg >/dev/null || { echo "djpeg not found (package libjpeg-turbo-progs)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
w=6000 h=4000
"$maker" --photo "$work/photo.jpg" $w $h

python3 - "$bin" "$work/photo.jpg" "$runs" $w $h <<'EOF'
import os, statistics, subprocess, sys, time

binary, photo, runs, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])

def run(cmd):
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    return elapsed, usage.ru_maxrss * 1024, code

ours = [binary, photo]
theirs = ["djpeg", "-outfile", os.devnull, photo]
# One warm-up each (page cache, dynamic loader), then alternate so that drift hits both alike.
run(ours); run(theirs)
t_ours, t_theirs, rss = [], [], []
for _ in range(runs):
    e, m, code = run(ours)
    if code not in (0, 1, 2):
        sys.exit(f"tavrelCek failed with status {code}")
    t_ours.append(e); rss.append(m)
    e, _, _ = run(theirs)
    t_theirs.append(e)

mo, mt = statistics.median(t_ours), statistics.median(t_theirs)
decoded = w * h * 3
peak = max(rss)
print(f"image: {w} x {h} ({w*h/1e6:.0f} MP), {os.path.getsize(photo)/1e6:.1f} MB JPEG, {runs} runs each")
print(f"tavrelCek median {mo*1000:.1f} ms, djpeg median {mt*1000:.1f} ms, ratio {mo/mt:.2f} (target <= 1.30)")
print(f"tavrelCek peak RSS {peak/2**20:.1f} MiB, decoded image {decoded/2**20:.1f} MiB, ratio {peak/decoded:.2f}")
EOF
