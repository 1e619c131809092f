#!/usr/bin/env bash
# The memory of hostile raster files checked at once: a valid PNG of 178,956,970 x 1 pixels (about
# 520 KB, one very long row). Reports the peak resident memory of one check in terminal mode, then
# of three checks added together in browser mode's worker pool, once with the default memory budget
# (a quarter of the physical memory) and once with the budget of a machine of 4 GiB (1 GiB), with
# the time each took. All figures come from this one run.
#   bench/webapp_memory.sh          (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
bin=$(readlink -f "$build/tavrelCek")
bench=$build/bench/check_memory_bench
for f in "$bin" "$bench"; do
  [[ -x $f ]] || { echo "missing $f: build first (scripts/build)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/baris.png" <<'PY'
import struct, sys, zlib
width = 178956970
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
z = zlib.compressobj(9)
parts = [z.compress(b"\0")]  # the row's filter byte
block = bytes(3 * 1 << 20)
left = 3 * width
while left:
    n = min(left, len(block))
    parts.append(z.compress(block[:n]))
    left -= n
parts.append(z.flush())
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, 1, 8, 2, 0, 0, 0)))
    f.write(chunk(b"IDAT", b"".join(parts)) + chunk(b"IEND", b""))
PY
echo "file: $(stat -c %s "$work/baris.png") bytes, 178956970 x 1 pixels, RGB"
/usr/bin/env time -q -o "$work/time.txt" -f "one check in terminal mode: %e s, peak resident memory %M KiB" \
  "$bin" "$work/baris.png" >/dev/null || true
cat "$work/time.txt"
"$bench" "$work/baris.png" 3 0
"$bench" "$work/baris.png" 3 1024
