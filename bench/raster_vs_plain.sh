#!/usr/bin/env bash
# Whole-process time and peak memory of `tavrelCek FILE` against a plain read of the same file by
# its library alone (raster_plain_bench --plain-read: the whole image decoded into memory), on
# generated photo-like files: a 2.5 MP PNG, a 4.9 MP TIFF in deflate tiles and a 2.6 MP lossless
# WebP. Runs alternate, so that drift hits both alike; medians.
#   bench/raster_vs_plain.sh [RUNS]        (BUILD_DIR defaults to build)
# Also prints the fixed cost of each process (a 1 x 1 PNG, and /bin/true), the ratios with that
# cost taken off both sides, and what the analysis windows allocate of their own at once for a
# few image shapes (the largest is the figure to keep under 30 MiB).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${1:-15}
bin=$build/tavrelCek
tool=$build/bench/raster_plain_bench
for f in "$bin" "$tool"; do
  [[ -x $f ]] || { echo "missing $f: build first (scripts/build)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" --make png "$work/photo.png" 1936 1291
"$tool" --make tiff "$work/tiles.tif" 2560 1920
"$tool" --make webp "$work/lossless.webp" 1980 1320
"$tool" --make png "$work/tiny.png" 1 1

python3 - "$bin" "$tool" "$work" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

binary, tool, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def run(cmd):
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    return elapsed, usage.ru_maxrss * 1024, code

def paired(a, b):
    run(a); run(b)  # warm-up: page cache, dynamic loader
    ta, tb, ma, mb = [], [], 0, 0
    for _ in range(runs):
        e, m, code = run(a)
        if code not in (0, 1, 2):
            sys.exit(f"{a} failed with status {code}")
        ta.append(e); ma = max(ma, m)
        e, m, code = run(b)
        if code != 0:
            sys.exit(f"{b} failed with status {code}")
        tb.append(e); mb = max(mb, m)
    return statistics.median(ta), statistics.median(tb), ma, mb

ms = lambda s: s * 1000
mib = lambda b: b / 2**20
tiny = os.path.join(work, "tiny.png")
fo, fp, _, _ = paired([binary, tiny], [tool, "--plain-read", tiny])
ft = statistics.median([run(["/bin/true"])[0] for _ in range(runs)])
print(f"fixed cost (1 x 1 PNG): tavrelCek {ms(fo):.1f} ms, plain read {ms(fp):.1f} ms, "
      f"/bin/true {ms(ft):.1f} ms; tavrelCek's own {ms(fo - fp):.1f} ms over the plain read")
print(f"{'file':<16}{'ours ms':>9}{'plain ms':>10}{'ratio':>7}{'less fixed':>12}"
      f"{'ours MiB':>10}{'plain MiB':>11}")
for name in ["photo.png", "tiles.tif", "lossless.webp"]:
    path = os.path.join(work, name)
    o, p, mo, mp = paired([binary, path], [tool, "--plain-read", path])
    print(f"{name:<16}{ms(o):>9.1f}{ms(p):>10.1f}{o / p:>7.2f}{(o - fo) / (p - fp):>12.2f}"
          f"{mib(mo):>10.1f}{mib(mp):>11.1f}   (target ratio <= 1.30)")

print("analysis windows, bytes allocated of their own at once (target <= 30 MiB):")
for w, h in [(1000, 800), (1936, 1291), (3000, 1024), (1500, 1500), (6000, 4000)]:
    for layout in ["G8", "RGBA8"]:
        out = subprocess.run([tool, "--windows", str(w), str(h), layout], capture_output=True,
                             text=True, check=True).stdout.split()
        print(f"  {w} x {h} {layout:<6} {mib(int(out[0])):6.1f} MiB")
PY
