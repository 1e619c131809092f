#!/usr/bin/env bash
# Peak resident memory of `tavrelCek FILE` against a plain decode of the same file by its library
# (one row buffer, filled row by row: raster_bench --plain-read), measured in the same run, on
# generated files where the decoder's own buffers are what counts:
#   - a PNG and a deflate TIFF of 178,956,970 x 1 RGB pixels (one row of 512 MiB, files of 0.5 MB),
#   - photo-like JPEGs of 6000 x 4000 pixels, baseline and progressive (the analysis windows and,
#     for progressive, libjpeg's coefficient buffer).
#   bench/raster_memory.sh            (BUILD_DIR defaults to build)
# Prints per file the peak RSS of each, the decoded row's bytes and the ratios; a check should sit
# at the decoder's inherent buffers plus the windows, so at or below the plain read for the wide
# files (libpng itself keeps two rows: the current one and the previous one its filters read).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
bin=$build/tavrelCek
maker=$build/bench/raster_bench
for f in "$bin" "$maker"; do
  [[ -x $f ]] || { echo "missing $f: build first (scripts/build)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$maker" --wide-png "$work/wide.png" 178956970
"$maker" --wide-tiff "$work/wide.tif" 178956970
"$maker" --photo "$work/photo.jpg" 6000 4000
"$maker" --photo "$work/progressive.jpg" 6000 4000 progressive
"$maker" --wide-png "$work/tiny.png" 1

python3 - "$bin" "$maker" "$work" <<'PY'
import os, subprocess, sys

binary, maker, work = sys.argv[1], sys.argv[2], sys.argv[3]

def peak(cmd):
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    return usage.ru_maxrss * 1024, code, out

mib = lambda b: b / 2**20
floor, code, _ = peak([binary, os.path.join(work, "tiny.png")])
print(f"tavrelCek on a 1 x 1 PNG: {mib(floor):.1f} MiB (the process itself)")
print(f"{'file':<18}{'size':>10}{'row':>12}{'tavrelCek':>12}{'plain read':>12}{'ours/plain':>12}{'ours/row':>10}")
for name in ["wide.png", "wide.tif", "photo.jpg", "progressive.jpg"]:
    path = os.path.join(work, name)
    ours, code, _ = peak([binary, path])
    if code not in (0, 1, 2):
        sys.exit(f"tavrelCek failed on {name} with status {code}")
    plain, code, out = peak([maker, "--plain-read", path])
    if code != 0:
        sys.exit(f"plain read failed on {name}")
    row = int(out.split()[0])
    print(f"{name:<18}{mib(os.path.getsize(path)):>8.1f}Mi{row / 1024:>10.0f}Ki{mib(ours):>10.1f}Mi"
          f"{mib(plain):>10.1f}Mi{ours/plain:>12.2f}{ours/row:>10.2f}")
PY
