// The live script in a real browser: the system's Chromium, headless, shows a page of the
// server, which serve_fixture drives as the watch loop would. A rewritten page shows its new
// text with no reload asked for, a page that was not rewritten stays as it is, a build's
// findings show over every page as text (never as markup), and the next build without findings
// takes them away.
// Usage: node live_reload_test.js SERVE_FIXTURE WORK_DIR CHROMIUM
"use strict";
const { spawn } = require("child_process");
const fs = require("fs");
const path = require("path");
const readline = require("readline");
const puppeteer = require("puppeteer-core");

const [fixture, work, chromium] = process.argv.slice(2);
// Polled on a timer: a tab in the background gets no animation frames, which waits poll on by
// default.
const waiting = { timeout: 10000, polling: 50 };

const page = (text) => `<html><head><title>t</title></head><body><p id="text">${text}</p></body></html>\n`;

async function main() {
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(path.join(work, "site", "sub"), { recursive: true });
  const site = path.join(work, "site");
  const write = (name, text) => fs.writeFileSync(path.join(site, name), page(text));
  write("index.htm", "first");
  write("sub/other.htm", "other");

  const server = spawn(fixture, [site], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: server.stdout })[Symbol.asyncIterator]();
  const next = async () => {
    const { value, done } = await lines.next();
    if (done) throw new Error("serve_fixture ended");
    return value;
  };
  const t0 = Date.now();
  const tell = async (command) => {
    if (process.env.DEBUG) console.log(Date.now() - t0, command);
    server.stdin.write(command + "\n");
    const answer = await next();
    if (answer !== "ok") throw new Error(`${command}: ${answer}`);
  };
  // A rebuild, as the watch loop makes one: the pages are written between its two calls.
  const rebuild = async (pages, findings = [], writes = () => {}) => {
    await tell("start");
    writes();
    for (const f of findings) await tell(`finding ${f}`);
    await tell(`done ${pages.join(" ")}`);
  };

  const url = await next();
  await rebuild(["index.htm", "sub/other.htm"]);

  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
  });
  try {
    const home = await browser.newPage();
    const other = await browser.newPage();
    await home.goto(url + "index.htm");
    await other.goto(url + "sub/other.htm");
    const text = (tab) => tab.evaluate(() => document.getElementById("text").textContent);
    // A page that reloads loses this mark.
    await other.evaluate(() => (window.kept = true));
    // Whether a page's events come before or after a build, it hears of the last one: the
    // server sends it to every browser as it connects.
    await rebuild(["index.htm"], [], () => write("index.htm", "second"));
    await home.waitForFunction(() => document.getElementById("text").textContent === "second", waiting);
    check(fs.readFileSync(path.join(site, "index.htm"), "utf8") === page("second"),
          "the script stays out of the file on disk");

    const findings = [
      'site.txt 3 error Invalid address format: <b>bold</b> & "quotes" <img src=x onerror="window.hit=1">',
      "menu.inc 7 warning a line that does nothing",
    ];
    await rebuild([], findings);
    const overlay = (tab) =>
      tab.waitForFunction(() => document.getElementById("skarvel-findings"), waiting).then(() =>
        tab.evaluate(() => {
          const box = document.getElementById("skarvel-findings");
          return { text: box.textContent, elements: box.querySelectorAll("b, img").length, hit: window.hit };
        }),
      );
    for (const tab of [home, other]) {
      const shown = await overlay(tab);
      check(shown.text.includes('site.txt:3: error: Invalid address format: <b>bold</b> & "quotes" <img src=x onerror="window.hit=1">'),
            `the error shows as text: ${shown.text}`);
      check(shown.text.includes("menu.inc:7: warning: a line that does nothing"), `the warning shows: ${shown.text}`);
      check(shown.elements === 0 && shown.hit === undefined, "the findings' markup is never markup");
    }
    await home.bringToFront();
    await home.screenshot({ path: path.join(work, "overlay.png") });
    check(await other.evaluate(() => window.kept === true), "a page no build rewrote is not reloaded");
    check((await text(other)) === "other", "the other page keeps its text");

    // Rewritten with an error: the page reloads and shows the error over its new text.
    await rebuild(["index.htm"], ["site.txt 4 error still wrong"], () => write("index.htm", "third"));
    await home.waitForFunction(() => document.getElementById("text").textContent === "third", waiting);
    const after = await overlay(home);
    check(after.text.includes("site.txt:4: error: still wrong"), `the reloaded page shows the error: ${after.text}`);

    // Fixed: the overlay goes from every page.
    await rebuild(["index.htm"], [], () => write("index.htm", "fourth"));
    await home.waitForFunction(
      () => document.getElementById("text").textContent === "fourth" && !document.getElementById("skarvel-findings"),
      waiting,
    );
    await other.waitForFunction(() => !document.getElementById("skarvel-findings"), waiting);
    check(await other.evaluate(() => window.kept === true), "the other page was never reloaded");
  } finally {
    await browser.close();
    server.stdin.end();
  }
  console.log("live reload: passed");
}

function check(condition, what) {
  if (!condition) throw new Error(`FAILED: ${what}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
