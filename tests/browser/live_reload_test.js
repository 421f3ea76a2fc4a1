// The live script in a real browser: the system's Chromium, headless, shows the pages that the
// real program serves with --serve, and the test edits the scripts as an author does. A page
// whose script (or an include file of it) changed shows its new text with no reload asked for, a
// page that was not rewritten stays as it is, a build's errors and warnings show over every
// page as text (never as markup), and the next build without them takes them away; more tabs
// than a browser opens connections to one server all hear of the builds; the findings of two
// scripts show together, and one script's go when it is fixed while the other's stay; a browser
// whose streams were dropped hears, once back, of a page rewritten two builds before. Ctrl-C
// ends the program.
// Usage: node live_reload_test.js SKARVEL WORK_DIR CHROMIUM
"use strict";
const { spawn } = require("child_process");
const fs = require("fs");
const http = require("http");
const path = require("path");
const readline = require("readline");
const puppeteer = require("puppeteer-core");

const [skarvel, work, chromium] = process.argv.slice(2).map((arg, i) => (i < 2 ? path.resolve(arg) : arg));
// Polled on a timer: a tab in the background gets no animation frames, which waits poll on by
// default.
const waiting = { timeout: 15000, polling: 50 };

// A stream of the build events, held open and read by no one.
const stream = (url) =>
  new Promise((resolve, reject) => {
    const request = http.get(url + ".skarvel/events", (response) => {
      response.resume();
      resolve(request);
    });
    request.on("error", reject);
  });
const until = async (condition) => {
  for (const end = Date.now() + waiting.timeout; !condition(); ) {
    if (Date.now() > end) throw new Error("FAILED: timed out");
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
};

const crlf = (...lines) => lines.map((line) => line + "\r\n").join("");
const site = path.join(work, "site");
const write = (name, text) => fs.writeFileSync(path.join(site, name), text);
// The script of index.htm: its text, then the lines given (an include of part.inc by default).
const script = (text, ...rest) =>
  crlf(
    "d0 index.htm",
    `S <html><head><title>t</title></head><body><p id="text">${text}</p>`,
    ...(rest.length > 0 ? rest : ["i part.inc"]),
    "S </body></html>",
  );
let server = null;
const part = (text) => crlf(`S <p id="part">${text}</p>`);

async function main() {
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(path.join(site, "sub"), { recursive: true });
  write("site.txt", script("first"));
  write("part.inc", part("part one"));
  write("other.txt", crlf("d0 sub/other.htm", 'S <html><body><p id="text">other</p></body></html>'));
  // No tab shows its page: its errors are news for every page all the same.
  const third = (...rest) => crlf("d0 sub/third.htm", "S <p>third</p>", ...rest);
  write("third.txt", third());

  server = spawn(skarvel, ["--serve=0", "site.txt", "other.txt", "third.txt"], {
    cwd: site,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const ended = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));
  let output = "";
  server.stderr.on("data", (data) => (output += data));
  const url = await new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: server.stdout });
    lines.on("line", (line) => {
      output += line + "\n";
      const serving = /^Serving (http:\/\/127\.0\.0\.1:[0-9]+\/) \(Ctrl-C ends\)$/.exec(line);
      if (serving) resolve(serving[1]);
    });
    ended.then(() => reject(new Error(`the program ended before serving:\n${output}`)));
  });

  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
  });
  try {
    const home = await browser.newPage();
    const other = await browser.newPage();
    // This one listens as a browser without shared workers does: on a stream of its own.
    await other.evaluateOnNewDocument(() => delete window.SharedWorker);
    await home.goto(url + "index.htm");
    await other.goto(url + "sub/other.htm");
    const shows = (tab, id, text) =>
      tab.waitForFunction(
        (id, text) => {
          const element = document.getElementById(id);
          return element !== null && element.textContent === text;
        },
        waiting,
        id,
        text,
      );
    await shows(home, "text", "first");
    check(await other.evaluate(() => typeof SharedWorker === "undefined"), "the other tab has no shared workers");
    // A page that reloads loses this mark.
    await other.evaluate(() => (window.kept = true));

    write("site.txt", script("second"));
    await shows(home, "text", "second");
    check(!fs.readFileSync(path.join(site, "index.htm"), "latin1").includes("<script"),
          "the live script stays out of the file on disk");
    write("part.inc", part("part two"));
    await shows(home, "part", "part two");

    // An include file whose name is markup, not found: its name comes back in the error's text.
    const markup = '<b>bold</b> & "quotes" <img src=x onerror="window.hit=1">';
    write("site.txt", script("third", `i ${markup}`, "X"));
    await shows(home, "text", "third");
    const overlay = (tab) =>
      tab.waitForFunction(() => document.getElementById("skarvel-findings"), waiting).then(() =>
        tab.evaluate(() => {
          const box = document.getElementById("skarvel-findings");
          return { text: box.textContent, elements: box.querySelectorAll("b, img").length, hit: window.hit };
        }),
      );
    for (const tab of [home, other]) {
      const shown = await overlay(tab);
      check(shown.text.includes(`site.txt:3: error: Include file not found: ${markup}`),
            `the error shows as text: ${shown.text}`);
      check(shown.text.includes("site.txt:4: warning: unknown command 'X'"), `the warning shows: ${shown.text}`);
      check(shown.elements === 0 && shown.hit === undefined, "the findings' markup is never markup");
    }
    await home.bringToFront();
    await home.screenshot({ path: path.join(work, "overlay.png") });
    check(await other.evaluate(() => window.kept === true), "a page no build rewrote is not reloaded");
    check((await other.evaluate(() => document.getElementById("text").textContent)) === "other",
          "the other page keeps its text");

    // Fixed: the overlay goes from every page.
    write("site.txt", script("fourth"));
    await shows(home, "text", "fourth");
    for (const tab of [home, other])
      await tab.waitForFunction(() => !document.getElementById("skarvel-findings"), waiting);
    check(await other.evaluate(() => window.kept === true), "the other page was never reloaded");

    // A browser opens at most six connections to one server: tabs that each held a stream of
    // events would leave none for the next page, nor for a reload.
    const more = [];
    for (let i = 0; i < 7; ++i) {
      const tab = await browser.newPage();
      await tab.goto(url + "index.htm", { timeout: 15000 });
      more.push(tab);
    }
    write("site.txt", script("fifth"));
    for (const tab of [home, ...more]) await shows(tab, "text", "fifth");
    check(await other.evaluate(() => window.kept === true), "the other page is still not reloaded");

    // Each script's findings stay until that script builds clean, whatever else is rebuilt; each
    // shows the line it names.
    const panel = (tab) =>
      tab.evaluate(() => {
        const box = document.getElementById("skarvel-findings");
        return box === null ? "" : box.textContent;
      });
    const missing = "third.txt:3: error: Command found, but parameter missing!";
    write("third.txt", third("h"));
    await home.waitForFunction((text) => {
      const box = document.getElementById("skarvel-findings");
      return box !== null && box.textContent.includes(text);
    }, waiting, missing);
    write("site.txt", script("sixth", "i part.inc", "X sixth"));
    await shows(home, "text", "sixth");
    await home.waitForFunction(() => document.getElementById("skarvel-findings"), waiting);
    let text = await panel(home);
    check(text.includes(missing) && text.includes("site.txt:4: warning: unknown command 'X'") &&
            text.includes("X sixth"),
          `both scripts' findings show, with their lines: ${text}`);
    write("third.txt", third());
    await home.waitForFunction(() => {
      const box = document.getElementById("skarvel-findings");
      return box !== null && !box.textContent.includes("third.txt");
    }, waiting);
    text = await panel(home);
    check(text.includes("site.txt:4: warning: unknown command 'X'"), `the other script's stay: ${text}`);
    write("site.txt", script("seventh"));
    await shows(home, "text", "seventh");
    await home.waitForFunction(() => !document.getElementById("skarvel-findings"), waiting);

    // Nothing is missed on reconnect: the server drops the browser's streams (the oldest, past
    // its 64), and two builds come before the browser is back a second later: the first rewrote
    // both open pages, the second neither, and both pages reload all the same, the one through
    // the shared worker and the one on its own stream.
    const hogs = [];
    for (let i = 0; i < 64; ++i) hogs.push(await stream(url));
    const dropped = Date.now();
    const rebuilds = () => output.split("\nRebuilt ").length;
    const before = rebuilds();
    write("other.txt", crlf("d0 sub/other.htm", 'S <html><body><p id="text">other again</p></body></html>'));
    write("site.txt", script("eighth"));
    await until(() => rebuilds() > before);
    write("third.txt", third("; again"));
    await until(() => rebuilds() > before + 1);
    if (Date.now() - dropped > 900) console.log("note: the builds took longer than the browser's wait");
    await shows(other, "text", "other again");
    await shows(home, "text", "eighth");
    for (const hog of hogs) hog.destroy();
  } finally {
    await browser.close();
    server.kill("SIGINT");
  }
  const end = await ended;
  // Ended by the signal, as the shell's status 130 says.
  check(end.signal === "SIGINT" || end.code === 130, `Ctrl-C ends the program: ${JSON.stringify(end)}\n${output}`);
  console.log("live reload: passed");
}

function check(condition, what) {
  if (!condition) throw new Error(`FAILED: ${what}`);
}

main().catch((error) => {
  console.error(error);
  if (server !== null && server.exitCode === null) server.kill("SIGKILL");
  process.exit(1);
});
