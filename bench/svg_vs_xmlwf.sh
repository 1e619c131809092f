#!/usr/bin/env bash
# Whole-process time of `tavrelCek X.svg` against Expat's own `xmlwf X.svg` (which parses the same
# file and reports nothing for a well-formed one), on generated image-trace drawings: a traced
# drawing of about 4.5 MB with many short paths, and drawings of 16, 32 and 64 MiB of longer paths.
#   bench/svg_vs_xmlwf.sh [RUNS]        (BUILD_DIR defaults to build)
# Prints for each file the median wall time of each over paired alternating runs and their ratio
# (target <= 1.50).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${1:-9}
bin=$build/tavrelCek
maker=$build/bench/svg_measure_bench
for f in "$bin" "$maker"; do
  [[ -x $f ]] || { echo "missing $f: build first (scripts/build)" >&2; exit 2; }
done
command -v xmlwf >/dev/null || { echo "xmlwf not found (package expat)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$bin" "$maker" "$work" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

binary, maker, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
# (name, kind, paths): about 4.5 MB of short paths, then about 2,290 long paths to the MiB.
files = [('traced', 'short', 27000)] + [('%d MiB' % m, 'traced', m * 2290) for m in (16, 32, 64)]

def run(cmd):
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    return time.perf_counter() - start, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status)

print('%-8s %8s %12s %12s %7s %9s' % ('file', 'MB', 'tavrelCek', 'xmlwf', 'ratio', 'peak/size'))
for name, kind, paths in files:
    path = os.path.join(work, 'drawing.svg')
    subprocess.run([maker, '--make', path, kind, str(paths)], check=True)
    size = os.path.getsize(path)
    ours, theirs = [binary, path], ['xmlwf', path]
    # One warm-up each (page cache, dynamic loader), then alternate so drift hits both alike.
    run(ours); run(theirs)
    t_ours, t_theirs, rss = [], [], []
    for _ in range(runs):
        e, m, code = run(ours)
        if code not in (0, 1, 2):
            sys.exit(f'tavrelCek failed with status {code} on {name}')
        t_ours.append(e); rss.append(m)
        t_theirs.append(run(theirs)[0])
    mo, mt = statistics.median(t_ours), statistics.median(t_theirs)
    print('%-8s %8.1f %9.1f ms %9.1f ms %7.2f %9.2f' % (name, size / 1e6, mo * 1000, mt * 1000,
                                                      mo / mt, max(rss) / size))
    os.remove(path)
print('target: ratio <= 1.50 (%d runs each)' % runs)
PY
