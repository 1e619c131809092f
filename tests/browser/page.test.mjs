#!/usr/bin/env node
// The page of browser mode in a real Chromium, driven by playwright-core.
//
//   node page.test.mjs --binary PATH/tavrelCek [--out DIR]   against the program's browser mode
//   node page.test.mjs --mock [--out DIR]                     against mock-server.mjs
//
// The program (or the mock) runs in a fresh temporary HOME without a display, so the folder picker
// cannot open. Chromium is the one named by $CHROMIUM or found on PATH; no browser is downloaded.
// Every step is named; the first failing step ends the run, is printed with its reason and leaves
// failure.png in the output folder beside the screenshots list.png, detail.png, phone-list.png and
// phone-detail.png.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, readFileSync, mkdirSync, existsSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, delimiter } from "node:path";
import { fileURLToPath } from "node:url";
import * as fx from "./fixtures.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));
const SKIP = 77;

function parseArgs(argv) {
  const o = { mock: process.env.TAVREL_BROWSER_MOCK === "1", binary: process.env.TAVREL_BINARY || "",
              out: process.env.TAVREL_BROWSER_OUT || join(process.cwd(), "browser-test") };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--mock") o.mock = true;
    else if (argv[i] === "--binary") o.binary = argv[++i];
    else if (argv[i] === "--out") o.out = argv[++i];
    else throw new Error("unknown argument " + argv[i]);
  }
  if (!o.mock && !o.binary) throw new Error("give --binary PATH (or TAVREL_BINARY), or --mock");
  return o;
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = join(dir, name);
      try {
        if (statSync(p).isFile()) return p;
      } catch {
        // not in this folder
      }
    }
  }
  throw new Error("Chromium not found: install Debian's chromium or set CHROMIUM");
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, fn, timeout = 15000, every = 100) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error("timed out waiting for " + what + (last ? " (" + last.message + ")" : ""));
    await sleep(every);
  }
}

function assert(cond, message) {
  if (!cond) throw new Error(message);
}
function eq(actual, expected, what) {
  const a = JSON.stringify(actual);
  const b = JSON.stringify(expected);
  if (a !== b) throw new Error(what + ": expected " + b + ", got " + a);
}

// Comma-separated values with quoted fields and CRLF line ends.
function parseCsv(text) {
  const rows = [];
  let row = [];
  let field = "";
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') field += text[i++];
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ",") {
      row.push(field);
      field = "";
    } else if (c === "\r" && text[i + 1] === "\n") {
      row.push(field);
      rows.push(row);
      row = [];
      field = "";
      i++;
    } else field += c;
  }
  if (field || row.length) throw new Error("the CSV does not end with a line end");
  return rows;
}

// Starts the program (or the mock) in `home` and reads the session address from its standard output.
function startServer(opts, home) {
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_CACHE_HOME: join(home, ".cache"),
                XDG_DATA_HOME: join(home, ".local", "share"), APPDATA: join(home, "AppData", "Roaming"),
                LOCALAPPDATA: join(home, "AppData", "Local") };
  if (opts.mock) Object.assign(env, { MOCK_BYE_GRACE: "4", MOCK_FOLDER: "1" });
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const [cmd, args] = opts.mock ? [process.execPath, [join(HERE, "mock-server.mjs")]] : [opts.binary, ["web", "--no-browser"]];
  const child = spawn(cmd, args, { env, cwd: home, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  child.stderr.on("data", (d) => (err += d));
  const address = new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      out += d;
      const m = /^(http:\/\/127\.0\.0\.1:(\d+)\/\?k=([A-Za-z0-9_-]+))\r?$/m.exec(out);
      if (m) resolve({ url: m[1], origin: "http://127.0.0.1:" + m[2], token: m[3] });
    });
    child.on("error", reject);
    exited.then(({ code }) => {
      const e = new Error("the server ended (status " + code + ") before printing its address; stderr: " + err.trim());
      e.stderr = err;
      reject(e);
    });
    setTimeout(() => reject(new Error("no session address on standard output within 20 s; got: " + JSON.stringify(out))), 20000);
  });
  return { child, exited, address, stderr: () => err };
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  let chromium;
  try {
    ({ chromium } = await import("playwright-core"));
  } catch {
    console.error("playwright-core is not installed: run scripts/install-deps (it runs npm ci in tests/browser)");
    return 1;
  }
  mkdirSync(opts.out, { recursive: true });
  const home = mkdtempSync(join(tmpdir(), "tavrel-page-"));
  const state = { passed: 0, failed: 0, page: null, servers: [], browser: null };
  const stepNames = [];

  async function step(name, fn) {
    stepNames.push(name);
    const from = Date.now();
    try {
      await fn();
      state.passed++;
      console.log("ok " + stepNames.length + " - " + name + " (" + ((Date.now() - from) / 1000).toFixed(1) + " s)");
    } catch (e) {
      state.failed++;
      console.log("not ok " + stepNames.length + " - " + name);
      console.log("  FAILED at step \"" + name + "\": " + (e && e.message ? e.message : e));
      if (state.page && !state.page.isClosed()) {
        await state.page.screenshot({ path: join(opts.out, "failure.png"), fullPage: true }).catch(() => {});
        console.log("  screenshot: " + join(opts.out, "failure.png"));
      }
      throw e;
    }
  }

  try {
    await scenario(opts, chromium, home, state, step);
  } catch (e) {
    if (e && e.skip) {
      console.log("SKIP: " + e.message);
      return SKIP;
    }
    if (!stepNames.length || state.failed === 0) console.log("error outside the steps: " + (e && e.stack ? e.stack : e));
  } finally {
    if (state.browser) await state.browser.close().catch(() => {});
    for (const s of state.servers) if (s.child.exitCode === null && s.child.signalCode === null) s.child.kill("SIGKILL");
    rmSync(home, { recursive: true, force: true });
  }
  console.log(state.passed + " passed, " + (state.failed || (state.passed === 0 ? 1 : 0)) + " failed");
  return state.failed === 0 && state.passed > 0 ? 0 : 1;
}

async function scenario(opts, chromium, home, state, step) {
  const mode = opts.mock ? "mock" : "program";
  let srv;
  let addr;
  const api = async (method, path, body) => {
    const res = await fetch(addr.origin + path, {
      method, headers: { "X-Tavrel-Token": addr.token, ...(body ? { "Content-Type": "application/json" } : {}) },
      body: body ? JSON.stringify(body) : undefined });
    const bytes = Buffer.from(await res.arrayBuffer());
    return { status: res.status, headers: res.headers, bytes, json: () => JSON.parse(bytes.toString("utf8")) };
  };
  const jobs = async () => (await api("GET", "/api/jobs")).json().jobs;
  const mockLog = async () => (await api("GET", "/__mock/log")).json();

  await step("start the " + mode + " in a fresh HOME and read its session address", async () => {
    srv = startServer(opts, home);
    state.servers.push(srv);
    try {
      addr = await srv.address;
    } catch (e) {
      // The program of a branch without browser mode says so and stops; nothing to test then.
      if (!opts.mock && /belum dibuat/.test(e.stderr || "")) {
        const skip = new Error("browser mode is not built into " + opts.binary + " yet");
        skip.skip = true;
        throw skip;
      }
      throw e;
    }
  });

  const browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // Keyboard scrolling without animation, so a scrolled position can be read at once.
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--disable-smooth-scrolling"],
  });
  state.browser = browser;
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  let page = await context.newPage();
  state.page = page;

  const problems = [];
  const foreign = [];
  const requests = [];
  const watch = (p) => {
    p.on("console", (m) => {
      // Refused uploads are expected; Chromium logs every non-2xx reply as a failed resource.
      if (m.type() === "error" && !/^Failed to load resource/.test(m.text())) problems.push("console: " + m.text());
    });
    p.on("pageerror", (e) => problems.push("page error: " + e.message));
    watchRequests(p);
  };
  const watchRequests = (p) => {
    p.on("request", (r) => {
      const u = r.url();
      requests.push({ method: r.method(), url: u, at: Date.now(), page: p });
      if (!u.startsWith(addr.origin + "/") && !u.startsWith("data:") && !u.startsWith("blob:")) foreign.push(u);
    });
  };
  watch(page);
  const pathOf = (u) => new URL(u).pathname;
  const rowIn = (p, name) => p.locator("#jobs > li").filter({ has: p.locator(".job-name", { hasText: new RegExp("^" + name.replace(/\./g, "\\.") + "$") }) });
  const row = (name) => rowIn(page, name);
  const names = (p = page) => p.locator("#jobs > li .job-name").allTextContents();
  const noticeTexts = (p = page) => p.locator("#notices .notice .notice-text").allTextContents();
  // Where the keyboard focus is, in words a failure message can show.
  const focusOf = (p = page) => p.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    const li = el.closest("li[data-key]");
    return [el.tagName.toLowerCase(), el.id || el.dataset.action || el.dataset.agency || el.dataset.act || el.value || el.getAttribute("role") || "",
            li ? li.querySelector(".job-name").textContent : ""].join(":");
  });

  let st;
  await step("the page shows product, version and rules date of /api/state", async () => {
    const res = await page.goto(addr.url);
    eq(res.status(), 200, "page status");
    const csp = res.headers()["content-security-policy"] || "";
    assert(csp.includes("default-src 'self'"), "the page came without its content security policy: " + csp);
    st = (await api("GET", "/api/state")).json();
    await until("the header text", async () => (await page.locator("#meta").textContent()).includes(st.version));
    eq(await page.locator("#product").textContent(), st.product, "product name");
    const meta = await page.locator("#meta").textContent();
    assert(meta.includes(st.rules_checked), "rules date missing from " + JSON.stringify(meta));
    eq(await page.title(), st.product, "title");
  });

  await step("the agency choice lists every agency and ticks the chosen ones", async () => {
    const boxes = await page.locator("#agencies input").evaluateAll((els) => els.map((e) => [e.value, e.checked]));
    eq(boxes.map((b) => b[0]), Object.keys(st.all_agencies), "agency keys");
    eq(boxes.filter((b) => b[1]).map((b) => b[0]), st.agencies, "ticked agencies");
    for (const [key, name] of Object.entries(st.all_agencies)) {
      eq((await page.locator(`#agencies label[data-agency=${key}]`).textContent()).trim(), name, "label of " + key);
    }
  });

  let firstNoticeAt;
  await step("unsupported files are named in a message and not uploaded", async () => {
    const before = requests.length;
    await page.setInputFiles("#file-input", [
      { name: "catatan.txt", mimeType: "text/plain", buffer: Buffer.from("halo") },
      { name: "animasi.GIF", mimeType: "image/gif", buffer: Buffer.from("GIF89a") },
      { name: "tanpa-akhiran", mimeType: "application/octet-stream", buffer: Buffer.from("x") },
    ]);
    const text = await until("the message", async () => (await noticeTexts()).find((t) => t.includes("catatan.txt")));
    firstNoticeAt = Date.now();
    for (const n of ["catatan.txt", "animasi.GIF", "tanpa-akhiran"]) assert(text.includes(n), n + " is not named in " + JSON.stringify(text));
    await sleep(300);
    const uploads = requests.slice(before).filter((r) => pathOf(r.url) === "/api/upload");
    eq(uploads.length, 0, "uploads of unsupported files");
    eq(await page.locator("#jobs > li").count(), 0, "rows");
  });

  // Record what the list went through while the checks ran: states, the order of the rows, titles.
  await page.evaluate(() => {
    window.__seen = { overall: false, states: [], orders: [], titles: [], texts: [] };
    const note = () => {
      const s = window.__seen;
      const o = document.getElementById("overall");
      if (!o.hidden) s.overall = true;
      const t = document.getElementById("overall-text").textContent;
      if (t && s.texts[s.texts.length - 1] !== t) s.texts.push(t);
      if (s.titles[s.titles.length - 1] !== document.title) s.titles.push(document.title);
      const order = [...document.querySelectorAll("#jobs > li .job-name")].map((e) => e.textContent).join("|");
      if (s.orders[s.orders.length - 1] !== order) s.orders.push(order);
      for (const li of document.querySelectorAll("#jobs > li")) {
        if (!s.states.includes(li.dataset.status)) s.states.push(li.dataset.status);
      }
    };
    new MutationObserver(note).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  });

  const jpeg = fx.gradientJpeg(640, 480);
  const png = fx.makePng(300, 200, (x, y) => [x % 256, y % 256, (x * y) % 256]);
  const picked = [
    { name: "Foto.JPG", mimeType: "image/jpeg", buffer: jpeg },
    { name: "gambar.png", mimeType: "image/png", buffer: png },
    { name: "garis.svg", mimeType: "image/svg+xml", buffer: Buffer.from(fx.STRAY_SVG) },
    { name: "kosong.png", mimeType: "image/png", buffer: Buffer.alloc(0) },
    { name: "rusak.jpg", mimeType: "image/jpeg", buffer: Buffer.from("ini bukan gambar") },
    { name: "luar.svg", mimeType: "image/svg+xml", buffer: Buffer.from(fx.OUTSIDE_SVG) },
    { name: "kecil.svg", mimeType: "image/svg+xml", buffer: Buffer.from(fx.textSvg(1)) },
    { name: "besar.svg", mimeType: "image/svg+xml", buffer: Buffer.from(fx.textSvg(100)) },
    { name: "banyak.svg", mimeType: "image/svg+xml", buffer: Buffer.from(fx.manyStraySvg(305)) },
    ...(opts.mock ? [{ name: "penuh.png", mimeType: "image/png", buffer: png }] : []),
  ];
  await step("files picked with the file dialog are uploaded, whatever the case of their suffix", async () => {
    // The button opens the dialog of the hidden input; Playwright answers it.
    const chooser = page.waitForEvent("filechooser");
    await page.locator("#pick-files").click();
    const fc = await chooser;
    await fc.setFiles(picked);
    await until(picked.length + " rows", async () => (await page.locator("#jobs > li").count()) === picked.length);
  });

  await step("dropped files are uploaded: a JPEG and the EPS of the same name", async () => {
    const files = [
      { name: "poster.jpg", type: "image/jpeg", b64: fx.gradientJpeg(2000, 1500).toString("base64") },
      { name: "poster.eps", type: "application/postscript", b64: Buffer.from(fx.POSTER_EPS).toString("base64") },
    ];
    const dt = await page.evaluateHandle((list) => {
      const d = new DataTransfer();
      for (const f of list) {
        const bin = atob(f.b64);
        const bytes = new Uint8Array(bin.length);
        for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
        d.items.add(new File([bytes], f.name, { type: f.type }));
      }
      return d;
    }, files);
    for (const type of ["dragenter", "dragover", "drop"]) await page.dispatchEvent("#drop", type, { dataTransfer: dt });
    await until(picked.length + 2 + " rows", async () => (await page.locator("#jobs > li").count()) === picked.length + 2);
  });

  await step("a refused upload shows the server's message and what to do next", async () => {
    const cases = [["kosong.png", /kosong\.png: file kosong/, /300 MB/]];
    // The stand-in cannot store "penuh.png", as the program with a full disk.
    if (opts.mock) cases.push(["penuh.png", /penuh\.png: file tidak bisa disimpan/, /disk/]);
    for (const [name, message, next] of cases) {
      const r = row(name);
      await until(name + " refused", async () => (await r.getAttribute("data-status")) === "upload-error");
      const msg = await r.locator(".job-message").textContent();
      assert(message.test(msg), name + ": the message is " + JSON.stringify(msg));
      const advice = await r.locator(".job-advice").textContent();
      assert(advice.startsWith("Saran: ") && next.test(advice), name + ": no next step in " + JSON.stringify(advice));
    }
  });

  const finishedAll = async () => {
    const statuses = await page.locator("#jobs > li").evaluateAll((els) => els.map((e) => e.dataset.status));
    const rows = await jobs();
    const settled = rows.every((r) => r.status === "failed" || (r.status === "done" && r.verdicts));
    return settled && statuses.every((s) => s === "done" || s === "failed" || s === "upload-error") &&
           (await page.locator("#overall").evaluate((o) => o.hidden || o.classList.contains("finished")));
  };

  await step("every file gets its result; progress showed, and the end of the batch is told and in the title", async () => {
    await until("all results", finishedAll, 90000, 200);
    const seen = await page.evaluate(() => window.__seen);
    assert(seen.overall, "the overall progress bar never showed");
    assert(seen.states.some((s) => ["queued", "running", "upload-sending", "upload-sent", "upload-waiting"].includes(s)),
           "no row was ever shown before its result: " + seen.states.join(", "));
    assert(seen.titles.some((t) => /^\(\d+\/\d+\) /.test(t)), "the title never showed the progress: " + seen.titles.join(" / "));
    await until("the end of the batch", async () => /^Selesai/.test(await page.locator("#overall-text").textContent()));
    assert(await page.locator("#overall").isVisible(), "the end of the batch is not shown");
    eq(await page.title(), "Selesai · " + st.product, "title after the batch");
  });

  const checkRows = async (expectAgencies) => {
    const rows = await jobs();
    eq(await page.locator("#jobs > li[data-job-id]").count(), rows.length, "rows with a job");
    for (const r of rows) {
      const li = page.locator(`#jobs > li[data-job-id="${r.id}"]`);
      eq(await li.locator(".job-name").textContent(), r.name, "name of " + r.id);
      eq(await li.getAttribute("data-status"), r.status, "status of " + r.name);
      if (r.status === "failed") {
        eq(await li.locator(".job-message").textContent(), r.message, "message of " + r.name);
        assert(/^Saran: .{20,}/.test(await li.locator(".job-advice").textContent()), "no next step for " + r.name);
      }
      if (!r.verdicts) continue;
      eq(await li.locator(".job-summary").textContent(), r.summary, "summary of " + r.name);
      const chips = await li.locator(".chip").evaluateAll((els) => els.map((e) => ({
        agency: e.dataset.agency, verdict: e.dataset.verdict, text: e.textContent,
        role: e.querySelector(".chip-role") ? e.querySelector(".chip-role").textContent : "" })));
      eq(chips.map((c) => c.agency), Object.keys(r.verdicts), "chips of " + r.name);
      if (expectAgencies) eq(chips.map((c) => c.agency), expectAgencies, "agencies shown for " + r.name);
      const words = { fix: "PERBAIKI", warn: "CEK LAGI", ok: "AMAN" };
      for (const c of chips) {
        const cell = r.verdicts[c.agency];
        eq(c.verdict, cell.verdict, r.name + " " + c.agency + " verdict");
        assert(c.text.includes(cell.name) && c.text.includes(words[cell.verdict]), "chip text " + JSON.stringify(c.text));
        if (cell.fix) assert(c.text.includes(cell.fix + " perbaiki"), "fix count missing in " + JSON.stringify(c.text));
        if (cell.warn) assert(c.text.includes(cell.warn + " cek lagi"), "warn count missing in " + JSON.stringify(c.text));
        if (!cell.fix) assert(!c.text.includes("perbaiki"), "fix count shown although 0: " + JSON.stringify(c.text));
        eq(c.role, cell.role, r.name + " " + c.agency + " role");
      }
    }
    return rows;
  };

  await step("rows show the state, summary, verdict chips of /api/jobs, and a failed file what to do next", async () => {
    const rows = await checkRows(st.agencies);
    assert(rows.some((r) => r.name === "rusak.jpg" && r.status === "failed"), "rusak.jpg did not fail");
    const preview = rows.find((r) => r.name === "poster.jpg");
    eq(preview.verdicts.freepik && preview.verdicts.freepik.role, "pratinjau untuk poster.eps", "preview role of poster.jpg");
    eq(await row("poster.jpg").locator('.chip[data-agency="freepik"] .chip-role').textContent(), "pratinjau untuk poster.eps", "role shown");
  });

  await step("the rows stand in the order the files were added; a JPEG judged with its EPS comes right after it", async () => {
    const order = [...picked.map((f) => f.name), "poster.eps", "poster.jpg"];
    eq(await names(), order, "rows");
    assert(await row("poster.jpg").evaluate((li) => li.classList.contains("paired")), "the preview is not shown as paired");
    // Never in another order on the way, save for the pairing once both were judged.
    const seen = await page.evaluate(() => window.__seen.orders);
    const dropped = [...picked.map((f) => f.name), "poster.jpg", "poster.eps"];
    for (const o of seen) {
      const got = o.split("|").filter(Boolean);
      const ok = [order, dropped].some((want) => JSON.stringify(want.filter((n) => got.includes(n))) === JSON.stringify(got));
      assert(ok, "the rows stood once as " + o);
    }
  });

  const summaryShown = () => page.locator("#sum-body tr").evaluateAll((trs) => trs.map((tr) => [tr.dataset.agency,
    ...["ok", "warn", "fix", "failed"].map((k) => Number(tr.querySelector(`[data-count="${k}"]`).textContent))]));
  const summaryWanted = async () => {
    const rows = await jobs();
    const refused = await page.locator('#jobs > li[data-status="upload-error"]').count();
    const failed = rows.filter((r) => r.status === "failed").length + refused;
    const keys = Object.keys(st.all_agencies).filter((k) => rows.some((r) => r.verdicts && r.verdicts[k]));
    return keys.map((k) => [k, ...["ok", "warn", "fix"].map((v) => rows.filter((r) => r.verdicts && r.verdicts[k].verdict === v).length), failed]);
  };

  await step("the summary counts each agency's verdicts and the failed files of the list", async () => {
    const want = await summaryWanted();
    eq(await summaryShown(), want, "summary [agency, AMAN, CEK LAGI, PERBAIKI, GAGAL]");
    assert(want.every((w) => w[1] + w[2] + w[3] + w[4] === picked.length + 2), "the counts do not add up to the files");
  });

  await step("an idle page keeps reading the list, less often than while checks run", async () => {
    await sleep(500);
    const from = Date.now();
    await sleep(5200);
    const polls = requests.filter((r) => r.at >= from && r.page === page && pathOf(r.url) === "/api/jobs").length;
    assert(polls >= 1 && polls <= 3, "the idle page read the list " + polls + " times in 5 s");
  });

  await step("a large upload shows its progress; rows keep the order of the drop while uploads finish in another", async () => {
    const cdp = await context.newCDPSession(page);
    await cdp.send("Network.enable");
    await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 3 * 1048576 });
    const small = fx.makePng(40, 30, (x, y) => [x * 5, y * 7, 90]);
    const drop = ["lambat.png", "cepat-1.png", "cepat-2.png"];
    await page.setInputFiles("#file-input", [
      { name: drop[0], mimeType: "image/png", buffer: fx.makeNoisePng(1800, 1800) },
      { name: drop[1], mimeType: "image/png", buffer: small },
      { name: drop[2], mimeType: "image/png", buffer: small },
    ]);
    const r = row("lambat.png");
    await until("a progress between 1 and 99 percent", async () => {
      const t = await r.locator(".state").textContent();
      const m = /^Mengunggah (\d+)%$/.exec(t);
      return m && +m[1] > 0 && +m[1] < 100 && (await r.locator("progress").getAttribute("value")) === m[1];
    }, 30000, 50);
    const [told, uploading] = await page.evaluate(() => [document.getElementById("overall-text").textContent,
      document.querySelectorAll('#jobs > li[data-status="upload-sending"], #jobs > li[data-status="upload-waiting"]').length]);
    assert(told.includes(uploading + " masih diunggah"), "the progress does not count the " + uploading + " files still uploading: " + JSON.stringify(told));
    await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    await until("the large file's result", finishedAll, 90000, 200);
    await cdp.detach();
    const server = (await jobs()).map((j) => j.name).filter((n) => drop.includes(n));
    assert(JSON.stringify(server) !== JSON.stringify(drop), "the uploads finished in drop order; nothing was shown: " + server);
    eq((await names()).slice(-3), drop, "the last rows");
    for (const o of await page.evaluate(() => window.__seen.orders)) {
      const got = o.split("|").filter((n) => drop.includes(n));
      eq(got, drop.filter((n) => got.includes(n)), "the dropped files as they stood once");
    }
  });

  await step("a file whose row comes before its upload's reply is shown once, in its place", async () => {
    // The program has the job at once; the page hears of its id only later.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route("**/api/upload**", async (route) => {
      const res = await route.fetch();
      await held;
      await route.fulfill({ response: res });
    });
    const before = await names();
    await page.setInputFiles("#file-input", [{ name: "terlambat.png", mimeType: "image/png", buffer: png }]);
    await until("the job on the server", async () => (await jobs()).some((r) => r.name === "terlambat.png"));
    const id = (await jobs()).find((r) => r.name === "terlambat.png").id;
    await until("a list read that holds it", async () => requests.some((r) => r.page === page && pathOf(r.url) === "/api/jobs" &&
      r.at > Date.now() - 400));
    // Reads come every 0.6 s while an upload runs.
    await sleep(1500);
    eq(await names(), [...before, "terlambat.png"], "rows before the reply");
    release();
    await until("the row", async () => (await page.locator(`#jobs > li[data-job-id="${id}"]`).count()) === 1);
    await until("its result", finishedAll, 30000, 200);
    eq(await names(), [...before, "terlambat.png"], "rows after the reply");
    await page.unroute("**/api/upload**");
  });

  await step("screenshot of the list", async () => {
    await page.screenshot({ path: join(opts.out, "list.png"), fullPage: true });
  });

  await step("contrast of texts on chips, states, buttons, summary and body is readable", async () => {
    const low = await page.evaluate(() => {
      const rgb = (c) => (c.match(/[\d.]+/g) || []).map(Number);
      const lum = ([r, g, b]) => {
        const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
      };
      const bgOf = (el) => {
        for (let e = el; e; e = e.parentElement) {
          const c = rgb(getComputedStyle(e).backgroundColor);
          if (c.length === 3 || (c.length === 4 && c[3] > 0.99)) return c.slice(0, 3);
        }
        return [255, 255, 255];
      };
      const bad = [];
      for (const el of document.querySelectorAll(".chip, .chip *, .state, button, .button, .job-summary, .job-message, .job-advice, .meta, .hint, .job-name, .notice-text p, .sum th, .sum td, .overall-text, .filter")) {
        if (!el.textContent.trim() || !el.getClientRects().length) continue;
        const a = lum(rgb(getComputedStyle(el).color).slice(0, 3));
        const b = lum(bgOf(el));
        const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
        if (ratio < 4.5) bad.push(el.className + " '" + el.textContent.trim().slice(0, 30) + "' " + ratio.toFixed(2));
      }
      return bad;
    });
    eq(low, [], "texts below a contrast of 4.5");
  });

  await step("keyboard: Tab goes through the agency choice and Keluar to the buttons and shows where the focus is", async () => {
    await page.locator("#product").click();
    const path = [];
    for (let i = 0; i < 8 && path[path.length - 1] !== "pick-files"; i++) {
      await page.keyboard.press("Tab");
      path.push(await page.evaluate(() => document.activeElement.id || document.activeElement.value || document.activeElement.tagName));
      // A ticked box shows its focus on its label; a button on itself.
      const outline = await page.evaluate(() => {
        const el = document.activeElement;
        return getComputedStyle(el.type === "checkbox" ? el.closest("label") : el).outlineStyle;
      });
      assert(outline !== "none", "no visible focus on " + path[path.length - 1]);
    }
    eq(path, [...Object.keys(st.all_agencies), "quit", "pick-files"], "focus order");
  });

  await step("keyboard: a toggled agency box keeps the focus while its change is saved and takes no second change meanwhile", async () => {
    // Hold the reply back so the saving can be looked at.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route("**/api/agencies", async (route) => { await held; await route.continue(); });
    const box = page.locator('#agencies input[value="shutterstock"]');
    await box.focus();
    const before = requests.length;
    await page.keyboard.press("Space");
    await until("the request", async () => requests.slice(before).some((r) => pathOf(r.url) === "/api/agencies"));
    eq(await focusOf(), "input:shutterstock:", "focus while saving");
    eq(await box.getAttribute("aria-disabled"), "true", "box while saving");
    await page.keyboard.press("Space");
    assert(!(await box.isChecked()), "a second change went through while saving");
    release();
    await until("the saved choice", async () => JSON.stringify((await api("GET", "/api/state")).json().agencies) === JSON.stringify(["adobe", "freepik"]));
    await until("the box free again", async () => (await box.getAttribute("aria-disabled")) === null);
    eq(await focusOf(), "input:shutterstock:", "focus after saving");
    eq(requests.slice(before).filter((r) => pathOf(r.url) === "/api/agencies").length, 1, "agency posts");
    await page.unroute("**/api/agencies");
    const again = page.waitForResponse((r) => pathOf(r.url()) === "/api/agencies");
    await page.keyboard.press("Space");
    await again;
    await until("all three again", async () => (await api("GET", "/api/state")).json().agencies.length === 3);
    await until("rows of three agencies", async () => (await jobs()).every((r) => !r.verdicts || Object.keys(r.verdicts).length === 3));
    eq(await focusOf(), "input:shutterstock:", "focus after the second change");
  });

  let svgResult;
  let svgId;
  const tabsShown = () => page.locator("#tabs [role=tab]").evaluateAll((ts) => ts.map((t) => ({
    agency: t.dataset.agency, selected: t.getAttribute("aria-selected"), text: t.textContent })));
  const panelShown = () => page.locator("#panel").evaluate((p) => ({
    agency: p.dataset.agency,
    items: [...p.querySelectorAll("li.item")].map((li) => ({
      id: li.dataset.id, status: li.dataset.status, word: li.querySelector(".status-word").textContent,
      title: li.querySelector(".item-title").textContent,
      why: li.querySelector(".item-why") ? li.querySelector(".item-why").textContent : "",
      how: li.querySelector(".item-how") ? li.querySelector(".item-how").textContent : "",
      source: li.querySelector("a.source") ? li.querySelector("a.source").getAttribute("href") : null })) }));
  const words = { fix: "PERBAIKI", warn: "CEK LAGI", info: "CATATAN", ok: "AMAN" };

  await step("the SVG's detail shows one agency at a time: a tab per agency with its verdict, its findings in order", async () => {
    const rows = await jobs();
    svgId = rows.find((r) => r.name === "garis.svg").id;
    svgResult = (await api("GET", "/api/result/" + svgId)).json();
    const btn = row("garis.svg").getByRole("button", { name: "Lihat detail" });
    await btn.focus();
    await page.keyboard.press("Enter");
    await page.locator("#detail").waitFor({ state: "visible" });
    eq(await page.locator("#detail-title").textContent(), "garis.svg", "detail title");
    await page.locator("#panel li.item").first().waitFor();
    const keys = Object.keys(svgResult.agencies);
    const tabs = await tabsShown();
    eq(tabs.map((t) => t.agency), keys, "tabs");
    eq(tabs.map((t) => t.selected), keys.map((k, i) => String(i === 0)), "selected tab");
    tabs.forEach((t) => {
      const ag = svgResult.agencies[t.agency];
      assert(t.text.includes(ag.name) && t.text.includes(words[ag.verdict]), "tab text " + JSON.stringify(t.text));
    });
    let sources = 0;
    for (const key of keys) {
      await page.locator("#tab-" + key).click();
      const shown = await panelShown();
      const ag = svgResult.agencies[key];
      eq(shown.agency, key, "panel agency");
      eq(shown.items.map((i) => i.id), ag.items.map((i) => i.id), key + " finding order");
      shown.items.forEach((it, k) => {
        const want = ag.items[k];
        eq([it.status, it.word, it.title, it.why], [want.status, words[want.status], want.title, want.why], key + " finding " + want.id);
        eq(it.how, want.how ? "Cara memperbaiki: " + want.how : "", key + " advice of " + want.id);
        eq(it.source, want.source, key + " help link of " + want.id);
        if (want.source) sources++;
      });
      eq(await page.locator("#panel:visible").count(), 1, "panels shown");
    }
    assert(sources > 0, "the SVG result has no finding with a help link to check");
    await page.locator("#tab-" + keys[0]).click();
  });

  await step("keyboard only: every agency's findings are reached and scrolled with Tab, arrows, Page and Home/End", async () => {
    await page.setViewportSize({ width: 1280, height: 560 });
    await page.locator("#detail-close").focus();
    const keys = Object.keys(svgResult.agencies);
    const press = async (key) => {
      await page.keyboard.press(key);
      const f = await focusOf();
      assert(f !== "body", "the focus fell to the page after " + key);
      return f;
    };
    for (let i = 0; i < 6 && (await focusOf()) !== "button:tab-" + keys[0] + ":"; i++) await press("Tab");
    eq(await focusOf(), "button:tab-" + keys[0] + ":", "focus on the first tab");
    const scroll = () => page.locator("#panel").evaluate((p) => [p.scrollTop, p.scrollHeight - p.clientHeight]);
    for (let i = 0; i < keys.length; i++) {
      if (i > 0) eq(await press("ArrowRight"), "button:tab-" + keys[i] + ":", "tab after ArrowRight");
      eq((await panelShown()).items.map((x) => x.id), svgResult.agencies[keys[i]].items.map((x) => x.id), keys[i] + " findings by keyboard");
      eq(await press("Tab"), "div:panel:", "Tab into " + keys[i] + "'s findings");
      const [, max] = await scroll();
      assert(max > 40, "the findings of " + keys[i] + " do not need scrolling at this height; the test shows nothing");
      await press("End");
      await until(keys[i] + " scrolled to its end", async () => { const [t, m] = await scroll(); return t >= m - 2; }, 3000, 50);
      await press("Home");
      await until(keys[i] + " back at its start", async () => (await scroll())[0] === 0, 3000, 50);
      await press("PageDown");
      await until(keys[i] + " a page down", async () => (await scroll())[0] > 0, 3000, 50);
      await press("ArrowUp");
      eq(await press("Shift+Tab"), "button:tab-" + keys[i] + ":", "back to the tab");
    }
    eq(await press("Home"), "button:tab-" + keys[0] + ":", "Home in the tabs");
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  const marksOf = async () => page.locator("#overlay g.mark").evaluateAll((gs) => gs.map((g) => ({
    shape: g.dataset.shape,
    circles: [...g.querySelectorAll("circle.ink")].map((c) => [+c.getAttribute("cx"), +c.getAttribute("cy")]),
    rects: [...g.querySelectorAll("rect.ink")].map((r) => [+r.getAttribute("x"), +r.getAttribute("y"), +r.getAttribute("width"), +r.getAttribute("height")]),
    label: g.querySelector("text") ? g.querySelector("text").textContent : null })));
  const close = (a, b) => Math.abs(a - b) <= 1e-6 * Math.max(1, Math.abs(a), Math.abs(b));
  const markButton = (id) => page.locator(`#panel li[data-id="${id}"] .mark-btn`);

  await step("the artwork is drawn on the artboard in the SVG's own user units", async () => {
    const ab = svgResult.facts.artboard;
    const got = await page.locator("#overlay image.artwork").evaluate((im) => ["x", "y", "width", "height"].map((k) => +im.getAttribute(k)));
    eq(got, [ab.x, ab.y, ab.w, ab.h], "artwork place");
    const vb = (await page.locator("#overlay").getAttribute("viewBox")).split(/\s+/).map(Number);
    assert(vb[0] <= ab.x && vb[1] <= ab.y && vb[0] + vb[2] >= ab.x + ab.w && vb[1] + vb[3] >= ab.y + ab.h, "the view " + vb + " does not hold the artboard");
    const served = requests.some((r) => r.url.includes("/api/file/" + svgId));
    assert(served, "the artwork was never requested from /api/file/" + svgId);
    eq(await page.locator("#overlay g.mark").count(), 0, "marks before a finding is chosen");
  });

  await step("choosing the stray-point finding draws one mark per stray point", async () => {
    const stray = svgResult.facts.stray;
    assert(stray.length > 0, "the test drawing has no stray point in the facts");
    await markButton("stray").click();
    await until("the marks", async () => (await page.locator("#overlay g.mark").count()) > 0);
    const marks = await marksOf();
    eq(marks.length, stray.length, "stray marks drawn");
    marks.forEach((m, i) => {
      eq(m.shape, "point", "shape of stray mark " + i);
      assert(close(m.circles[0][0], stray[i].x) && close(m.circles[0][1], stray[i].y), "stray mark " + i + " at " + m.circles[0] + ", facts say " + JSON.stringify(stray[i]));
    });
    eq(await markButton("stray").getAttribute("aria-pressed"), "true", "chosen finding pressed");
    assert((await page.locator("#mark-info").textContent()).startsWith(stray.length + " tanda"), "mark count not told");
  });

  await step("screenshot of the detail view", async () => {
    await page.screenshot({ path: join(opts.out, "detail.png") });
  });

  await step("the open path's two ends are marked and joined", async () => {
    const open = svgResult.facts.open_filled;
    assert(open.length > 0, "the test drawing has no open filled path in the facts");
    await markButton("open_paths").click();
    await until("the open-path marks", async () => (await page.locator("#overlay g.mark[data-shape=ends]").count()) === open.length);
    const marks = await marksOf();
    eq(marks.length, open.length, "open-path marks drawn");
    marks.forEach((m, i) => {
      const o = open[i];
      eq(m.circles.length, 2, "ends of open path " + i);
      assert(close(m.circles[0][0], o.x) && close(m.circles[0][1], o.y) && close(m.circles[1][0], o.x2) && close(m.circles[1][1], o.y2),
             "ends " + JSON.stringify(m.circles) + " vs " + JSON.stringify(o));
    });
  });

  await step("every finding with marks draws as many marks as its facts list holds", async () => {
    const first = Object.keys(svgResult.agencies)[0];
    const withMarks = svgResult.agencies[first].items.filter((i) => i.marks && svgResult.facts[i.marks].length);
    assert(withMarks.some((i) => i.marks === "overnoded") && withMarks.some((i) => i.marks === "texts"), "the drawing lacks labelled marks");
    for (const it of withMarks) {
      const btn = markButton(it.id);
      if ((await btn.getAttribute("aria-pressed")) !== "true") await btn.click();
      const list = svgResult.facts[it.marks];
      await until(it.id + " marks", async () => (await page.locator("#marks").getAttribute("data-list")) === it.marks);
      const marks = await marksOf();
      eq(marks.length, list.length, it.marks + " marks drawn");
      list.forEach((m, i) => {
        if ("anchors" in m) eq(marks[i].label, m.anchors + " anchor", "anchor count of " + it.marks + " " + i);
        if ("text" in m && m.text) eq(marks[i].label, m.text, "text of " + it.marks + " " + i);
        if ("w" in m && !("x2" in m)) {
          const [x, y, w, h] = marks[i].rects[0];
          assert(x <= m.x + 1e-9 && y <= m.y + 1e-9 && x + w >= m.x + m.w - 1e-9 && y + h >= m.y + m.h - 1e-9,
                 it.marks + " box " + i + " " + [x, y, w, h] + " does not cover " + JSON.stringify(m));
        }
      });
    }
    // Choosing the chosen finding again hides its marks.
    const last = withMarks[withMarks.length - 1];
    await markButton(last.id).click();
    eq(await page.locator("#overlay g.mark").count(), 0, "marks after unchoosing");
  });

  const detailNames = async () => {
    const shown = await names();
    const rows = await jobs();
    return shown.filter((n) => rows.some((r) => r.name === n && r.verdicts));
  };

  await step("the next and previous file open without closing the view, by button and by arrow key", async () => {
    const order = await detailNames();
    const i = order.indexOf("garis.svg");
    assert(i > 0 && i < order.length - 1, "garis.svg has no neighbour on both sides in " + order);
    eq(await page.locator("#detail-pos").textContent(), i + 1 + " dari " + order.length, "position");
    await page.locator("#detail-next").click();
    await until("the next file", async () => (await page.locator("#detail-title").textContent()) === order[i + 1]);
    await page.locator("#panel li.item").first().waitFor();
    eq(await focusOf(), "button:detail-next:", "focus after the button");
    await page.locator("#panel").focus();
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    await until("two back", async () => (await page.locator("#detail-title").textContent()) === order[i - 1]);
    await page.keyboard.press("ArrowRight");
    await until("garis.svg again", async () => (await page.locator("#detail-title").textContent()) === "garis.svg");
    assert(await page.locator("#detail").isVisible(), "the view closed");
    eq(await focusOf(), "div:panel:", "focus stays on the findings");
    await page.locator("#panel li.item").first().waitFor();
  });

  // The view holds the artboard and every mark of the chosen list, each where the facts put it.
  const marksInView = async (name, id, list) => {
    await page.locator("#detail-close").click();
    await row(name).getByRole("button", { name: "Lihat detail" }).click();
    await markButton(id).click();
    await until(name + " marks", async () => (await page.locator("#overlay g.mark").count()) === Math.min(list.length, 300));
    return page.locator("#overlay").evaluate((svg, list) => {
      const frame = svg.getBoundingClientRect();
      const ctm = svg.getScreenCTM();
      const inside = (x, y) => x >= frame.left - 0.5 && x <= frame.right + 0.5 && y >= frame.top - 0.5 && y <= frame.bottom + 0.5;
      const out = [];
      list.forEach((m, i) => {
        const p = new DOMPoint(m.x, m.y).matrixTransform(ctm);
        if (!inside(p.x, p.y)) out.push("mark " + i + " at " + Math.round(p.x) + "," + Math.round(p.y));
      });
      const b = svg.querySelector("rect.board").getBoundingClientRect();
      if (!inside(b.left, b.top) || !inside(b.right, b.bottom)) out.push("the artboard");
      const ring = svg.querySelector("g.mark circle.ink");
      return { out, frame: [frame.width, frame.height], ring: ring ? ring.getBoundingClientRect().width / 2 : 0 };
    }, list);
  };

  await step("marks far outside the artboard are inside the view, with the artboard", async () => {
    const rows = await jobs();
    const facts = (await api("GET", "/api/result/" + rows.find((r) => r.name === "luar.svg").id)).json().facts;
    const ab = facts.artboard;
    assert(facts.stray.filter((m) => m.x < ab.x || m.y < ab.y || m.x > ab.x + ab.w || m.y > ab.y + ab.h).length >= 3, "the drawing's stray points are not outside its artboard");
    const got = await marksInView("luar.svg", "stray", facts.stray);
    eq(got.out, [], "outside the view");
    assert(got.frame[0] > 200 && got.frame[1] > 100, "the view is drawn too small: " + got.frame);
  });

  await step("outlines and labels have the same size on screen whatever the drawing's scale or size; overlapping labels give way", async () => {
    const sizes = [];
    for (const [name, width] of [["kecil.svg", 1280], ["besar.svg", 1280], ["kecil.svg", 960]]) {
      await page.setViewportSize({ width, height: 800 });
      const id = (await jobs()).find((r) => r.name === name).id;
      const facts = (await api("GET", "/api/result/" + id)).json().facts;
      eq(facts.texts.map((t) => t.text), ["Satu", "Dua", "Tiga"], name + " texts");
      const got = await marksInView(name, "text", facts.texts);
      eq(got.out, [], name + " marks outside the view");
      const labels = await page.locator("#overlay text.label").evaluateAll((ts) => ts.map((t) => {
        const r = t.getBoundingClientRect();
        return { text: t.textContent, shown: t.getClientRects().length > 0 && getComputedStyle(t).display !== "none", box: [r.left, r.top, r.right, r.bottom] };
      }));
      const shown = labels.filter((l) => l.shown);
      for (const a of shown) {
        for (const b of shown) {
          if (a === b) continue;
          assert(!(a.box[0] < b.box[2] && b.box[0] < a.box[2] && a.box[1] < b.box[3] && b.box[1] < a.box[3]), name + ": labels " + a.text + " and " + b.text + " overlap");
        }
      }
      eq(shown.length, 2, name + " labels shown (of three, two on one spot)");
      assert((await page.locator("#mark-info").textContent()).includes("1 label disembunyikan"), name + ": the hidden label is not told");
      sizes.push({ name, width, frame: got.frame[0], ring: got.ring, height: shown[0].box[3] - shown[0].box[1] });
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    assert(sizes[2].frame < 0.85 * sizes[0].frame, "the narrower window did not draw the view smaller: " + JSON.stringify(sizes));
    const [a] = sizes;
    assert(a.height >= 9 && a.height <= 24, "label height " + a.height + " px is not a readable fixed size");
    for (const b of sizes.slice(1)) {
      assert(Math.abs(a.height - b.height) <= 1 && Math.abs(a.ring - b.ring) <= 1, "sizes on screen differ: " + JSON.stringify(sizes));
    }
  });

  await step("a marks list stopped at 300 is told as 300 or more; the finding's title stays as it is", async () => {
    const id = (await jobs()).find((r) => r.name === "banyak.svg").id;
    const res = (await api("GET", "/api/result/" + id)).json();
    eq(res.facts.stray.length, 300, "stray marks of the facts");
    await marksInView("banyak.svg", "stray", res.facts.stray);
    const info = await page.locator("#mark-info").textContent();
    assert(info.startsWith("300 atau lebih tanda"), "caption " + JSON.stringify(info));
    const first = Object.keys(res.agencies)[0];
    eq(await page.locator('#panel li[data-id="stray"] .item-title').textContent(),
       res.agencies[first].items.find((i) => i.id === "stray").title, "finding title");
  });

  await step("at phone width the detail fits, and marking brings the artwork into view", async () => {
    await page.locator("#detail-close").click();
    await page.setViewportSize({ width: 390, height: 740 });
    await row("garis.svg").getByRole("button", { name: "Lihat detail" }).click();
    await page.locator("#panel .mark-btn").first().waitFor();
    const wide = await page.evaluate(() => {
      const d = document.querySelector(".detail");
      const o = document.getElementById("overlay");
      return [d.scrollWidth - d.clientWidth, o.getBoundingClientRect().right - window.innerWidth];
    });
    assert(wide[0] <= 1 && wide[1] <= 1, "the detail overflows a 390 px window by " + wide);
    const btn = page.locator("#panel .mark-btn").last();
    await btn.scrollIntoViewIfNeeded();
    const away = await page.locator("#overlay").evaluate((o) => o.getBoundingClientRect().bottom);
    assert(away < 0, "the artwork was in view before marking; the test shows nothing (bottom " + away + ")");
    await btn.focus();
    await page.keyboard.press("Enter");
    await until("the artwork in view", async () => page.locator("#overlay").evaluate((o) => {
      const r = o.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight && document.querySelectorAll("#overlay g.mark").length > 0;
    }), 3000, 50);
    await page.screenshot({ path: join(opts.out, "phone-detail.png") });
  });

  await step("Escape closes the detail and gives the focus back to its row's button", async () => {
    await page.keyboard.press("Escape");
    await page.locator("#detail").waitFor({ state: "hidden" });
    const focus = await page.evaluate(() => [document.activeElement.dataset.action, document.activeElement.closest("li") && document.activeElement.closest("li").dataset.jobId]);
    eq(focus, ["detail", svgId], "focus after closing");
  });

  await step("the list fits a narrow window", async () => {
    const over = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert(over <= 0, "the page is " + over + " px wider than a 390 px window");
    await page.locator("#summary").scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(opts.out, "phone-list.png") });
    await page.setViewportSize({ width: 1280, height: 800 });
    const over2 = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert(over2 <= 0, "the page is " + over2 + " px wider than 1280 px");
  });

  await step("an EPS detail shows a placeholder instead of the artwork", async () => {
    await row("poster.eps").getByRole("button", { name: "Lihat detail" }).click();
    await page.locator('#art-frame .placeholder[data-kind="eps"]').waitFor();
    eq(await page.locator("#art-frame img, #art-frame svg").count(), 0, "images in an EPS detail");
    await page.locator("#detail-close").click();
    await page.locator("#detail").waitFor({ state: "hidden" });
  });

  await step("raster details show the uploaded image itself", async () => {
    for (const [name, w, h] of [["Foto.JPG", 640, 480], ["gambar.png", 300, 200]]) {
      await row(name).getByRole("button", { name: "Lihat detail" }).click();
      const img = page.locator("#art-frame img");
      await img.waitFor();
      const size = await until(name + " decoded", async () => img.evaluate((i) => i.complete && i.naturalWidth ? [i.naturalWidth, i.naturalHeight] : null));
      eq(size, [w, h], name + " size in the browser");
      await page.keyboard.press("Escape");
      await page.locator("#detail").waitFor({ state: "hidden" });
    }
  });

  const choose = async (keys) => {
    for (const input of await page.locator("#agencies input").all()) {
      const want = keys.includes(await input.getAttribute("value"));
      if ((await input.isChecked()) !== want) {
        const reply = page.waitForResponse((r) => pathOf(r.url()) === "/api/agencies");
        await input.click();
        await reply;
      }
    }
    await until("rows with " + keys.join("+"), async () => {
      const rows = await jobs();
      const ok = rows.every((r) => !r.verdicts || JSON.stringify(Object.keys(r.verdicts)) === JSON.stringify(keys));
      const shown = await page.locator("#jobs > li[data-job-id] .chips").evaluateAll((cs) => cs.map((c) => [...c.children].map((x) => x.dataset.agency).join("+")));
      return ok && shown.every((s) => s === keys.join("+"));
    });
  };

  await step("choosing only Freepik shows only its chips and summary row, and is saved", async () => {
    await choose(["freepik"]);
    await checkRows(["freepik"]);
    eq((await api("GET", "/api/state")).json().agencies, ["freepik"], "state agencies");
    await until("the summary", async () => JSON.stringify(await summaryShown()) === JSON.stringify(await summaryWanted()));
    eq((await summaryShown()).map((r) => r[0]), ["freepik"], "summary rows");
  });

  await step("with only Freepik, the filter shows only the files that need work", async () => {
    const rows = await jobs();
    const work = rows.filter((r) => r.status === "failed" || (r.verdicts && Object.values(r.verdicts).some((c) => c.verdict !== "ok"))).map((r) => r.name);
    const refused = await page.locator('#jobs > li[data-status="upload-error"] .job-name').allTextContents();
    const all = await names();
    const want = all.filter((n) => work.includes(n) || refused.includes(n));
    assert(want.length < all.length, "every file needs work; the filter would hide nothing");
    eq(await page.locator("#filter-text").textContent(), "Hanya yang perlu dikerjakan (" + want.length + ")", "filter label");
    await page.locator("#filter-work").check();
    eq(await names(), want, "rows with the filter on");
    await page.locator("#filter-work").uncheck();
    eq(await names(), all, "rows with the filter off");
  });

  await step("an earlier notice has gone by itself", async () => {
    const wait = firstNoticeAt + 16000 - Date.now();
    if (wait > 0) await sleep(wait);
    const texts = await noticeTexts();
    assert(!texts.some((t) => t.includes("catatan.txt")), "the first notice is still there: " + JSON.stringify(texts));
  });

  await step("the last chosen agency cannot be unticked; two notices at once both show", async () => {
    const before = requests.length;
    await page.locator('#agencies input[value="freepik"]').click();
    assert(await page.locator('#agencies input[value="freepik"]').isChecked(), "Freepik was unticked");
    await page.setInputFiles("#file-input", [{ name: "lagi.txt", mimeType: "text/plain", buffer: Buffer.from("x") }]);
    await sleep(300);
    eq(requests.slice(before).filter((r) => pathOf(r.url) === "/api/agencies" || pathOf(r.url) === "/api/upload").length, 0, "agency posts and uploads");
    const texts = await noticeTexts();
    assert(texts.some((t) => t.includes("agensi")) && texts.some((t) => t.includes("lagi.txt")), "not both notices shown: " + JSON.stringify(texts));
    const boxes = await page.locator("#notices .notice").evaluateAll((ns) => ns.map((n) => n.getBoundingClientRect()).map((r) => [r.top, r.bottom]));
    for (let i = 1; i < boxes.length; i++) assert(boxes[i][0] >= boxes[i - 1][1] - 0.5, "notices cover each other: " + JSON.stringify(boxes));
  });

  await step("Adobe Stock alone drops the preview role; Adobe Stock with Freepik come in agency order", async () => {
    await choose(["adobe"]);
    await checkRows(["adobe"]);
    eq(await page.locator(".chip-role").count(), 0, "preview roles without Freepik");
    await choose(["adobe", "freepik"]);
    await checkRows(["adobe", "freepik"]);
    eq(await row("poster.jpg").locator('.chip[data-agency="freepik"] .chip-role').textContent(), "pratinjau untuk poster.eps", "role again");
  });

  await step("the downloaded CSV equals /api/report.csv", async () => {
    const wait = page.waitForEvent("download");
    await page.locator("#csv").click();
    const dl = await wait;
    eq(dl.suggestedFilename(), "laporan-tavrelCek.csv", "file name");
    const got = readFileSync(await dl.path());
    const want = (await api("GET", "/api/report.csv")).bytes;
    assert(got.subarray(0, 3).equals(Buffer.from([0xef, 0xbb, 0xbf])), "the CSV has no byte-order mark");
    assert(got.equals(want), "the downloaded CSV differs from /api/report.csv");
    const rows = parseCsv(got.subarray(3).toString("utf8"));
    eq(rows[0], ["file", "agensi", "hasil", "status", "pemeriksaan", "alasan", "cara memperbaiki"], "CSV header");
    eq([...new Set(rows.slice(1).map((r) => r[1]))], ["Adobe Stock", "Freepik"], "agencies in the CSV");
    assert(rows.some((r) => r[0] === "garis.svg"), "the SVG has no CSV row");
  });

  const forgets = (id, from) => requests.filter((r) => r.at >= from && (pathOf(r.url) === "/api/forget/" + id || pathOf(r.url) === "/api/clear"));
  let undoneAt;
  let fotoId;
  await step("Lupakan hides the row at once, puts the focus on the next row, and can be undone", async () => {
    fotoId = (await jobs()).find((r) => r.name === "Foto.JPG").id;
    const before = await names();
    const at = before.indexOf("Foto.JPG");
    const from = Date.now();
    await row("Foto.JPG").getByRole("button", { name: /^Lupakan/ }).focus();
    await page.keyboard.press("Enter");
    await until("the row to go", async () => (await row("Foto.JPG").count()) === 0);
    eq(await focusOf(), "button:forget:" + before[at + 1], "focus after Lupakan");
    const undo = page.locator('#notices .notice[data-key="undo"]');
    assert((await undo.locator(".notice-text").textContent()).includes("Foto.JPG"), "the notice does not name the file");
    eq(forgets(fotoId, from).length, 0, "forget requests before the undo time is up");
    await undo.getByRole("button", { name: "Urungkan" }).click();
    undoneAt = Date.now();
    await until("the row back", async () => (await row("Foto.JPG").count()) === 1);
    eq(await names(), before, "rows after the undo");
    eq(await focusOf(), "button:forget:Foto.JPG", "focus after the undo");
    eq(await page.locator('#notices .notice[data-key="undo"]').count(), 0, "undo notice after the undo");
  });

  await step("Lupakan on the last row puts the focus on the row before it", async () => {
    const before = await names();
    const name = before[before.length - 1];
    await row(name).locator('[data-action="forget"]').focus();
    await page.keyboard.press("Enter");
    await until("the last row to go", async () => (await row(name).count()) === 0);
    const f = await focusOf();
    assert(f.endsWith(":" + before[before.length - 2]) && f.startsWith("button:"), "focus after the last Lupakan: " + f);
    await page.locator('#notices .notice[data-key="undo"]').getByRole("button", { name: "Urungkan" }).click();
    await until("the last row back", async () => (await row(name).count()) === 1);
  });

  await step("a reload keeps the order and shows uploads without a file-manager button; a removal in its undo time is done after it", async () => {
    eq(await page.locator('#jobs [data-action="reveal"]').count(), 0, "reveal buttons on uploads");
    const gone = "cepat-2.png";
    const goneId = (await jobs()).find((r) => r.name === gone).id;
    const before = (await names()).filter((n) => !["kosong.png", "penuh.png", gone].includes(n));
    const logFrom = opts.mock ? (await mockLog()).requests.length : 0;
    await row(gone).getByRole("button", { name: /^Lupakan/ }).click();
    await page.reload();
    await until("the rows", async () => JSON.stringify(await names()) === JSON.stringify(before));
    await until("the removal on the server", async () => !(await jobs()).some((r) => r.id === goneId), 5000);
    eq(await page.locator('#jobs [data-action="reveal"]').count(), 0, "reveal buttons on uploads after the reload");
    if (opts.mock) {
      // The reloaded page sends it, after the old page's goodbye, so the goodbye cannot outlast it.
      const log = (await mockLog()).requests.slice(logFrom).map((x) => x.method + " " + x.path);
      const bye = log.indexOf("POST /api/bye");
      const forget = log.indexOf("POST /api/forget/" + goneId);
      assert(bye >= 0 && forget > bye, "the goodbye and the removal came as " + JSON.stringify(log));
    }
  });

  if (opts.mock) {
    await step("a picked folder's files, and only they, can be shown in the file manager, with the real outcome", async () => {
      await page.locator("#pick-folder").click();
      await until("the count", async () => (await noticeTexts()).some((t) => /^2 file dari folder/.test(t)));
      await until("folder results", finishedAll, 30000, 200);
      await until("two reveal buttons", async () => (await page.locator('#jobs [data-action="reveal"]').count()) === 2);
      const rows = await jobs();
      const svg = rows.find((r) => r.name === "dari-folder.svg").id;
      await row("dari-folder.svg").getByRole("button", { name: "Tampilkan di folder" }).click();
      await until("the reveal", async () => (await mockLog()).reveals.includes(svg));
      await until("the outcome", async () => (await noticeTexts()).includes("dari-folder.svg ditampilkan di pengelola file."));
      await row("sampul.eps").getByRole("button", { name: "Tampilkan di folder" }).click();
      await until("the failure", async () => (await noticeTexts()).includes("Pengelola file tidak bisa dibuka untuk sampul.eps."));
      assert(!(await page.locator("#banner").isVisible()), "a failed reveal was taken for a stopped program");
    });

    await step("after a reload, and in another tab, the picked files keep their button and the uploads stay without", async () => {
      await page.reload();
      await until("the buttons", async () => (await page.locator('#jobs [data-action="reveal"]').count()) === 2);
      const other = await context.newPage();
      watch(other);
      await other.goto(addr.url);
      await until("the other tab's buttons", async () => (await other.locator('#jobs [data-action="reveal"]').count()) === 2);
      const withButton = await other.locator('#jobs > li:has([data-action="reveal"]) .job-name').allTextContents();
      eq(withButton, ["dari-folder.svg", "sampul.eps"], "files with the button");
      await other.close();
    });
  } else {
    await step("the folder picker without a display picks nothing and says so", async () => {
      await page.locator("#pick-folder").click();
      await until("the answer", async () => (await noticeTexts()).includes("Tidak ada folder yang dipilih."), 30000);
      eq(await page.locator("#pick-folder").getAttribute("aria-disabled"), null, "the button stays disabled");
    });
  }

  await step("an undone removal never reaches the program; closing its notice removes at once", async () => {
    const wait = undoneAt + 7000 - Date.now();
    if (wait > 0) await sleep(wait);
    eq(forgets(fotoId, undoneAt).length, 0, "forget requests after the undo");
    assert((await jobs()).some((r) => r.id === fotoId), "Foto.JPG left the program although undone");
    const from = Date.now();
    await row("Foto.JPG").getByRole("button", { name: /^Lupakan/ }).click();
    await page.locator('#notices .notice[data-key="undo"]').getByRole("button", { name: "Tutup" }).click();
    await until("the forget", async () => !(await jobs()).some((r) => r.id === fotoId), 3000);
    assert(Date.now() - from < 3000, "the forget waited for the undo time");
    eq(await row("Foto.JPG").count(), 0, "the row");
  });

  await step("clearing can be undone, and else removes every finished file", async () => {
    const before = await names();
    await page.locator("#clear").click();
    await until("an empty list", async () => (await page.locator("#jobs > li").count()) === 0);
    assert(await page.locator("#empty").isVisible(), "no empty-list text");
    eq(await focusOf(), "button:clear:", "focus after clearing");
    await page.locator('#notices .notice[data-key="undo"]').getByRole("button", { name: "Urungkan" }).click();
    await until("the rows back", async () => JSON.stringify(await names()) === JSON.stringify(before));
    await page.locator("#clear").click();
    await until("nothing on the server", async () => (await jobs()).length === 0, 12000, 200);
    eq(await page.locator("#jobs > li").count(), 0, "rows");
    assert(!(await page.locator("#summary").isVisible()), "the summary of an empty list");
  });

  await step("nothing was loaded from outside, and no script or policy error occurred", async () => {
    eq(foreign, [], "requests outside the page's origin");
    eq(problems, [], "console and page errors");
  });

  await step("a wrong session key is refused with the server's words and nothing is polled", async () => {
    const other = await context.newPage();
    watchRequests(other);
    const from = Date.now();
    await other.goto(addr.origin + "/?k=salah" + "x".repeat(27));
    await until("the banner", async () => (await other.locator("#banner").isVisible()) &&
      (await other.locator("#banner").textContent()) === "Sesi tidak dikenal. Buka tavrelCek dari ikonnya.");
    await sleep(1500);
    const polls = requests.filter((r) => r.at >= from && r.page === other && pathOf(r.url) === "/api/jobs");
    assert(polls.length <= 1, "the refused page polled " + polls.length + " times");
    await other.close();
  });

  await step("keep-alive: open tabs, hidden or not, make a request at least every minute; a tab's goodbye does not end another's session", async () => {
    // A fake clock runs five minutes in steps of 5 s; the requests each tab makes are counted per step.
    const ctx = await browser.newContext({ viewport: { width: 1000, height: 700 } });
    await ctx.clock.install();
    const tabs = [await ctx.newPage(), await ctx.newPage()];
    const seen = [[], []];
    let now = 0;
    for (const [i, p] of tabs.entries()) {
      // The stand-in logs this header, so its log tells the tabs apart.
      await p.setExtraHTTPHeaders({ "X-Test-Tab": String(i) });
      p.on("request", (r) => { if (pathOf(r.url()).startsWith("/api/")) seen[i].push({ at: now, path: pathOf(r.url()), method: r.method() }); });
      await p.goto(addr.url);
      await until("the tab's state and list", async () => (await p.locator("#meta").textContent()).startsWith("Versi") &&
        seen[i].some((x) => x.path === "/api/jobs"));
    }
    // The first tab is in the background.
    await tabs[0].evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await ctx.clock.pauseAt(Date.now() + 1000);
    const run = async (ms, step = 5000) => {
      for (let t = 0; t < ms; t += step) {
        now += step;
        await ctx.clock.runFor(step);
        await sleep(25);
      }
    };
    const gaps = (list, from) => {
      const at = [from, ...list.filter((x) => x.at > from).map((x) => x.at), now];
      return Math.max(...at.slice(1).map((t, i) => t - at[i]));
    };
    const start = now;
    await run(300000);
    const hidden = seen[0].filter((x) => x.at > start).length;
    const shown = seen[1].filter((x) => x.at > start).length;
    assert(gaps(seen[0], start) <= 60000, "the background tab was silent for " + gaps(seen[0], start) / 1000 + " s");
    assert(gaps(seen[1], start) <= 60000, "the open tab was silent for " + gaps(seen[1], start) / 1000 + " s");
    assert(hidden >= 5 && hidden < shown, "requests in five minutes: background " + hidden + ", foreground " + shown);
    // The second tab is closed and says goodbye just after the first one's own poll; the first
    // answers long before its next poll is due, and goes on.
    for (let i = 0; i < 6 && !seen[0].some((x) => x.at === now); i++) await run(5000);
    assert(seen[0].some((x) => x.at === now), "no poll of the background tab to start from");
    const logFrom = opts.mock ? (await mockLog()).requests.length : 0;
    await tabs[1].close({ runBeforeUnload: true });
    const closedAt = now;
    await until("a request of the remaining tab", async () => {
      await run(500, 500);
      return seen[0].some((x) => x.at > closedAt);
    }, 8000, 0);
    assert(now - closedAt <= 8000, "the remaining tab spoke " + (now - closedAt) / 1000 + " s after the goodbye");
    if (opts.mock) {
      const log = (await mockLog()).requests.slice(logFrom);
      const bye = log.findIndex((x) => x.path === "/api/bye" && x.tab === "1");
      assert(bye >= 0, "the closed tab said no goodbye: " + JSON.stringify(log));
      assert(log.slice(bye + 1).some((x) => x.tab === "0"), "no request of the open tab after the goodbye: " + JSON.stringify(log));
    }
    const after = now;
    await run(120000);
    assert(gaps(seen[0], after) <= 60000, "after the goodbye the remaining tab was silent for " + gaps(seen[0], after) / 1000 + " s");
    assert(srv.child.exitCode === null, "the server stopped under the remaining tab");
    await ctx.close();
  });

  await step("when the program stops, every open page says so at once and keeps its list", async () => {
    const other = await context.newPage();
    watch(other);
    await other.goto(addr.url);
    const rowsBefore = await page.locator("#jobs > li").count();
    await page.setInputFiles("#file-input", [{ name: "akhir.png", mimeType: "image/png", buffer: png }]);
    await until("the file checked", finishedAll, 30000, 200);
    await until("the other tab's row", async () => (await rowIn(other, "akhir.png").count()) === 1);
    eq((await api("POST", "/api/quit")).status, 200, "quit status");
    const ended = await Promise.race([srv.exited, sleep(15000).then(() => null)]);
    assert(ended, "the server still runs 15 s after /api/quit");
    eq(ended.code, 0, "exit status");
    const from = Date.now();
    for (const p of [page, other]) {
      await until("the banner", async () => (await p.locator("#banner").isVisible()) &&
        (await p.locator("#banner").textContent()).startsWith("tavrelCek sudah berhenti"), 6000, 100);
    }
    assert(Date.now() - from < 6000, "the pages told it late");
    eq(await page.locator("#jobs > li").count(), rowsBefore + 1, "rows kept");
    eq(await rowIn(other, "akhir.png").count(), 1, "the other tab's row kept");
    await other.close();
  });

  await step("the agency choice survives a restart", async () => {
    srv = startServer(opts, home);
    state.servers.push(srv);
    addr = await srv.address;
    await page.goto(addr.url);
    await until("the choice", async () => {
      const ticked = await page.locator("#agencies input").evaluateAll((els) => els.filter((e) => e.checked).map((e) => e.value));
      return JSON.stringify(ticked) === JSON.stringify(["adobe", "freepik"]);
    });
  });

  await step("Keluar asks first while a file is unfinished, then ends the program, and the page says it has ended", async () => {
    let release;
    const held = new Promise((r) => (release = r));
    await page.route("**/api/upload**", async (route) => { await held; await route.continue().catch(() => {}); });
    await page.setInputFiles("#file-input", [{ name: "tertunda.png", mimeType: "image/png", buffer: png }]);
    await until("the upload under way", async () => (await row("tertunda.png").getAttribute("data-status")) === "upload-sending");
    await page.locator("#quit").click();
    const ask = page.locator('#notices .notice[data-key="quit"]');
    await ask.waitFor();
    assert((await ask.textContent()).includes("1 file"), "the question does not count the unfinished file");
    eq(await focusOf(), "button:Keluar sekarang:", "focus on the answer");
    assert(srv.child.exitCode === null, "the program ended before the answer");
    await ask.getByRole("button", { name: "Keluar sekarang" }).click();
    const ended = await Promise.race([srv.exited, sleep(15000).then(() => null)]);
    assert(ended, "the server still runs 15 s after Keluar");
    eq(ended.code, 0, "exit status");
    await until("the banner", async () => (await page.locator("#banner").textContent()).startsWith("tavrelCek sudah ditutup"), 5000);
    release();
    await sleep(500);
    assert((await page.locator("#banner").textContent()).startsWith("tavrelCek sudah ditutup"), "the end was taken for a failure");
    await page.unroute("**/api/upload**");
  });

  await step("a closed tab says goodbye; the program stays for the tab still open and ends when that one closes", async () => {
    srv = startServer(opts, home);
    state.servers.push(srv);
    addr = await srv.address;
    await page.goto(addr.url);
    await until("the page", async () => (await page.locator("#meta").textContent()).startsWith("Versi"));
    const other = await context.newPage();
    await other.goto(addr.url);
    await until("the other page", async () => (await other.locator("#meta").textContent()).startsWith("Versi"));
    await other.close({ runBeforeUnload: true });
    // After a goodbye the program waits its grace time (20 s; the stand-in 4 s here) and looks every 5 s.
    // (Not 6 s: then the open tab's second answer to the goodbye would cross this tab's own.)
    await sleep(opts.mock ? 7500 : 27000);
    assert(srv.child.exitCode === null, "the program ended under the tab still open");
    await page.close({ runBeforeUnload: true });
    const ended = await Promise.race([srv.exited, sleep(45000).then(() => null)]);
    assert(ended, "the server still runs 45 s after the last goodbye");
    eq(ended.code, 0, "exit status");
  });
}

main().then((code) => process.exit(code), (e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exit(1);
});
