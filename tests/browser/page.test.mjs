#!/usr/bin/env node
// The page of browser mode in a real Chromium, driven by playwright-core.
//
//   node page.test.mjs --binary PATH/tavrelCek [--out DIR]   against the program's browser mode
//   node page.test.mjs --mock [--out DIR]                     against mock-server.mjs
//
// The program (or the mock) runs in a fresh temporary HOME without a display, so the folder picker
// cannot open. Chromium is the one named by $CHROMIUM or found on PATH; no browser is downloaded.
// Every step is named; the first failing step ends the run, is printed with its reason and leaves
// failure.png in the output folder beside list.png and detail.png.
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
  if (opts.mock) Object.assign(env, { MOCK_BYE_GRACE: "2", MOCK_FOLDER: "1" });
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
    try {
      await fn();
      state.passed++;
      console.log("ok " + stepNames.length + " - " + name);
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
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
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
      requests.push({ method: r.method(), url: u, at: Date.now() });
      if (!u.startsWith(addr.origin + "/") && !u.startsWith("data:") && !u.startsWith("blob:")) foreign.push(u);
    });
  };
  watch(page);
  const pathOf = (u) => new URL(u).pathname;
  const row = (name) => page.locator("#jobs > li").filter({ has: page.locator(".job-name", { hasText: new RegExp("^" + name.replace(/\./g, "\\.") + "$") }) });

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

  await step("unsupported files are named in a message and not uploaded", async () => {
    const before = requests.length;
    await page.setInputFiles("#file-input", [
      { name: "catatan.txt", mimeType: "text/plain", buffer: Buffer.from("halo") },
      { name: "animasi.GIF", mimeType: "image/gif", buffer: Buffer.from("GIF89a") },
      { name: "tanpa-akhiran", mimeType: "application/octet-stream", buffer: Buffer.from("x") },
    ]);
    const text = await until("the message", async () => !(await page.locator("#notice").isHidden()) && page.locator("#notice-text").textContent());
    for (const n of ["catatan.txt", "animasi.GIF", "tanpa-akhiran"]) assert(text.includes(n), n + " is not named in " + JSON.stringify(text));
    await sleep(300);
    const uploads = requests.slice(before).filter((r) => pathOf(r.url) === "/api/upload");
    eq(uploads.length, 0, "uploads of unsupported files");
    eq(await page.locator("#jobs > li").count(), 0, "rows");
  });

  // Record what the list went through while the checks ran.
  await page.evaluate(() => {
    window.__seen = { overall: false, states: [] };
    const note = () => {
      const o = document.getElementById("overall");
      if (!o.hidden) window.__seen.overall = true;
      for (const li of document.querySelectorAll("#jobs > li")) {
        if (!window.__seen.states.includes(li.dataset.status)) window.__seen.states.push(li.dataset.status);
      }
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });

  const jpeg = fx.gradientJpeg(640, 480);
  const png = fx.makePng(300, 200, (x, y) => [x % 256, y % 256, (x * y) % 256]);
  await step("files picked with the file dialog are uploaded, whatever the case of their suffix", async () => {
    // The button opens the dialog of the hidden input; Playwright answers it.
    const chooser = page.waitForEvent("filechooser");
    await page.locator("#pick-files").click();
    const fc = await chooser;
    await fc.setFiles([
      { name: "Foto.JPG", mimeType: "image/jpeg", buffer: jpeg },
      { name: "gambar.png", mimeType: "image/png", buffer: png },
      { name: "garis.svg", mimeType: "image/svg+xml", buffer: Buffer.from(fx.STRAY_SVG) },
      { name: "kosong.png", mimeType: "image/png", buffer: Buffer.alloc(0) },
    ]);
    await until("four rows", async () => (await page.locator("#jobs > li").count()) === 4);
  });

  await step("dropped files are uploaded: an EPS with its same-named JPEG", async () => {
    const files = [
      { name: "poster.eps", type: "application/postscript", b64: Buffer.from(fx.POSTER_EPS).toString("base64") },
      { name: "poster.jpg", type: "image/jpeg", b64: fx.gradientJpeg(1200, 900).toString("base64") },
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
    await until("six rows", async () => (await page.locator("#jobs > li").count()) === 6);
  });

  await step("an empty file shows the server's refusal in its row", async () => {
    const r = row("kosong.png");
    await until("the refusal", async () => (await r.getAttribute("data-status")) === "upload-error");
    const msg = await r.locator(".job-message").textContent();
    assert(msg.includes("kosong.png"), "refusal without the file name: " + msg);
  });

  const finishedAll = async () => {
    const statuses = await page.locator("#jobs > li").evaluateAll((els) => els.map((e) => e.dataset.status));
    const rows = await jobs();
    const settled = rows.every((r) => r.status === "failed" || (r.status === "done" && r.verdicts));
    return settled && statuses.every((s) => s === "done" || s === "failed" || s === "upload-error") &&
           (await page.locator("#overall").isHidden());
  };

  await step("every file gets its result; the overall progress showed while checks ran", async () => {
    await until("all results", finishedAll, 90000, 200);
    const seen = await page.evaluate(() => window.__seen);
    assert(seen.overall, "the overall progress bar never showed");
    assert(seen.states.some((s) => ["queued", "running", "upload-sending", "upload-sent", "upload-waiting"].includes(s)),
           "no row was ever shown before its result: " + seen.states.join(", "));
  });

  const checkRows = async (expectAgencies) => {
    const rows = await jobs();
    eq(await page.locator("#jobs > li[data-job-id]").count(), rows.length, "rows with a job");
    for (const r of rows) {
      const li = page.locator(`#jobs > li[data-job-id="${r.id}"]`);
      eq(await li.locator(".job-name").textContent(), r.name, "name of " + r.id);
      eq(await li.getAttribute("data-status"), r.status, "status of " + r.name);
      if (r.status === "failed") assert((await li.locator(".job-message").textContent()) === r.message, "message of " + r.name);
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

  await step("rows show the state, summary and one verdict chip per agency of /api/jobs", async () => {
    const rows = await checkRows(st.agencies);
    const preview = rows.find((r) => r.name === "poster.jpg");
    eq(preview.verdicts.freepik && preview.verdicts.freepik.role, "pratinjau untuk poster.eps", "preview role of poster.jpg");
    eq(await row("poster.jpg").locator('.chip[data-agency="freepik"] .chip-role').textContent(), "pratinjau untuk poster.eps", "role shown");
  });

  await step("polling of /api/jobs stops once nothing is pending", async () => {
    await sleep(800);
    const from = Date.now();
    await sleep(2500);
    const polls = requests.filter((r) => r.at >= from && pathOf(r.url) === "/api/jobs");
    eq(polls.length, 0, "job list requests while idle");
  });

  await step("a large upload shows its progress", async () => {
    const cdp = await context.newCDPSession(page);
    await cdp.send("Network.enable");
    await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 3 * 1048576 });
    await page.setInputFiles("#file-input", [{ name: "besar.png", mimeType: "image/png", buffer: fx.makeNoisePng(1800, 1800) }]);
    const r = row("besar.png");
    const seen = [];
    await until("a progress between 1 and 99 percent", async () => {
      const t = await r.locator(".state").textContent();
      seen.push(t);
      const m = /^Mengunggah (\d+)%$/.exec(t);
      return m && +m[1] > 0 && +m[1] < 100 && (await r.locator("progress").getAttribute("value")) === m[1];
    }, 30000, 50);
    await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    await until("the large file's result", finishedAll, 90000, 200);
    await cdp.detach();
  });

  await step("screenshot of the list", async () => {
    await page.screenshot({ path: join(opts.out, "list.png"), fullPage: true });
  });

  await step("contrast of texts on chips, states, buttons and body is readable", async () => {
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
      for (const el of document.querySelectorAll(".chip, .chip *, .state, button, .button, .job-summary, .job-message, .meta, .hint, .job-name, .notice-text p")) {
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

  await step("keyboard: Tab goes through the agency choice to the buttons and shows where the focus is", async () => {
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
    eq(path, [...Object.keys(st.all_agencies), "pick-files"], "focus order");
  });

  let svgResult;
  let svgId;
  await step("the SVG's detail lists each agency's findings in the result's order", async () => {
    const rows = await jobs();
    svgId = rows.find((r) => r.name === "garis.svg").id;
    svgResult = (await api("GET", "/api/result/" + svgId)).json();
    const btn = row("garis.svg").getByRole("button", { name: "Lihat detail" });
    await btn.focus();
    await page.keyboard.press("Enter");
    await page.locator("#detail").waitFor({ state: "visible" });
    eq(await page.locator("#detail-title").textContent(), "garis.svg", "detail title");
    await page.locator("#findings section.agency").first().waitFor();
    const shown = await page.locator("#findings section.agency").evaluateAll((secs) => secs.map((s) => ({
      agency: s.dataset.agency, name: s.querySelector("h3").textContent,
      items: [...s.querySelectorAll("li.item")].map((li) => ({
        id: li.dataset.id, status: li.dataset.status, word: li.querySelector(".status-word").textContent,
        title: li.querySelector(".item-title").textContent,
        why: li.querySelector(".item-why") ? li.querySelector(".item-why").textContent : "",
        how: li.querySelector(".item-how") ? li.querySelector(".item-how").textContent : "",
        source: li.querySelector("a.source") ? li.querySelector("a.source").getAttribute("href") : null })) })));
    const words = { fix: "PERBAIKI", warn: "CEK LAGI", info: "CATATAN", ok: "AMAN" };
    eq(shown.map((s) => s.agency), Object.keys(svgResult.agencies), "agency sections");
    let sources = 0;
    for (const s of shown) {
      const ag = svgResult.agencies[s.agency];
      eq(s.name, ag.name, "section name");
      eq(s.items.map((i) => i.id), ag.items.map((i) => i.id), s.agency + " finding order");
      s.items.forEach((it, k) => {
        const want = ag.items[k];
        eq([it.status, it.word, it.title, it.why], [want.status, words[want.status], want.title, want.why], s.agency + " finding " + want.id);
        eq(it.how, want.how ? "Cara memperbaiki: " + want.how : "", s.agency + " advice of " + want.id);
        eq(it.source, want.source, s.agency + " help link of " + want.id);
        if (want.source) sources++;
      });
    }
    assert(sources > 0, "the SVG result has no finding with a help link to check");
  });

  const marksOf = async () => page.locator("#overlay g.mark").evaluateAll((gs) => gs.map((g) => ({
    shape: g.dataset.shape,
    circles: [...g.querySelectorAll("circle.ink")].map((c) => [+c.getAttribute("cx"), +c.getAttribute("cy")]),
    rects: [...g.querySelectorAll("rect.ink")].map((r) => [+r.getAttribute("x"), +r.getAttribute("y"), +r.getAttribute("width"), +r.getAttribute("height")]),
    label: g.querySelector("text") ? g.querySelector("text").textContent : null })));
  const close = (a, b) => Math.abs(a - b) <= 1e-6 * Math.max(1, Math.abs(a), Math.abs(b));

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
    const first = Object.keys(svgResult.agencies)[0];
    await page.locator(`#findings section[data-agency="${first}"] li[data-id="stray"] .mark-btn`).click();
    await until("the marks", async () => (await page.locator("#overlay g.mark").count()) > 0);
    const marks = await marksOf();
    eq(marks.length, stray.length, "stray marks drawn");
    marks.forEach((m, i) => {
      eq(m.shape, "point", "shape of stray mark " + i);
      assert(close(m.circles[0][0], stray[i].x) && close(m.circles[0][1], stray[i].y), "stray mark " + i + " at " + m.circles[0] + ", facts say " + JSON.stringify(stray[i]));
    });
    eq(await page.locator(`#findings li[data-id="stray"] .mark-btn`).first().getAttribute("aria-pressed"), "true", "chosen finding pressed");
    assert((await page.locator("#mark-info").textContent()).startsWith(stray.length + " tanda"), "mark count not told");
  });

  await step("screenshot of the detail view", async () => {
    await page.screenshot({ path: join(opts.out, "detail.png") });
  });

  await step("the open path's two ends are marked and joined", async () => {
    const open = svgResult.facts.open_filled;
    assert(open.length > 0, "the test drawing has no open filled path in the facts");
    await page.locator('#findings li[data-id="open_paths"] .mark-btn').first().click();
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
    for (const it of withMarks) {
      const btn = page.locator(`#findings section[data-agency="${first}"] li[data-id="${it.id}"] .mark-btn`);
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
    await page.locator(`#findings section[data-agency="${first}"] li[data-id="${last.id}"] .mark-btn`).click();
    eq(await page.locator("#overlay g.mark").count(), 0, "marks after unchoosing");
  });

  await step("the detail fits a narrow window", async () => {
    await page.setViewportSize({ width: 390, height: 800 });
    await sleep(200);
    const wide = await page.evaluate(() => {
      const d = document.querySelector(".detail");
      const o = document.getElementById("overlay");
      return [d.scrollWidth - d.clientWidth, o.getBoundingClientRect().right - window.innerWidth];
    });
    assert(wide[0] <= 1 && wide[1] <= 1, "the detail overflows a 390 px window by " + wide);
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await step("Escape closes the detail and gives the focus back to its button", async () => {
    await page.keyboard.press("Escape");
    await page.locator("#detail").waitFor({ state: "hidden" });
    const focus = await page.evaluate(() => [document.activeElement.dataset.action, document.activeElement.closest("li") && document.activeElement.closest("li").dataset.jobId]);
    eq(focus, ["detail", svgId], "focus after closing");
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

  await step("the list fits a narrow window", async () => {
    await page.setViewportSize({ width: 390, height: 800 });
    await sleep(200);
    const over = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert(over <= 0, "the page is " + over + " px wider than a 390 px window");
    await page.setViewportSize({ width: 1280, height: 800 });
    const over2 = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert(over2 <= 0, "the page is " + over2 + " px wider than 1280 px");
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

  await step("choosing only Freepik shows only its chips and is saved", async () => {
    await choose(["freepik"]);
    await checkRows(["freepik"]);
    eq((await api("GET", "/api/state")).json().agencies, ["freepik"], "state agencies");
  });

  await step("the last chosen agency cannot be unticked", async () => {
    const before = requests.length;
    await page.locator('#agencies input[value="freepik"]').click();
    assert(await page.locator('#agencies input[value="freepik"]').isChecked(), "Freepik was unticked");
    await sleep(300);
    eq(requests.slice(before).filter((r) => pathOf(r.url) === "/api/agencies").length, 0, "agency posts");
    assert((await page.locator("#notice-text").textContent()).includes("agensi"), "no word about the choice");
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

  await step("forgetting a file removes it from the list and the server", async () => {
    const id = (await jobs()).find((r) => r.name === "Foto.JPG").id;
    await row("Foto.JPG").getByRole("button", { name: /^Lupakan/ }).click();
    await until("the row to go", async () => (await row("Foto.JPG").count()) === 0);
    assert(!(await jobs()).some((r) => r.id === id), "the job is still on the server");
  });

  await step("uploaded files offer no file-manager button", async () => {
    eq(await page.locator('#jobs [data-action="reveal"]').count(), 0, "reveal buttons on uploads");
  });

  if (opts.mock) {
    await step("a picked folder adds its files; they can be shown in the file manager", async () => {
      await page.locator("#pick-folder").click();
      await until("the count", async () => /^2 file dari folder/.test(await page.locator("#notice-text").textContent()));
      await until("folder results", finishedAll, 30000, 200);
      const id = (await jobs()).find((r) => r.name === "dari-folder.svg").id;
      await row("dari-folder.svg").getByRole("button", { name: "Tampilkan di folder" }).click();
      await until("the reveal", async () => (await api("GET", "/__mock/log")).json().reveals.includes(id));
    });
  } else {
    await step("the folder picker without a display picks nothing and says so", async () => {
      await page.locator("#pick-folder").click();
      await until("the answer", async () => (await page.locator("#notice-text").textContent()) === "Tidak ada folder yang dipilih.", 30000);
      assert(await page.locator("#pick-folder").isEnabled(), "the button stays disabled");
    });
  }

  await step("clearing removes every finished file", async () => {
    await page.locator("#clear").click();
    await until("an empty list", async () => (await page.locator("#jobs > li").count()) === 0);
    eq(await jobs(), [], "jobs on the server");
    assert(await page.locator("#empty").isVisible(), "no empty-list text");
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
    const polls = requests.filter((r) => r.at >= from && pathOf(r.url) === "/api/jobs");
    assert(polls.length <= 1, "the refused page polled " + polls.length + " times");
    await other.close();
  });

  await step("/api/quit stops the server; the open page then says the program has stopped", async () => {
    eq((await api("POST", "/api/quit")).status, 200, "quit status");
    const ended = await Promise.race([srv.exited, sleep(15000).then(() => null)]);
    assert(ended, "the server still runs 15 s after /api/quit");
    eq(ended.code, 0, "exit status");
    await page.locator("#clear").click();
    await until("the banner", async () => (await page.locator("#banner").isVisible()) &&
      (await page.locator("#banner").textContent()).startsWith("tavrelCek sudah berhenti"));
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

  await step("closing the tab says goodbye and the program ends itself", async () => {
    await page.close({ runBeforeUnload: true });
    // Without the goodbye the program would idle for ten minutes; after it, it waits a grace time
    // (20 s) and looks every 5 s.
    const ended = await Promise.race([srv.exited, sleep(45000).then(() => null)]);
    assert(ended, "the server still runs 45 s after the goodbye");
    eq(ended.code, 0, "exit status");
  });
}

main().then((code) => process.exit(code), (e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exit(1);
});
