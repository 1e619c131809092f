#!/usr/bin/env bash
# Whole-process time and peak memory of `tavrelCek X.jpg` against libjpeg-turbo's own djpeg
# decoding the same file, on generated photo-like JPEGs: a baseline one of 6000 x 4000 pixels
# (24 MP), the same with a restart marker every MCU row, and a progressive one of 5184 x 3456
# (17.9 MP).
#   bench/raster_vs_djpeg.sh [RUNS]        (BUILD_DIR defaults to build)
# Prints per file the median wall time of each, their ratio, and both peak resident memories
# with their difference.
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
"$maker" --photo "$work/baseline.jpg" 6000 4000
"$maker" --photo "$work/restart.jpg" 6000 4000 restart
"$maker" --photo "$work/progressive.jpg" 5184 3456 progressive

python3 - "$bin" "$work" "$runs" <<'EOF'
import os, statistics, subprocess, sys, time

binary, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def run(cmd):
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    return elapsed, usage.ru_maxrss * 1024, code

mib = lambda b: b / 2**20
# The target of each file: the time ratio at most, and the peak at most djpeg's plus this.
targets = {"baseline.jpg": (1.0, None), "restart.jpg": (0.5, None), "progressive.jpg": (None, 30)}
print(f"{runs} runs each, medians; peaks are the largest of the runs")
print(f"{'file':<17}{'MB':>6}{'ours ms':>9}{'djpeg ms':>10}{'ratio':>7}{'target':>8}"
      f"{'ours MiB':>10}{'djpeg MiB':>11}{'more':>7}{'target':>8}")
for name, (t_target, m_target) in targets.items():
    photo = os.path.join(work, name)
    ours = [binary, photo]
    theirs = ["djpeg", "-outfile", os.devnull, photo]
    # One warm-up each (page cache, dynamic loader), then alternate so that drift hits both alike.
    run(ours); run(theirs)
    t_ours, t_theirs, m_ours, m_theirs = [], [], [], []
    for _ in range(runs):
        e, m, code = run(ours)
        if code not in (0, 1, 2):
            sys.exit(f"tavrelCek failed on {name} with status {code}")
        t_ours.append(e); m_ours.append(m)
        e, m, _ = run(theirs)
        t_theirs.append(e); m_theirs.append(m)
    mo, mt = statistics.median(t_ours), statistics.median(t_theirs)
    po, pt = max(m_ours), max(m_theirs)
    tt = f"<={t_target:.1f}" if t_target else "-"
    mm = f"<=+{m_target}" if m_target else "-"
    print(f"{name:<17}{os.path.getsize(photo)/1e6:>6.1f}{mo*1000:>9.1f}{mt*1000:>10.1f}"
          f"{mo/mt:>7.2f}{tt:>8}{mib(po):>10.1f}{mib(pt):>11.1f}{mib(po - pt):>+7.1f}{mm:>8}")
EOF
