#!/usr/bin/env bash
# Browser mode beside programs that keep every processor busy: 20 checks (photo-like JPEGs)
# uploaded at once, with a busy loop on each processor, against the same 20 on a quiet machine
# (goal: at most 3 times the quiet time); and the latency of GET /api/jobs while three checks run,
# quiet and busy. The busy loops run once in sessions of their own, as programs started elsewhere
# do, and once in the session of the program. All figures come from this one run.
#   bench/webapp_busy.sh            (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
bin=$(readlink -f "$build/tavrelCek")
maker=$build/bench/raster_bench
poller=$build/bench/jobs_poll_bench
for f in "$bin" "$maker" "$poller"; do
  [[ -x $f ]] || { echo "missing $f: build first (scripts/build)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files" "$work/home"
for i in $(seq 0 19); do
  "$maker" --photo "$work/files/foto_$i.jpg" 4000 3000
done

python3 - "$bin" "$work" "$(readlink -f "$poller")" <<'PY'
import http.client, json, os, subprocess, sys, time

binary, work, poller_bin = sys.argv[1], sys.argv[2], sys.argv[3]
files = os.path.join(work, "files")
names = sorted(os.listdir(files))
blobs = {n: open(os.path.join(files, n), "rb").read() for n in names}
cpus = os.cpu_count()

env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_CACHE_HOME=os.path.join(work, "home", "cache"))
env.pop("DISPLAY", None)
server = subprocess.Popen([binary, "web", "--no-browser"], stdout=subprocess.PIPE, env=env, text=True)
address = server.stdout.readline().strip()
port = int(address.split(":")[2].split("/")[0])
token = address.split("k=")[1]

def request(method, path, body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    c.request(method, path, body=body, headers={"X-Tavrel-Token": token})
    r = c.getresponse()
    data = r.read()
    c.close()
    return data

def batch():
    """Uploads the 20 files, waits until every check has ended; the time, and the poll figures."""
    start = time.perf_counter()
    for n in names:
        request("POST", "/api/upload?name=" + n, blobs[n])
    poller = subprocess.Popen([poller_bin, str(port), token], stdout=subprocess.PIPE, text=True)
    while True:
        rows = json.loads(request("GET", "/api/jobs"))["jobs"]
        if all(r["status"] in ("done", "failed") for r in rows):
            break
        time.sleep(0.02)
    elapsed = time.perf_counter() - start
    polls = poller.communicate()[0].strip()
    failed = sum(r["status"] == "failed" for r in rows)
    request("POST", "/api/clear")
    return elapsed, polls, failed

LOOP = "while :; do :; done"
# Where the busy loops run. Linux groups the processes of a session for scheduling, so the share
# that the program gets depends on it as much as on its own priority.
SETUPS = [
    ("one other program (a session of its own) with a busy loop on each processor",
     lambda: [subprocess.Popen(["sh", "-c", "for i in $(seq %d); do (%s) & done; wait" % (cpus, LOOP)],
                               start_new_session=True)]),
    ("a busy loop on each processor in the program's own session",
     lambda: [subprocess.Popen(["sh", "-c", LOOP]) for _ in range(cpus)]),
    ("a busy program on each processor, each in a session of its own",
     lambda: [subprocess.Popen(["sh", "-c", LOOP], start_new_session=True) for _ in range(cpus)]),
]

def stop(procs):
    for p in procs:
        try:
            os.killpg(p.pid, 9) if os.getpgid(p.pid) == p.pid else p.kill()
        except ProcessLookupError:
            pass
    for p in procs:
        p.wait()

batch()  # warms the page cache and the program
quiet, quiet_polls, f0 = batch()
results = []
for what, make in SETUPS:
    loops = make()
    time.sleep(0.5)
    try:
        busy, busy_polls, f1 = batch()
    finally:
        stop(loops)
    results.append((what, busy, busy_polls, f1))
request("POST", "/api/quit")
server.wait(timeout=60)

print("processors: %d; files: %d photo-like JPEGs of 4000 x 3000" % (cpus, len(names)))
print("quiet: %.2f s (%d failed); GET /api/jobs while three checks ran: %s" % (quiet, f0, quiet_polls))
for what, busy, polls, failed in results:
    print("beside %s: %.2f s (%d failed), ratio %.2f (goal at most 3)" % (what, busy, failed, busy / quiet))
    print("  GET /api/jobs while three checks ran: %s" % polls)
PY
