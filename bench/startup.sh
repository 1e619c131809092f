#!/usr/bin/env bash
# The fixed cost of a run: whole-process time of `tavrelCek tiny.ai` (a few bytes whose content
# the check does not read) against `/bin/true`, and the shared objects each one loads.
#   bench/startup.sh [RUNS]        (BUILD_DIR defaults to build; RUNS defaults to 200)
# Prints the median wall time of each, their difference in ms, and the number of shared objects
# the dynamic loader initialises in each.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${1:-200}
bin=$build/tavrelCek
[[ -x $bin ]] || { echo "missing $bin: build first (scripts/build)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 10 10\n%%%%EOF\n' >"$work/tiny.ai"

python3 - "$bin" "$work/tiny.ai" "$runs" <<'EOF'
import os, statistics, subprocess, sys, time

binary, tiny, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def run(cmd):
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, _ = os.wait4(p.pid, 0)
    return time.perf_counter() - start, os.waitstatus_to_exitcode(status)

def objects(cmd):
    # The loader names every object it initialises, itself and libc included.
    env = dict(os.environ, LD_DEBUG="libs")
    p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
    return sum(1 for line in p.stderr.splitlines() if "calling init:" in line)

ours = [binary, tiny]
theirs = ["/bin/true"]
# The report of a .ai file is a verdict per agency; 2 is the worst one it can give.
_, code = run(ours)
if code not in (0, 1, 2):
    sys.exit(f"tavrelCek failed with status {code}")
run(theirs)
t_ours, t_theirs = [], []
# Alternate so that drift hits both alike.
for _ in range(runs):
    t_ours.append(run(ours)[0])
    t_theirs.append(run(theirs)[0])

mo, mt = statistics.median(t_ours), statistics.median(t_theirs)
print(f"tiny .ai file, {runs} runs each")
print(f"tavrelCek median {mo*1000:.2f} ms, /bin/true median {mt*1000:.2f} ms, "
      f"difference {(mo-mt)*1000:.2f} ms (target <= 3.00)")
print(f"shared objects loaded: tavrelCek {objects(ours)}, /bin/true {objects(theirs)}")
EOF
