#!/usr/bin/env bash
# The memory estimate that browser mode admits a check by, beside the check's measured peak: for
# each generated raster file, the peak resident memory of `tavrelCek FILE` less that of a 1 x 1
# PNG (the process itself), the estimate made before decoding, and their ratio. The estimate
# should not be far below the peak (ratio near 1 or above), nor far above it.
#   bench/check_memory.sh             (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
bin=$(readlink -f "$build/tavrelCek")
tool=$(readlink -f "$build/bench/check_memory_bench")
maker=$(readlink -f "$build/bench/raster_bench")
for f in "$bin" "$tool" "$maker"; do
  [[ -x $f ]] || { echo "missing $f: build first (scripts/build)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
while read -r kind name w h; do
  "$tool" --write "$kind" "$name" "$w" "$h"
done <<'LIST'
png small.png 800 600
png photo.png 6000 4000
png-interlaced interlaced.png 3000 2000
png-rgba16 rgba16.png 4000 3000
tiff strips.tif 6000 4000
tiff-tiled tiles.tif 6000 4000
webp photo.webp 4000 3000
jpeg baseline.jpg 6000 4000
jpeg-restart restart.jpg 6000 4000
jpeg-progressive progressive.jpg 6000 4000
jpeg-444-progressive progressive444.jpg 6000 4000
jpeg-grey-progressive progressive-grey.jpg 6000 4000
LIST
"$maker" --wide-png wide.png 178956970
"$maker" --wide-tiff wide.tif 178956970
"$maker" --wide-png tiny.png 1

python3 - "$bin" "$tool" <<'PY'
import os, subprocess, sys
binary, tool = sys.argv[1], sys.argv[2]
def peak(path):
    # Through time(1): a child forked from this interpreter would count its memory too.
    r = subprocess.run(["/usr/bin/time", "-f", "%M", binary, path], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    if r.returncode not in (0, 1, 2):
        sys.exit(f"tavrelCek failed on {path} with status {r.returncode}")
    return int(r.stderr.strip().splitlines()[-1]) * 1024
mib = lambda b: b / 2**20
floor = peak("tiny.png")
print(f"tavrelCek on a 1 x 1 PNG: {mib(floor):.1f} MiB (the process itself)")
print(f"{'file':<22}{'size':>9}{'peak':>11}{'estimate':>11}{'est/peak':>10}")
names = ["small.png", "photo.png", "interlaced.png", "rgba16.png", "wide.png", "strips.tif",
         "tiles.tif", "wide.tif", "photo.webp", "baseline.jpg", "restart.jpg", "progressive.jpg",
         "progressive444.jpg", "progressive-grey.jpg"]
for name in names:
    net = peak(name) - floor
    est = int(subprocess.check_output([tool, "--estimate", name]))
    print(f"{name:<22}{mib(os.path.getsize(name)):>7.1f}Mi{mib(net):>9.1f}Mi{mib(est):>9.1f}Mi"
          f"{est / net:>10.2f}")
PY
