// A catalogue that the Windows program wrote, opened in Debian's headless chromium: the
// overview, the table with every module's row, and each row's module page, with no console
// error, no script error and no request outside the site.
//   node open_site.mjs <site folder> <chromium> <modules expected>
// Run from a folder whose node_modules holds puppeteer-core.
import puppeteer from "puppeteer-core";
import { resolve, sep } from "node:path";
import { pathToFileURL } from "node:url";

const site = resolve(process.argv[2] ?? "");
const chromium = process.argv[3] ?? "/usr/bin/chromium";
const expected = Number(process.argv[4] ?? "0");
const siteUrl = pathToFileURL(site + sep).href;
const problems = [];

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: [...(process.getuid?.() === 0 ? ["--no-sandbox"] : []), "--disable-gpu", "--no-first-run",
    "--disable-extensions"],
});

async function open(path) {
  const page = await browser.newPage();
  await page.setRequestInterception(true);
  page.on("request", (request) => {
    const url = request.url();
    if (url.startsWith(siteUrl) || url.startsWith("data:")) {
      request.continue();
    } else {
      problems.push(`a request outside the site: ${url}`);
      request.abort();
    }
  });
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error on ${page.url()}: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`script error on ${page.url()}: ${error.message}`));
  await page.goto(siteUrl + path, { waitUntil: "load" });
  return page;
}

try {
  await open("index.html");
  const table = await open("modules.html");
  // Every row, page after page of the table: the page size is raised to show them all.
  await table.waitForSelector("#modules tbody tr");
  const links = new Set();
  for (;;) {
    for (const href of await table.$$eval("#modules tbody tr a", (anchors) => anchors.map((a) => a.href))) {
      if (href.endsWith(".html") && !href.endsWith("modules.html")) links.add(href);
    }
    const next = await table.$("#next:not([disabled])");
    if (next === null) break;
    await next.click();
  }
  const pages = [...links].filter((href) => /\/[0-9a-f]{16}(-[0-9]+)?\.html$/.test(href));
  if (pages.length !== expected) problems.push(`${pages.length} module pages linked from the table, not ${expected}`);
  for (const href of pages) {
    const page = await open(href.slice(siteUrl.length));
    const heading = await page.$eval("h1", (h1) => h1.textContent).catch(() => "");
    if (heading === "") problems.push(`${href}: no heading`);
    await page.close();
  }
  console.log(`open_site.mjs: ${pages.length} module pages opened from the table`);
} catch (error) {
  problems.push(error.message);
}
await browser.close();
for (const problem of problems) console.log(`FAILED: ${problem}`);
process.exit(problems.length === 0 ? 0 : 1);
