#!/usr/bin/env node
// A dropped SVG carries script. Shown in the page's <img> it draws; opened as a document of its
// own (its file address in a tab) its script must not run on the program's origin, where it could
// read the session token from the address and drive the API.
//
//   node file-sandbox.test.mjs --binary PATH/tavrelCek
//
// The program runs in a fresh temporary HOME; Chromium is the one named by $CHROMIUM or found on
// PATH. Exit status 0 when every step passed, 1 otherwise.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, delimiter, resolve } from "node:path";

const FILE_POLICY = "sandbox; default-src 'none'; img-src data:; style-src 'unsafe-inline'";

// Every way an SVG document runs script: an element, an event attribute, a link's address. Each
// reports to the console and then tries what an attacker would: read the token and call the API.
const HOSTILE_SVG = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" width="120" height="80"
     onload="console.log('ran: onload')">
  <style>rect { fill: #2a9d8f; }</style>
  <rect width="10" height="10"/>
  <script>
    console.log("ran: script element");
    const k = new URLSearchParams(location.search).get("k");
    fetch("/api/jobs?k=" + k).then((r) => r.text()).then((t) => console.log("ran: read the jobs " + t));
  </script>
  <image href="data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=" onload="console.log('ran: image onload')"/>
</svg>`;

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      try {
        if (statSync(join(dir, name)).isFile()) return join(dir, name);
      } catch {
        // not in this folder
      }
    }
  }
  throw new Error("Chromium not found: install Debian's chromium or set CHROMIUM");
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

function startProgram(binary, home) {
  const env = { ...process.env, HOME: home, XDG_CACHE_HOME: join(home, ".cache") };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(resolve(binary), ["web", "--no-browser"], { env, cwd: home, stdio: ["ignore", "pipe", "inherit"] });
  const address = new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = /^(http:\/\/127\.0\.0\.1:(\d+)\/\?k=([A-Za-z0-9_-]+))\r?$/m.exec(out);
      if (m) resolve({ url: m[1], origin: "http://127.0.0.1:" + m[2], token: m[3] });
    });
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error("the program ended (status " + code + ") before printing its address")));
    setTimeout(() => reject(new Error("no session address within 20 s")), 20000);
  });
  return { child, address };
}

async function main() {
  const args = process.argv.slice(2);
  const binary = args[args.indexOf("--binary") + 1];
  if (!binary || args.indexOf("--binary") < 0) throw new Error("give --binary PATH");
  const { chromium } = await import("playwright-core");
  const home = mkdtempSync(join(tmpdir(), "tavrel-sandbox-"));
  const program = startProgram(binary, home);
  let browser;
  let passed = 0;
  let failed = 0;
  const step = async (name, fn) => {
    try {
      await fn();
      passed++;
      console.log("ok " + (passed + failed) + " - " + name);
    } catch (e) {
      failed++;
      console.log("not ok " + (passed + failed) + " - " + name + ": " + (e && e.message ? e.message : e));
    }
  };
  try {
    const addr = await program.address;
    const up = await fetch(addr.origin + "/api/upload?name=hostile.svg", {
      method: "POST", headers: { "X-Tavrel-Token": addr.token }, body: HOSTILE_SVG });
    const { id } = await up.json();
    assert(/^[0-9a-f]{12}$/.test(id || ""), "no job id from the upload");
    const fileUrl = addr.origin + "/api/file/" + id + "?k=" + addr.token;

    browser = await chromium.launch({ executablePath: findChromium(), headless: true,
                                      args: ["--disable-gpu", "--no-first-run", "--disable-background-networking"] });
    const context = await browser.newContext();
    const page = await context.newPage();
    const ran = [];
    const requested = [];
    page.on("console", (m) => { if (m.text().startsWith("ran: ")) ran.push(m.text()); });
    page.on("request", (r) => requested.push(r.url()));

    await step("the same SVG served without the policy runs its script here (the check can see it)", async () => {
      const isControl = (u) => u.pathname === "/control.svg";
      await page.route(isControl, (route) => route.fulfill({ status: 200, contentType: "image/svg+xml", body: HOSTILE_SVG }));
      await page.goto(addr.origin + "/control.svg?k=" + addr.token);
      const until = Date.now() + 5000;
      const all = () => ["ran: script element", "ran: onload"].every((m) => ran.includes(m)) &&
                        ran.some((m) => m.startsWith("ran: read the jobs") && m.includes(id));
      while (!all() && Date.now() < until) await sleep(50);
      // Its script even read the job list with the token from its address.
      assert(all(), "the control document did not run all its script: " + JSON.stringify(ran));
      await page.unroute(isControl);
    });

    await step("the file route sends the SVG with the sandbox policy and nosniff", async () => {
      const res = await fetch(fileUrl);
      assert(res.status === 200, "status " + res.status);
      assert(res.headers.get("content-type") === "image/svg+xml", "type " + res.headers.get("content-type"));
      assert(res.headers.get("content-security-policy") === FILE_POLICY, "policy " + res.headers.get("content-security-policy"));
      assert(res.headers.get("x-content-type-options") === "nosniff", "no nosniff");
      assert((await res.text()) === HOSTILE_SVG, "the bytes differ");
    });

    await step("opened directly, the uploaded SVG runs none of its script and calls nothing", async () => {
      ran.length = 0;
      requested.length = 0;
      const res = await page.goto(fileUrl);
      assert(res.status() === 200, "status " + res.status());
      await sleep(1500);
      assert(ran.length === 0, "script ran: " + JSON.stringify(ran));
      const others = requested.filter((u) => u !== fileUrl && !u.startsWith("data:"));
      assert(others.length === 0, "the document made requests: " + JSON.stringify(others));
    });

    await step("in the page's <img> the SVG still draws", async () => {
      await page.goto(addr.url);
      const size = await page.evaluate(async (src) => {
        const img = new Image();
        img.src = src;
        await img.decode();
        return [img.naturalWidth, img.naturalHeight];
      }, "/api/file/" + id + "?k=" + addr.token);
      assert(size[0] === 120 && size[1] === 80, "the image's size is " + JSON.stringify(size));
    });
  } catch (e) {
    failed++;
    console.log("error: " + (e && e.stack ? e.stack : e));
  } finally {
    if (browser) await browser.close().catch(() => {});
    program.child.kill("SIGKILL");
    rmSync(home, { recursive: true, force: true });
  }
  console.log(passed + " passed, " + failed + " failed");
  return failed === 0 && passed > 0 ? 0 : 1;
}

main().then((code) => process.exit(code), (e) => {
  console.error(e);
  process.exit(1);
});
