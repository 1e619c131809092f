#!/usr/bin/env bash
# Browser mode under load: 100 files (JPEG, PNG, SVG, EPS) uploaded at once, against the sum of
# their single-file check times in terminal mode; and the latency of GET /api/jobs while three
# checks run. Both are measured in this one run.
#   bench/webapp_load.sh            (BUILD_DIR defaults to build)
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

# Photo-like JPEGs of 3 to 12 megapixels.
sizes=(2000x1500 2400x1600 3000x2000 3200x2400 4000x3000)
for i in $(seq 0 39); do
  s=${sizes[$((i % 5))]}
  "$maker" --photo "$work/files/foto_$i.jpg" "${s%x*}" "${s#*x}"
done

python3 - "$bin" "$work" "$(readlink -f "$poller")" <<'PY'
import concurrent.futures, http.client, json, os, random, statistics, struct, subprocess, sys, time, zlib

binary, work, poller_bin = sys.argv[1], sys.argv[2], sys.argv[3]
files = os.path.join(work, "files")
rng = random.Random(7)

def png(path, w, h):
    rows = bytearray()
    for y in range(h):
        rows.append(0)  # filter type none
        for x in range(w):
            b = (x * 7 + y * 3) & 255
            rows += bytes((b, (b + rng.getrandbits(4)) & 255, 255 - b))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)

def svg(path, n):
    out = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4000 3000" width="4000" height="3000">']
    out.append('<style>.a{fill:#2a9d8f}.b{fill:#e76f51;stroke:#264653}</style>')
    for i in range(n):
        x, y = rng.uniform(0, 3900), rng.uniform(0, 2900)
        d = "M%.2f %.2f" % (x, y)
        for _ in range(rng.randint(4, 14)):
            d += " c%.2f %.2f %.2f %.2f %.2f %.2f" % tuple(rng.uniform(-30, 30) for _ in range(6))
        d += " z" if i % 5 else ""
        out.append('<path class="%s" d="%s"/>' % ("ab"[i % 2], d))
    out.append("</svg>")
    open(path, "w").write("\n".join(out))

def eps(path, kb):
    head = ("%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 16.0\n"
            "%%BoundingBox: 0 0 4000 3000\n%%HiResBoundingBox: 0 0 4000 3000\n%%EndComments\n")
    body = "".join("%.3f %.3f m %.3f %.3f l S\n" % tuple(rng.uniform(0, 4000) for _ in range(4))
                   for _ in range(kb * 24))
    open(path, "w").write(head + body + "%%EOF\n")

for i in range(20):
    png(os.path.join(files, "gambar_%d.png" % i), 1000, 750)
for i in range(25):
    svg(os.path.join(files, "vektor_%d.svg" % i), 3000)
for i in range(15):
    eps(os.path.join(files, "vektor_%d.eps" % i), 700)
names = sorted(os.listdir(files))

# Single-file check times: terminal mode, one process per file, median of three.
single = {}
for name in names:
    times = []
    for _ in range(3):
        t = time.perf_counter()
        subprocess.run([binary, name], cwd=files, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    single[name] = statistics.median(times)
total_single = sum(single.values())

env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_CACHE_HOME=os.path.join(work, "home", "cache"))
env.pop("DISPLAY", None)
server = subprocess.Popen([binary, "web", "--no-browser"], stdout=subprocess.PIPE, env=env, text=True)
address = server.stdout.readline().strip()
port = int(address.split(":")[2].split("/")[0])
token = address.split("k=")[1]
headers = {"X-Tavrel-Token": token}

def request(method, path, body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    c.request(method, path, body=body, headers=headers)
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, data

blobs = {name: open(os.path.join(files, name), "rb").read() for name in names}

start = time.perf_counter()
with concurrent.futures.ThreadPoolExecutor(16) as pool:
    ids = list(pool.map(lambda n: json.loads(request("POST", "/api/upload?name=" + n, blobs[n])[1])["id"], names))
uploaded = time.perf_counter() - start
# Once the files are in, the page polls while the checks run: a lean client of its own does it.
poller = subprocess.Popen([poller_bin, str(port), token], stdout=subprocess.PIPE, text=True)
while True:
    rows = json.loads(request("GET", "/api/jobs")[1])["jobs"]
    if all(r["status"] in ("done", "failed") for r in rows):
        break
    time.sleep(0.02)
elapsed = time.perf_counter() - start
polls = poller.communicate()[0].strip()
failed = [r["name"] for r in rows if r["status"] == "failed"]
request("POST", "/api/quit")
server.wait(timeout=30)

print("files: %d (%d failed)" % (len(names), len(failed)))
print("sum of single-file check times: %.2f s" % total_single)
print("all 100 uploaded and checked at once: %.2f s (the uploads took %.2f s)" % (elapsed, uploaded))
print("ratio: %.3f (target at most 0.4)" % (elapsed / total_single))
print("GET /api/jobs while three checks ran, after the uploads: %s (target: p99 under 5 ms)" % polls)
PY
