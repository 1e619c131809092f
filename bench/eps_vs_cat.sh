#!/usr/bin/env bash
# Whole-process time of `tavrelCek X.eps` against `cat X.eps > /dev/null` on generated
# Illustrator-like EPS files of 100, 200 and 500 MiB (below and above the size at which only the
# head is searched for raster markers), in a temporary folder.
#   bench/eps_vs_cat.sh [RUNS] [MIB...]        (BUILD_DIR defaults to build)
# Prints for each file the median wall time of each over paired alternating runs, their ratio
# (target <= 2.0) and tavrelCek's peak resident memory against the file's size.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${1:-9}
shift || true
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(100 200 500)
bin=$build/tavrelCek
maker=$build/bench/eps_measure_bench
for f in "$bin" "$maker"; do
  [[ -x $f ]] || { echo "missing $f: build first (scripts/build)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$bin" "$maker" "$work" "$runs" "${sizes[@]}" <<'PY'
import os, statistics, subprocess, sys, time

binary, maker, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sizes = [int(s) for s in sys.argv[5:]]

def run(cmd, out=subprocess.DEVNULL):
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    return time.perf_counter() - start, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status)

print('%-8s %12s %12s %7s %9s' % ('file', 'tavrelCek', 'cat', 'ratio', 'peak/size'))
for mib in sizes:
    path = os.path.join(work, '%d.eps' % mib)
    subprocess.run([maker, '--make', path, str(mib)], check=True)
    size = os.path.getsize(path)
    ours = [binary, path]
    theirs = ['cat', path]
    with open(os.devnull, 'w') as null:
        # One warm-up each (page cache, dynamic loader), then alternate so drift hits both alike.
        run(ours); run(theirs, null)
        t_ours, t_theirs, rss = [], [], []
        for _ in range(runs):
            e, m, code = run(ours)
            if code not in (0, 1, 2):
                sys.exit(f'tavrelCek failed with status {code} on {path}')
            t_ours.append(e); rss.append(m)
            t_theirs.append(run(theirs, null)[0])
    mo, mt = statistics.median(t_ours), statistics.median(t_theirs)
    print('%-8s %9.1f ms %9.1f ms %7.2f %9.2f' % ('%d MiB' % mib, mo * 1000, mt * 1000, mo / mt,
                                                  max(rss) / size))
    os.remove(path)
print('target: ratio <= 2.00 (%d runs each)' % runs)
PY
