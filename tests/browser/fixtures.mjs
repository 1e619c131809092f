// Test files made on the spot, so the browser test needs no committed samples.
import { deflateSync } from "node:zlib";

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An 8-bit RGB PNG; pixel(x, y) gives [r, g, b]. Stored deflate blocks keep large noisy images fast.
export function makePng(width, height, pixel, { level = 6 } = {}) {
  const row = 1 + width * 3;
  const raw = Buffer.alloc(row * height);
  for (let y = 0; y < height; y++) {
    raw[y * row] = 0;
    for (let x = 0; x < width; x++) {
      const [r, g, b] = pixel(x, y);
      const o = y * row + 1 + x * 3;
      raw[o] = r;
      raw[o + 1] = g;
      raw[o + 2] = b;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", ihdr),
    pngChunk("IDAT", deflateSync(raw, { level })),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

// A large PNG of pseudo-random pixels (incompressible, so the file is about 3 bytes a pixel).
export function makeNoisePng(width, height, seed = 1) {
  let s = seed >>> 0 || 1;
  const next = () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s & 0xff;
  };
  return makePng(width, height, () => [next(), next(), next()], { level: 0 });
}

// The luminance DC table of the JPEG standard, used here for all three components.
const DC_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0];
const DC_VALS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11];
// A tiny AC table: end-of-block is "0"; one spare symbol keeps the code set valid.
const AC_BITS = [1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
const AC_VALS = [0x00, 0x01];

function huffCodes(bits, vals) {
  const codes = new Map();
  let code = 0;
  let k = 0;
  for (let len = 1; len <= 16; len++) {
    for (let i = 0; i < bits[len - 1]; i++) codes.set(vals[k++], { code, len });
    code <<= 1;
  }
  return codes;
}

class BitWriter {
  constructor() {
    this.bytes = [];
    this.acc = 0;
    this.n = 0;
  }
  put(value, len) {
    for (let i = len - 1; i >= 0; i--) {
      this.acc = (this.acc << 1) | ((value >> i) & 1);
      if (++this.n === 8) this.flushByte();
    }
  }
  flushByte() {
    this.bytes.push(this.acc);
    if (this.acc === 0xff) this.bytes.push(0x00);
    this.acc = 0;
    this.n = 0;
  }
  finish() {
    while (this.n !== 0) this.put(1, 1);
    return Buffer.from(this.bytes);
  }
}

function segment(marker, body) {
  const head = Buffer.from([0xff, marker, 0, 0]);
  head.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([head, Buffer.from(body)]);
}

// A baseline YCbCr JPEG whose 8x8 blocks are flat: each block carries only its DC value, so the
// encoder needs no DCT. colour(bx, by) gives [r, g, b] for block (bx, by).
export function makeJpeg(width, height, colour) {
  const q = 4;
  const bw = Math.ceil(width / 8);
  const bh = Math.ceil(height / 8);
  const dc = huffCodes(DC_BITS, DC_VALS);
  const ac = huffCodes(AC_BITS, AC_VALS);
  const out = new BitWriter();
  const pred = [0, 0, 0];
  for (let by = 0; by < bh; by++) {
    for (let bx = 0; bx < bw; bx++) {
      const [r, g, b] = colour(bx, by);
      const ycc = [
        0.299 * r + 0.587 * g + 0.114 * b,
        128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
        128 + 0.5 * r - 0.418688 * g - 0.081312 * b,
      ];
      for (let c = 0; c < 3; c++) {
        const value = Math.round((8 * (ycc[c] - 128)) / q);
        const diff = value - pred[c];
        pred[c] = value;
        const mag = Math.abs(diff);
        const cat = mag === 0 ? 0 : 32 - Math.clz32(mag);
        const h = dc.get(cat);
        out.put(h.code, h.len);
        if (cat > 0) out.put(diff < 0 ? diff + (1 << cat) - 1 : diff, cat);
        const eob = ac.get(0x00);
        out.put(eob.code, eob.len);
      }
    }
  }
  const dqt = [0x00, ...new Array(64).fill(q)];
  const sof = [8, height >> 8, height & 0xff, width >> 8, width & 0xff, 3];
  for (let c = 1; c <= 3; c++) sof.push(c, 0x11, 0);
  const dht = [0x00, ...DC_BITS, ...DC_VALS, 0x10, ...AC_BITS, ...AC_VALS];
  const sos = [3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0];
  const jfif = [0x4a, 0x46, 0x49, 0x46, 0x00, 1, 1, 0, 0, 1, 0, 1, 0, 0];
  return Buffer.concat([
    Buffer.from([0xff, 0xd8]),
    segment(0xe0, jfif),
    segment(0xdb, dqt),
    segment(0xc0, sof),
    segment(0xc4, dht),
    segment(0xda, sos),
    out.finish(),
    Buffer.from([0xff, 0xd9]),
  ]);
}

// A colourful block gradient.
export function gradientJpeg(width, height) {
  const bw = Math.ceil(width / 8);
  const bh = Math.ceil(height / 8);
  return makeJpeg(width, height, (bx, by) => [
    Math.round((255 * bx) / Math.max(1, bw - 1)),
    Math.round((255 * by) / Math.max(1, bh - 1)),
    160,
  ]);
}

// An SVG drawing with stray points (lone move-tos and zero-length lines), one filled path left
// open, a live text, a shape wholly outside the artboard, a line of anchors packed close together,
// and ordinary closed shapes.
const dense = Array.from({ length: 24 }, (_, i) => (150 + i * 0.02).toFixed(2) + ",150").join(" ");
export const STRAY_SVG = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 200" width="400" height="200">
  <rect x="0" y="0" width="400" height="200" fill="#f4efe6"/>
  <circle cx="90" cy="100" r="60" fill="#2a9d8f"/>
  <path d="M 200 40 L 330 40 L 330 160 L 200 160" fill="#e76f51"/>
  <path d="M 40 30" fill="#264653"/>
  <path d="M 360 20 L 360 20" fill="#264653"/>
  <path d="M 380 180" fill="#264653"/>
  <path d="M 20 185 L 20 185" fill="#264653"/>
  <rect x="410" y="60" width="20" height="20" fill="#264653"/>
  <polyline points="${dense}" fill="none" stroke="#264653"/>
  <text x="60" y="190" font-size="12">Judul</text>
</svg>
`;

// A small artboard whose stray points lie far outside it, in every direction.
export const OUTSIDE_SVG = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50">
  <rect x="0" y="0" width="100" height="50" fill="#cde"/>
  <path d="M 10 10" fill="#000"/>
  <path d="M -300 20" fill="#000"/>
  <path d="M 450 400 L 450 400" fill="#000"/>
  <path d="M 50 -200" fill="#000"/>
</svg>
`;

// The same drawing with live text at any scale: the artboard is 40 x 20 times `scale`, and the
// first two texts stand almost on the same spot.
export function textSvg(scale) {
  const v = (n) => String(Math.round(n * scale * 1000) / 1000);
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${v(40)} ${v(20)}">
  <rect x="0" y="0" width="${v(40)}" height="${v(20)}" fill="#fed"/>
  <text x="${v(4)}" y="${v(6)}" font-size="${v(2)}">Satu</text>
  <text x="${v(4.1)}" y="${v(6.1)}" font-size="${v(2)}">Dua</text>
  <text x="${v(24)}" y="${v(15)}" font-size="${v(2)}">Tiga</text>
</svg>
`;
}

// More stray points than a marks list holds.
export function manyStraySvg(n) {
  const paths = Array.from({ length: n }, (_, i) => `<path d="M ${(i * 7) % 400} ${(i * 13) % 200}" fill="#000"/>`);
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 200"><rect width="400" height="200" fill="#eee"/>${paths.join("")}</svg>\n`;
}

// An EPS header as Illustrator 10 writes it; the body is never drawn.
export const POSTER_EPS = `%!PS-Adobe-3.0 EPSF-3.0
%%Creator: Adobe Illustrator(R) 10.0
%%Title: poster.eps
%%BoundingBox: 0 0 1200 900
%%HiResBoundingBox: 0 0 1200 900
%%EndComments
%%BeginProlog
%%EndProlog
newpath 0 0 moveto 1200 900 lineto stroke
showpage
%%EOF
`;
