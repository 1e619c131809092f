#!/usr/bin/env node
// A stand-in for the program's browser mode, for working on the page and for the mock run of the
// browser test: the same routes, checks, replies and CSV form, with canned check results chosen by
// the file's suffix instead of real measurements. Run directly, it prints the session address like
// `tavrelCek web --no-browser` does and ends on /api/quit or some seconds after /api/bye.
//
//   node mock-server.mjs [--ui DIR]
//
// Environment: MOCK_BYE_GRACE, the seconds to wait after /api/bye (20); MOCK_FOLDER=1 makes the
// folder picker "choose" a folder of two files, otherwise it picks nothing as without a display.
// GET /__mock/log (with the token) tells what happened: every authenticated request in order (with
// the X-Test-Tab header a test may give each tab), the goodbyes, uploads, picks and reveals. Revealing the picked EPS fails as when no file manager can be
// started, and an upload whose name holds "penuh" cannot be stored.
import http from "node:http";
import { randomBytes, randomUUID, timingSafeEqual } from "node:crypto";
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { join, dirname } from "node:path";
import { homedir } from "node:os";
import { fileURLToPath } from "node:url";

const HERE = dirname(fileURLToPath(import.meta.url));
const DEFAULT_UI = join(HERE, "..", "..", "src", "tavrel_cek", "webui");
const SUPPORTED = [".jpg", ".jpeg", ".png", ".tif", ".tiff", ".webp", ".svg", ".eps", ".ai"];
const MAX_UPLOAD = 300 * 1048576;
const MAX_MARKS = 300;
const CSP =
  "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; " +
  "script-src 'self' 'unsafe-inline'; connect-src 'self'; frame-ancestors 'none'";
const AGENCIES = { adobe: "Adobe Stock", shutterstock: "Shutterstock", freepik: "Freepik" };
const LABEL = { ok: "aman", fix: "perbaiki", warn: "cek lagi", info: "catatan" };
const ORDER = { fix: 0, warn: 1, info: 2, ok: 3 };
const SOURCES = {
  adobe_vector:
    "https://helpx.adobe.com/stock/contributor/submit-your-content/submit-vectors/technical-requirements-for-vector-submissions.html",
  adobe_photo:
    "https://helpx.adobe.com/stock/contributor/submit-your-content/submit-photos/technical-legal-requirements-photo-submission.html",
  ss_images:
    "https://submit.shutterstock.com/help/en/articles/10617390-what-are-the-technical-requirements-for-images",
  ss_eps: "https://submit.shutterstock.com/help/en/articles/10617498-eps-uploading-frequently-asked-questions",
  ss_vector_quality:
    "https://submit.shutterstock.com/help/en/articles/10594650-vector-and-illustration-quality-requirements",
  fp_vector: "https://support.freepik.com/s/article/Vector-guidelines?language=en_US",
  fp_photo: "https://support.freepik.com/s/article/Photo-guidelines?language=en_US",
};

function item(status, id, title, why, how = "", marks = null, source = null) {
  return { status, id, title, why, how, marks, source: source ? SOURCES[source] : null };
}
const verdictOf = (items) =>
  items.some((i) => i.status === "fix") ? "fix" : items.some((i) => i.status === "warn") ? "warn" : "ok";
const sortItems = (items) => items.map((x, i) => [x, i]).sort((a, b) => ORDER[a[0].status] - ORDER[b[0].status] || a[1] - b[1]).map((p) => p[0]);

function agencyResults(perAgency) {
  const out = {};
  for (const key of Object.keys(AGENCIES)) {
    const items = sortItems(perAgency[key]);
    out[key] = { name: AGENCIES[key], verdict: verdictOf(items), items };
  }
  return out;
}

// Pixel size from a PNG or baseline JPEG header, so the summary fits the file.
function imageSize(bytes) {
  if (bytes.length > 24 && bytes.readUInt32BE(0) === 0x89504e47) return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
  for (let i = 2; i + 9 < bytes.length; ) {
    if (bytes[i] !== 0xff) break;
    const m = bytes[i + 1];
    const len = bytes.readUInt16BE(i + 2);
    if (m >= 0xc0 && m <= 0xc2) return [bytes.readUInt16BE(i + 7), bytes.readUInt16BE(i + 5)];
    i += 2 + len;
  }
  return [640, 480];
}

function mbLabel(n) {
  return n >= 1048576 ? (n / 1048576).toFixed(1).replace(".", ",") + " MB" : Math.max(1, Math.round(n / 1024)) + " KB";
}

function rasterResult(name, bytes) {
  const [width, height] = imageSize(bytes);
  const mp = Math.round((width * height) / 1e4) / 100;
  const format = { ".png": "PNG", ".tif": "TIFF", ".tiff": "TIFF", ".webp": "WEBP" }[suffixOf(name)] || "JPEG";
  const facts = { kind: "raster", format, mode: "RGB", width, height, mp, bytes: bytes.length, profile: "",
                  alpha: false, jpeg_quality: format === "JPEG" ? 98 : null, dpi: [72, 72], detail: 0.41, noise: 0.8 };
  const mpText = String(mp).replace(".", ",") + " MP";
  const fmt = format === "JPEG"
    ? item("ok", "format", "Format JPEG", "Format yang diterima.")
    : item("fix", "format", "Format " + format + " tidak diterima", "Agensi hanya menerima JPEG.", "Simpan ulang sebagai JPEG.", null, "adobe_photo");
  const res = item("fix", "resolution", "Resolusi terlalu kecil (" + mpText + ")", width + " x " + height + " piksel. Minimal 4 MP.",
                   "Gunakan file asli yang lebih besar.", null, "adobe_photo");
  const base = () => [fmt, res, item("info", "color", "Tanpa profil warna", "Gambar dianggap sRGB.", "Sematkan profil sRGB saat menyimpan."),
                      item("ok", "noise", "Noise rendah", "Area rata bersih.")];
  return {
    facts,
    agencies: agencyResults({
      adobe: base(),
      shutterstock: [...base(), item("warn", "sharpness", "Gambar agak lembut", "Detail halusnya sedikit.", "Periksa fokusnya di zoom 100%.", null, "ss_images")],
      freepik: [...base(), item("fix", "filesize", "File terlalu kecil (" + mbLabel(bytes.length) + ")", "Minimal 1,5 MB.", "", null, "fp_photo")],
    }),
  };
}

// A small reading of the drawing itself, enough for the test drawings: the artboard from the root,
// stray points and open filled paths from path data of absolute M, L and Z, live text, rectangles
// wholly outside the artboard, and polylines of many anchors packed close together.
const attr = (tag, name) => {
  const m = new RegExp("\\s" + name + '\\s*=\\s*"([^"]*)"').exec(tag);
  return m ? m[1] : null;
};
function svgFacts(bytes) {
  const text = bytes.toString("utf8");
  const root = /<svg\b[^>]*>/.exec(text)[0];
  const vb = (attr(root, "viewBox") || "").trim().split(/[\s,]+/).filter(Boolean).map(Number);
  const width = parseFloat(attr(root, "width") || "") || 0;
  const height = parseFloat(attr(root, "height") || "") || 0;
  const [x, y, w, h] = vb.length === 4 && vb[2] > 0 && vb[3] > 0 ? vb : [0, 0, width, height];
  const pw = width || w;
  const ph = height || h;
  const f = {
    kind: "svg", format: "SVG", bytes: bytes.length,
    artboard: { x, y, w, h, px_w: Math.round(pw), px_h: Math.round(ph), mp: Math.round((pw * ph) / 1e4) / 100,
                origin_zero: Math.abs(x) < 1e-6 && Math.abs(y) < 1e-6 },
    shapes: 0, subpaths: 0, anchors: 0, max_anchors: 0,
    open_filled: [], open_stroked: 0, stray: [], specks: [], overnoded: [], outside_full: [], outside_partial: [],
    hidden: [], images: [], texts: [], filters: 0, masks: 0, clips: 0, transparency: 0, blend: 0, gradients: 0,
    strokes: 0, duplicates: [], empty_groups: 0, uses: 0, artwork: null,
  };
  const mark = (list, m) => { if (list.length < MAX_MARKS) list.push(m); };
  const anchors = (n) => { f.shapes++; f.subpaths++; f.anchors += n; f.max_anchors = Math.max(f.max_anchors, n); };
  for (const [tag] of text.matchAll(/<path\b[^>]*>/g)) {
    const d = attr(tag, "d") || "";
    const pts = [];
    for (const m of d.matchAll(/[ML]\s*(-?[\d.]+)[\s,]+(-?[\d.]+)/g)) pts.push([+m[1], +m[2]]);
    if (!pts.length) continue;
    anchors(pts.length);
    if (pts.every((p) => p[0] === pts[0][0] && p[1] === pts[0][1])) mark(f.stray, { x: pts[0][0], y: pts[0][1] });
    else if (!/z\s*$/i.test(d) && attr(tag, "fill") !== "none") {
      const last = pts[pts.length - 1];
      mark(f.open_filled, { x: pts[0][0], y: pts[0][1], x2: last[0], y2: last[1] });
    }
  }
  for (const [tag] of text.matchAll(/<rect\b[^>]*>/g)) {
    const [rx, ry, rw, rh] = ["x", "y", "width", "height"].map((k) => parseFloat(attr(tag, k) || "0"));
    anchors(4);
    if (rx >= x + w || ry >= y + h || rx + rw <= x || ry + rh <= y) mark(f.outside_full, { x: rx, y: ry, w: rw, h: rh });
  }
  for (const [tag] of text.matchAll(/<polyline\b[^>]*>/g)) {
    const nums = (attr(tag, "points") || "").trim().split(/[\s,]+/).map(Number);
    const xs = nums.filter((_, i) => i % 2 === 0);
    const ys = nums.filter((_, i) => i % 2 === 1);
    anchors(xs.length);
    if (xs.length >= 20) {
      const bx = Math.min(...xs), by = Math.min(...ys);
      mark(f.overnoded, { x: bx, y: by, w: Math.max(...xs) - bx, h: Math.max(...ys) - by, anchors: xs.length });
    }
  }
  for (const m of text.matchAll(/<text\b([^>]*)>([^<]*)<\/text>/g)) {
    const tag = "<text" + m[1] + ">";
    mark(f.texts, { x: parseFloat(attr(tag, "x") || "0"), y: parseFloat(attr(tag, "y") || "0"), text: [...m[2]].slice(0, 40).join("") });
  }
  if (f.shapes) f.artwork = { x, y, w, h, mp: f.artboard.mp };
  return f;
}

function svgResult(name, bytes) {
  const f = svgFacts(bytes);
  const checks = [
    ["fix", "text", "texts", "Teks belum di-outline (", "Teks yang masih berupa font bisa berubah atau hilang di komputer pembeli.", "Ubah semua teks menjadi outline.", "adobe_vector"],
    ["fix", "open_paths", "open_filled", "Path terbuka pada bentuk berwarna (", "Bentuk yang diberi warna isi tapi ujung path-nya tidak tersambung.", "Tutup (join) path-nya.", null],
    ["fix", "stray", "stray", "Titik nyasar (", "Anchor point tunggal tanpa bentuk. Tidak terlihat, tapi terhitung objek dan sering ditandai reviewer.", "Hapus titik-titik itu.", null],
    ["fix", "outside", "outside_full", "Objek di luar artboard (", "Objek yang seluruhnya berada di luar artboard harus dihapus.", "Hapus objek di luar artboard.", "ss_vector_quality"],
    ["warn", "overnoded", "overnoded", "Path dengan anchor terlalu rapat (", "Banyak titik berjarak sangat dekat. Garis bisa terlihat bergerigi dan file sulit diedit.", "Sederhanakan path tersebut.", null],
  ];
  const geometry = () => [
    ...checks.filter((c) => f[c[2]].length).map(([st, id, key, title, why, how, src]) => item(st, id, title + f[key].length + ")", why, how, key, src)),
    item("ok", "anchors", "Jumlah anchor wajar (" + f.anchors + ")", f.shapes + " objek, paling banyak " + f.max_anchors + " anchor per objek."),
    item("ok", "filesize", "Ukuran file " + mbLabel(bytes.length), "Di dalam batas."),
  ];
  const ab = f.artboard;
  return {
    facts: f,
    agencies: agencyResults({
      adobe: [item("ok", "format", "Format SVG", "Format yang diterima."),
              item("fix", "artboard", `Artboard ${ab.px_w} x ${ab.px_h} px (${String(ab.mp).replace(".", ",")} MP)`, "Adobe Stock menetapkan artboard 15-65 MP dan menolak upload artboard yang lebih kecil.", "Perbesar artboard dan isinya. Vektor tidak kehilangan kualitas saat diperbesar.", null, "adobe_vector"),
              ...geometry()],
      shutterstock: [item("fix", "format", "Shutterstock tidak menerima SVG", "Shutterstock meminta EPS 8 atau EPS 10. Hasil pemeriksaan di bawah tetap berlaku untuk file EPS yang Anda buat dari SVG ini.", "Simpan sebagai EPS 10.", null, "ss_eps"),
                     ...geometry()],
      freepik: [item("fix", "format", "Freepik tidak menerima SVG", "Freepik meminta EPS beserta pratinjau JPG dengan nama yang sama. Hasil pemeriksaan di bawah tetap berlaku untuk file EPS yang Anda buat dari SVG ini.", "Simpan sebagai EPS.", null, "fp_vector"),
                ...geometry()],
    }),
  };
}

function epsResult(name, bytes) {
  const facts = { kind: "eps", format: "EPS", bytes: bytes.length, header: "%!PS-Adobe-3.0 EPSF-3.0",
                  creator: "Adobe Illustrator(R) 10.0", illustrator: 10, illustrator_app: 10, fonts: [], rasters: 0,
                  artwork: { w: 1200.0, h: 900.0, mp: 1.08 } };
  const common = () => [item("ok", "format", "Format EPS", "Format yang diterima."), item("ok", "text", "Tanpa font", "Semua teks sudah berupa outline.")];
  return {
    facts,
    agencies: agencyResults({
      adobe: [...common(), item("fix", "artboard", "Ukuran 1,08 MP", "Adobe Stock menetapkan artboard 15-65 MP dan menolak upload artboard yang lebih kecil.", "Perbesar artboard dan isinya.", null, "adobe_vector")],
      shutterstock: [...common(), item("ok", "eps_version", "EPS versi Illustrator 10", "Versi yang diterima."), item("fix", "artwork_size", "Ukuran karya 1,08 MP", "Shutterstock meminta kotak karya 4-25 MP.", "Ubah ukuran karya sampai di dalam batas.", null, "ss_eps")],
      freepik: [...common(), item("fix", "filesize", "File terlalu kecil (" + mbLabel(bytes.length) + ")", "Minimal 512 KB.", "", null, "fp_vector")],
    }),
  };
}

function aiResult(name, bytes) {
  const note = item("info", "ai", "File AI tidak dibaca", "Isi file AI tidak diperiksa.", "Periksa juga versi EPS atau SVG-nya.");
  return {
    facts: { kind: "ai", format: "AI", bytes: bytes.length },
    agencies: agencyResults({
      adobe: [note],
      shutterstock: [item("fix", "format", "Shutterstock tidak menerima AI", "Shutterstock meminta EPS 8 atau EPS 10.", "Simpan sebagai EPS 10.", null, "ss_eps"), note],
      freepik: [note],
    }),
  };
}

function suffixOf(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 && dot < name.length - 1 ? name.slice(dot).toLowerCase() : "";
}
const stem = (name) => name.slice(0, name.lastIndexOf(".")).toLowerCase();

function check(name, bytes) {
  if (name.toLowerCase().includes("rusak")) throw new Error("cannot identify image file");
  const suf = suffixOf(name);
  if (suf === ".svg") return svgResult(name, bytes);
  if (suf === ".eps") return epsResult(name, bytes);
  if (suf === ".ai") return aiResult(name, bytes);
  return rasterResult(name, bytes);
}

function failureText(err) {
  let text = err.message || err.name;
  if (text.includes("cannot identify image")) text = "File ini bukan gambar yang bisa dibaca.";
  else if (text.includes("syntax error") || text.includes("not well-formed")) text = "File SVG ini rusak atau tidak lengkap.";
  return "Tidak bisa diperiksa: " + [...text].slice(0, 200).join("");
}

function fmtG(v) {
  let t = Number(v).toPrecision(6);
  if (t.includes("e")) {
    let [m, e] = t.split("e");
    if (m.includes(".")) m = m.replace(/0+$/, "").replace(/\.$/, "");
    const sign = e[0] === "-" ? "-" : "+";
    e = e.replace(/^[+-]/, "").padStart(2, "0");
    return m + "e" + sign + e;
  }
  if (t.includes(".")) t = t.replace(/0+$/, "").replace(/\.$/, "");
  return t;
}

function summary(f) {
  if (f.kind === "raster") return `${f.format} · ${f.width} x ${f.height} px · ${fmtG(f.mp)} MP`.replaceAll(".", ",");
  if (f.kind === "svg") return `SVG · ${f.artboard.px_w} x ${f.artboard.px_h} px · ${f.shapes} objek · ${f.anchors} anchor`;
  if (f.kind === "eps") {
    let t = "EPS";
    if (f.artwork) t += ` · ${fmtG(f.artwork.w)} x ${fmtG(f.artwork.h)} pt`;
    return t + " · " + (f.creator || "pembuat tidak diketahui");
  }
  return f.format;
}

function csvField(v) {
  const t = String(v);
  return /[",\r\n]/.test(t) ? '"' + t.replaceAll('"', '""') + '"' : t;
}

// A folder that the picker "chooses": two files read where they lie.
const FOLDER = [
  { name: "dari-folder.svg", bytes: () => Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 200"><rect width="400" height="200" fill="#cde"/><circle cx="200" cy="100" r="70" fill="#e76f51"/></svg>') },
  { name: "sampul.eps", bytes: () => Buffer.from("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1200 900\n%%EndComments\n%%EOF\n") },
];

export function startMock({ uiDir = DEFAULT_UI, settingsDir, byeGrace = 20, folder = true, quiet = true } = {}) {
  const token = randomBytes(24).toString("base64url");
  const app = { jobs: new Map(), order: [], view: new Map(), byeAt: 0, lastSeen: Date.now(),
                log: { reveals: [], byes: 0, uploads: [], picks: 0, requests: [] } };
  const settingsFile = join(settingsDir, "settings.json");
  app.agencies = (() => {
    try {
      const got = JSON.parse(readFileSync(settingsFile, "utf8")).agencies;
      const keys = Array.isArray(got) ? got.filter((k) => k in AGENCIES) : [];
      return keys.length ? keys : Object.keys(AGENCIES);
    } catch {
      return Object.keys(AGENCIES);
    }
  })();

  // At most three checks at once, in arrival order.
  const queue = [];
  let running = 0;
  const pump = () => {
    while (running < 3 && queue.length) {
      const id = queue.shift();
      const job = app.jobs.get(id);
      if (!job) continue;
      running++;
      setTimeout(() => {
        job.status = "running";
        setTimeout(() => {
          try {
            job.result = check(job.name, job.bytes);
            job.status = "done";
          } catch (e) {
            job.status = "failed";
            job.message = failureText(e);
          }
          running--;
          repair();
          pump();
        }, 250 + Math.floor(Math.random() * 250));
      }, 80);
    }
  };

  function repair() {
    const view = new Map();
    const done = app.order.map((id) => app.jobs.get(id)).filter((j) => j.status === "done");
    for (const job of done) {
      const copy = structuredClone(job.result);
      copy.agencies = Object.fromEntries(Object.entries(copy.agencies).filter(([k]) => app.agencies.includes(k)));
      view.set(job.id, copy);
    }
    // The Freepik pairing of an EPS with its same-named JPEG preview.
    const previewOf = (eps) =>
      done.find((j) => suffixOf(j.name) === ".jpg" && stem(j.name) === stem(eps.name)) ||
      done.find((j) => suffixOf(j.name) === ".jpeg" && stem(j.name) === stem(eps.name));
    for (const job of done) {
      const shown = view.get(job.id);
      if (suffixOf(job.name) !== ".eps" || !shown.agencies.freepik) continue;
      const fp = shown.agencies.freepik;
      const jpg = previewOf(job);
      fp.items = fp.items.filter((i) => i.id !== "preview");
      if (jpg) {
        fp.items.push(item("ok", "preview", "Ada pratinjau JPG dengan nama yang sama", jpg.name, ""));
        const jshown = view.get(jpg.id);
        if (jshown.agencies.freepik && jshown.facts.kind === "raster") {
          jshown.agencies.freepik.items = [item("ok", "preview_format", "Pratinjau berformat JPG", "Freepik meminta pratinjau JPG."),
                                           item("ok", "preview_size", "Ukuran pratinjau sesuai", "Sisi terpanjang di dalam batas.")];
          jshown.agencies.freepik.verdict = "ok";
          jshown.agencies.freepik.role = "pratinjau untuk " + job.name;
        }
      } else {
        fp.items.push(item("fix", "preview", "Pratinjau JPG belum ada", "Freepik meminta file .jpg bernama " + stem(job.name) + ".jpg di samping file EPS.",
                           "Buat JPG dengan nama yang sama, lalu periksa keduanya bersama.", null, "fp_vector"));
      }
      fp.items = sortItems(fp.items);
      fp.verdict = verdictOf(fp.items);
    }
    app.view = view;
  }

  function add(name, bytes, uploaded) {
    const id = randomUUID().replaceAll("-", "").slice(0, 12);
    app.jobs.set(id, { id, name, bytes, uploaded, status: "queued", result: null, message: "" });
    app.order.push(id);
    queue.push(id);
    pump();
    return id;
  }

  function forget(jid) {
    for (const id of jid ? [jid] : [...app.order]) {
      const job = app.jobs.get(id);
      if (!job || job.status === "queued" || job.status === "running") continue;
      app.jobs.delete(id);
      app.order.splice(app.order.indexOf(id), 1);
    }
    repair();
  }

  function rows() {
    return app.order.map((id) => {
      const j = app.jobs.get(id);
      const row = { id, name: j.name, status: j.status, message: j.message };
      const shown = app.view.get(id);
      if (shown) {
        row.kind = shown.facts.kind;
        row.summary = summary(shown.facts);
        row.verdicts = Object.fromEntries(Object.entries(shown.agencies).map(([k, a]) => [k, {
          verdict: a.verdict, name: a.name,
          fix: a.items.filter((i) => i.status === "fix").length,
          warn: a.items.filter((i) => i.status === "warn").length,
          role: a.role || "" }]));
      }
      return row;
    });
  }

  function reportCsv() {
    let out = ["file", "agensi", "hasil", "status", "pemeriksaan", "alasan", "cara memperbaiki"].join(",") + "\r\n";
    for (const id of app.order) {
      const shown = app.view.get(id);
      if (!shown) continue;
      for (const a of Object.values(shown.agencies)) {
        for (const i of a.items) {
          out += [app.jobs.get(id).name, a.name, LABEL[a.verdict], LABEL[i.status], i.title, i.why, i.how].map(csvField).join(",") + "\r\n";
        }
      }
    }
    return out;
  }

  const server = http.createServer(async (req, res) => {
    const port = server.address().port;
    const url = new URL(req.url, "http://x");
    const path = url.pathname;
    const q = (key) => {
      const v = url.searchParams.get(key);
      return v === null || v === "" ? null : v;
    };
    const send = (code, body, ctype, extra = {}) => {
      res.writeHead(code, { "Content-Type": ctype, "Content-Length": body.length, "Cache-Control": "no-store",
                            "X-Content-Type-Options": "nosniff", "Referrer-Policy": "no-referrer", ...extra });
      res.end(req.method === "HEAD" ? undefined : body);
    };
    const json = (data, code = 200) => send(code, Buffer.from(JSON.stringify(data)), "application/json; charset=utf-8");
    const error = (code, message) => {
      req.resume();
      json({ ok: false, message }, code);
    };
    const body = (limit) =>
      new Promise((resolve) => {
        const len = Number(req.headers["content-length"] || 0);
        if (!Number.isInteger(len) || len < 0 || len > limit) return resolve(null);
        const parts = [];
        req.on("data", (c) => parts.push(c));
        req.on("end", () => resolve(Buffer.concat(parts)));
      });

    const host = String(req.headers.host || "").toLowerCase();
    if (host !== `127.0.0.1:${port}` && host !== `localhost:${port}`) return error(400, "Alamat tidak dikenal.");
    if (req.method === "POST") {
      const origin = req.headers.origin;
      if (origin && origin !== `http://127.0.0.1:${port}` && origin !== `http://localhost:${port}`)
        return error(400, "Alamat tidak dikenal.");
    }
    if (req.method !== "POST" && (path === "/" || path === "/index.html"))
      return send(200, readFileSync(join(uiDir, "index.html")), "text/html; charset=utf-8", { "Content-Security-Policy": CSP });
    if (req.method !== "POST" && path === "/favicon.svg") return send(200, readFileSync(join(uiDir, "favicon.svg")), "image/svg+xml");
    if (req.method !== "POST" && !path.startsWith("/api/") && !path.startsWith("/__mock/")) return error(404, "Tidak ada.");
    const given = req.headers["x-tavrel-token"] || q("k") || "";
    const ok = given.length === token.length && timingSafeEqual(Buffer.from(given), Buffer.from(token));
    if (!ok) return error(403, "Sesi tidak dikenal. Buka tavrelCek dari ikonnya.");
    if (!path.startsWith("/__mock/")) {
      app.lastSeen = Date.now();
      app.byeAt = 0;
      app.log.requests.push({ method: req.method, path, at: Date.now(), tab: req.headers["x-test-tab"] || "" });
    }

    if (req.method === "GET" || req.method === "HEAD") {
      if (path === "/api/ping") return json({ ok: true });
      if (path === "/api/state")
        return json({ product: "tavrelCek", version: "1.2.1", agencies: app.agencies, all_agencies: AGENCIES, rules_checked: "13 Oktober 2026" });
      if (path === "/api/jobs") return json({ jobs: rows() });
      if (path === "/api/report.csv")
        return send(200, Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(reportCsv())]), "text/csv; charset=utf-8",
                    { "Content-Disposition": 'attachment; filename="laporan-tavrelCek.csv"' });
      if (path === "/__mock/log") return json(app.log);
      const m = /^\/api\/(result|file)\/([0-9a-f]{12})$/.exec(path);
      if (m) {
        const job = app.jobs.get(m[2]);
        if (!job) return error(404, "Tidak ada.");
        if (m[1] === "result") return app.view.has(job.id) ? json(app.view.get(job.id)) : error(404, "Belum selesai.");
        const suf = suffixOf(job.name);
        const types = { ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".webp": "image/webp", ".svg": "image/svg+xml", ".tif": "image/tiff", ".tiff": "image/tiff" };
        return send(200, job.bytes, types[suf] || "application/octet-stream");
      }
      return error(404, "Tidak ada.");
    }
    if (req.method !== "POST") return error(501, "Tidak ada.");

    if (path === "/api/bye") {
      app.log.byes++;
      json({ ok: true });
      app.byeAt = Date.now();
      return;
    }
    if (path === "/api/quit") {
      json({ ok: true });
      setTimeout(() => stop(), 50);
      return;
    }
    if (path === "/api/upload") {
      let name = [...(q("name") || "file")].slice(0, 200).join("");
      name = name.split(/[\\/]/).pop();
      if (!SUPPORTED.includes(suffixOf(name))) return error(415, name + ": format ini tidak diperiksa. Gunakan JPG, PNG, TIFF, SVG atau EPS.");
      const bytes = await body(MAX_UPLOAD);
      if (!bytes || bytes.length === 0) return error(413, name + ": file kosong atau lebih besar dari 300 MB.");
      // As when the inbox copy cannot be written (a full disk, say).
      if (name.toLowerCase().includes("penuh")) return error(500, name + ": file tidak bisa disimpan (disk penuh).");
      app.log.uploads.push(name);
      return json({ ok: true, id: add(name, bytes, true) });
    }
    if (path === "/api/pick-folder") {
      app.log.picks++;
      await new Promise((r) => setTimeout(r, 300));
      // Like the program without a display: no picker can be shown, so nothing is picked.
      if (!folder) return json({ ok: false, message: "" });
      for (const f of FOLDER) add(f.name, f.bytes(), false);
      return json({ ok: true, count: FOLDER.length });
    }
    if (path === "/api/agencies") {
      const raw = await body(65536);
      let data = {};
      try {
        data = raw && raw.length ? JSON.parse(raw.toString("utf8")) : {};
      } catch {
        data = {};
      }
      const keys = Array.isArray(data && data.agencies) ? data.agencies : [];
      const chosen = Object.keys(AGENCIES).filter((k) => keys.includes(k));
      if (chosen.length) {
        app.agencies = chosen;
        try {
          mkdirSync(settingsDir, { recursive: true });
          writeFileSync(settingsFile, JSON.stringify({ agencies: chosen }));
        } catch {
          // a failed save only loses the choice for the next start
        }
        repair();
      }
      return json({ ok: true, agencies: app.agencies });
    }
    if (path === "/api/clear") {
      forget(null);
      return json({ ok: true });
    }
    const m = /^\/api\/(forget|reveal)\/([0-9a-f]{12})$/.exec(path);
    if (m) {
      const job = app.jobs.get(m[2]);
      if (!job) return error(404, "Tidak ada.");
      if (m[1] === "forget") forget(job.id);
      else if (!job.uploaded) {
        // Like the program when the file manager cannot be started: the request ends without a reply.
        if (suffixOf(job.name) === ".eps") return req.socket.destroy();
        app.log.reveals.push(job.id);
      }
      return json({ ok: true });
    }
    return error(404, "Tidak ada.");
  });

  let stopped;
  const done = new Promise((r) => (stopped = r));
  function stop() {
    clearInterval(watch);
    server.close(() => stopped());
    server.closeAllConnections?.();
  }
  const watch = setInterval(() => {
    const busy = [...app.jobs.values()].some((j) => j.status === "queued" || j.status === "running");
    if (!busy && app.byeAt && Date.now() - app.byeAt > byeGrace * 1000) stop();
  }, 250);

  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const port = server.address().port;
      if (!quiet) process.stdout.write(`http://127.0.0.1:${port}/?k=${token}\n`);
      resolve({ url: `http://127.0.0.1:${port}/?k=${token}`, token, port, app, stop, done });
    });
  });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const i = process.argv.indexOf("--ui");
  const base = process.env.XDG_CONFIG_HOME || join(homedir(), ".config");
  const mock = await startMock({
    uiDir: i > 0 ? process.argv[i + 1] : DEFAULT_UI,
    settingsDir: join(base, "tavrelCek"),
    byeGrace: Number(process.env.MOCK_BYE_GRACE || 20),
    folder: process.env.MOCK_FOLDER === "1",
    quiet: false,
  });
  await mock.done;
  process.exit(0);
}
