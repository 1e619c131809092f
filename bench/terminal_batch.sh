#!/usr/bin/env bash
# Terminal mode on many files at once: `tavrelCek f1 ... f50` against the same 50 files checked by
# separate processes, three at a time (`xargs -P3 -n1 tavrelCek`). The files are generated: JPEG
# photos of several sizes, PNG images, SVG drawings and EPS files, in mixed order.
#   bench/terminal_batch.sh [RUNS]        (BUILD_DIR defaults to build)
# Prints the median wall time of each over paired runs and their ratio, and the peak resident
# memory of the run on 50 files beside that of one on the biggest photo alone.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${1:-7}
bin=$(readlink -f "$build/tavrelCek")
photo=$(readlink -f "$build/bench/raster_bench")
image=$(readlink -f "$build/bench/check_memory_bench")
for f in "$bin" "$photo" "$image"; do
  [[ -x $f ]] || { echo "missing $f: build first (scripts/build)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# One file of each kind and size; the batch holds copies of them.
"$photo" --photo big.jpg 6000 4000
"$photo" --photo medium.jpg 4000 3000
"$photo" --photo small.jpg 2400 1600 progressive
"$photo" --photo tiny.jpg 1200 800
"$image" --write png big.png 3000 2000
"$image" --write png small.png 1000 750

python3 - "$bin" "$runs" <<'EOF'
import os, random, shutil, statistics, subprocess, sys, time

binary, runs = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)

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

kinds = (["big.jpg"] * 4 + ["medium.jpg"] * 6 + ["small.jpg"] * 6 + ["tiny.jpg"] * 4 +
         ["big.png"] * 4 + ["small.png"] * 6)
files = []
for i, kind in enumerate(kinds):
    stem, ext = os.path.splitext(kind)
    name = "%s_%d%s" % (stem, i, ext)
    shutil.copyfile(kind, name)
    files.append(name)
for i in range(10):
    svg("vektor_%d.svg" % i, 1000 + 500 * i)
    files.append("vektor_%d.svg" % i)
for i in range(10):
    eps("vektor_%d.eps" % i, 200 + 100 * i)
    files.append("vektor_%d.eps" % i)
rng.shuffle(files)
listing = "".join(f + "\0" for f in files).encode()

def run(cmd, stdin=None):
    start = time.perf_counter()
    p = subprocess.run(cmd, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.perf_counter() - start, p.returncode, p.stderr

def peak(cmd):
    # Through time(1): a child forked from this interpreter would count its memory too.
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().splitlines()[-1]) * 1024

ours = [binary] + files
theirs = ["xargs", "-0", "-P3", "-n1", binary]
# One warm-up each (page cache, dynamic loader), then alternate so that drift hits both alike.
run(ours); run(theirs, listing)
t_ours, t_theirs = [], []
for _ in range(runs):
    e, code, err = run(ours)
    if code not in (0, 1, 2) or err:
        sys.exit(f"tavrelCek failed with status {code}: {err.decode(errors='replace')}")
    t_ours.append(e)
    e, _, _ = run(theirs, listing)
    t_theirs.append(e)

mo, mt = statistics.median(t_ours), statistics.median(t_theirs)
total = sum(os.path.getsize(f) for f in files)
print(f"{len(files)} files, {total/1e6:.0f} MB, {runs} paired runs, {os.cpu_count()} processors")
print(f"tavrelCek FILE... median {mo*1000:.0f} ms, xargs -P3 -n1 median {mt*1000:.0f} ms, "
      f"ratio {mo/mt:.2f} (target <= 1.00)")
big = next(f for f in files if f.startswith("big_") and f.endswith(".jpg"))
many, one = peak(ours), peak([binary, big])
print(f"peak RSS: {many/2**20:.0f} MiB for the {len(files)} files, {one/2**20:.0f} MiB for one "
      f"6000 x 4000 photo alone, ratio {many/one:.2f}")
EOF
