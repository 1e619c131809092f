#!/usr/bin/env bash
# Peak resident memory of `tavrelCek FILE.svg` against the file's size, on generated drawings
# that stress the element tree, the duplicate table and the texts:
#   rects      3,000,000 small rects of two attributes (about 84 MB)
#   ids        1,000,000 rects with ids and classes, and a style sheet
#   paths      traced-looking paths with long path data (about 60 MB)
#   uses       a use element for every other of 500,000 circles
#   moved      1,000,000 rects, each with a transform of its own
#   text       text elements and their texts
#   blank      a root holding 200 MB of white space (CR LF line ends)
#   one-path   a single path whose data is 50 MB
#   bare       a tiny file: the program's own footprint
#   bench/svg_memory.sh [NAME...]        (BUILD_DIR defaults to build)
# Prints for each file its size, the peak RSS, their ratio and the RSS beyond the bare file's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
bin=$build/tavrelCek
[[ -x $bin ]] || { echo "missing $bin: build first (scripts/build)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$bin" "$work" "$@" <<'EOF'
import os, random, subprocess, sys

binary, work, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
HEAD = '<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="1000" viewBox="0 0 1000 1000">\n'

def rects(f):
    f.write(HEAD)
    for i in range(3_000_000):
        f.write('<rect width="%d" height="%d"/>' % (i % 97, i % 89))
    f.write('</svg>\n')

def ids(f):
    f.write(HEAD + '<style>.a{fill:red}.b{stroke:blue}#r7{opacity:.5}</style>\n')
    for i in range(1_000_000):
        f.write('<rect id="r%d" class="%s" x="%d" y="%d" width="5" height="5"/>\n'
                % (i, 'ab'[i % 2], i % 990, i % 991))
    f.write('</svg>\n')

def paths(f):
    rnd = random.Random(7)
    f.write(HEAD + '<g transform="translate(1 2)">\n')
    for i in range(60_000):
        d = ['M%d.%d,%d.%d' % (rnd.randrange(1000), rnd.randrange(10), rnd.randrange(1000),
                               rnd.randrange(10))]
        for k in range(rnd.randrange(20, 120)):
            d.append('c' + ','.join('%.2f' % (rnd.uniform(-20, 20)) for _ in range(6)))
        f.write('<path fill="#%06x" d="%sz"/>\n' % (rnd.randrange(1 << 24), ''.join(d)))
    f.write('</g></svg>\n')

def uses(f):
    f.write(HEAD + '<defs>\n')
    for i in range(500_000):
        f.write('<circle id="c%d" cx="%d" cy="%d" r="3"/>\n' % (i, i % 997, i % 991))
    f.write('</defs>\n')
    for i in range(0, 500_000, 2):
        f.write('<use href="#c%d" x="1"/>\n' % i)
    f.write('</svg>\n')

def moved(f):
    f.write(HEAD)
    for i in range(1_000_000):
        f.write('<rect transform="translate(%d %d)" width="5" height="5"/>\n' % (i % 997, i % 991))
    f.write('</svg>\n')

def text(f):
    f.write(HEAD)
    for i in range(300_000):
        f.write('<text x="%d" y="%d">Label number %d <tspan>with a part</tspan> and a tail</text>\n'
                % (i % 900, i % 950, i))
    f.write('</svg>\n')

def blank(f):
    f.write(HEAD)
    chunk = ' ' * 62 + '\r\n'
    block = chunk * 16384
    for _ in range(200 * 1024 * 1024 // len(block)):
        f.write(block)
    f.write('<rect width="5" height="5"/></svg>\n')

def one_path(f):
    f.write(HEAD + '<path d="M0 0')
    piece = ' l1.5 -2.25 3 4' * 4096
    for _ in range(50 * 1024 * 1024 // len(piece)):
        f.write(piece)
    f.write('z"/></svg>\n')

def bare(f):
    f.write(HEAD + '<rect width="5" height="5"/></svg>\n')

makers = [('bare', bare), ('rects', rects), ('ids', ids), ('paths', paths), ('uses', uses), ('moved', moved),
          ('text', text), ('blank', blank), ('one-path', one_path)]
if wanted:
    makers = [m for m in makers if m[0] in wanted or m[0] == 'bare']

def peak(path):
    p = subprocess.Popen([binary, path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    return usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status)

base = None
print('%-9s %10s %10s %7s %12s  %s' % ('file', 'MB', 'peak MB', 'ratio', 'beyond bare', 'exit'))
for name, make in makers:
    path = os.path.join(work, name + '.svg')
    with open(path, 'w', newline='') as f:
        make(f)
    size = os.path.getsize(path)
    rss, code = peak(path)
    if base is None:
        base = rss
        print('%-9s %10.1f %10.1f %7s %12s  %d' % (name, size / 1e6, rss / 1e6, '-', '-', code))
    else:
        print('%-9s %10.1f %10.1f %7.2f %12.2f  %d'
              % (name, size / 1e6, rss / 1e6, rss / size, (rss - base) / size, code))
    os.remove(path)
EOF
