// How quick the catalogue's table page is in headless chromium: the page loaded with its
// first rows drawn, every part of the table's data taken in, words typed into the filter and
// cleared, a query of several keys and a negation, the toggle of one row per music, a column
// sorted (the median of 5 of each, in milliseconds).
//   node catalogue_table_timing.mjs <site folder> [chromium]
import puppeteer from "puppeteer-core";
import { resolve, sep } from "node:path";
import { pathToFileURL } from "node:url";

const site = pathToFileURL(resolve(process.argv[2]) + sep).href;
const browser = await puppeteer.launch({
  executablePath: process.argv[3] ?? "/usr/bin/chromium", headless: true,
  args: process.getuid?.() === 0 ? ["--no-sandbox"] : [] });  // no sandbox as root alone
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const loads = [], wholes = [], firsts = [], filters = [], widens = [], terms = [], counted = [], toggles = [], sorts = [];
// A word typed into the filter, timed from the input event to the rows drawn.
const typed = (page, words) => page.evaluate((value) => {
  const input = document.getElementById("filter");
  const t = performance.now();
  input.value = value;
  input.dispatchEvent(new Event("input"));
  return performance.now() - t;
}, words);
for (let run = 0; run < 5; run++) {
  const page = await browser.newPage();
  const start = Date.now();
  await page.goto(site + "modules.html", { waitUntil: "load" });
  await page.waitForSelector("#modules tbody tr");
  loads.push(Date.now() - start);
  await page.waitForSelector("#modules[data-loaded=all]", { timeout: 120000 });
  wholes.push(Date.now() - start);
  const rows = await page.$eval("#shown", (e) => e.textContent);
  firsts.push(await typed(page, "song"));  // the first filter also lowers every row's text once
  filters.push(await typed(page, "song 123"));
  const narrowed = await page.$eval("#shown", (e) => e.textContent);
  terms.push(await typed(page, "channels:4 length>0:10 -tag:m.k. sample:a"));
  const termed = await page.$eval("#shown", (e) => e.textContent);
  counted.push(await typed(page, "copies:no music:yes"));  // the first counts each key's rows
  toggles.push(await page.evaluate(() => {
    const box = document.getElementById("one-per-music");
    const t = performance.now();
    box.click();
    const took = performance.now() - t;
    box.click();
    return took;
  }));
  widens.push(await typed(page, ""));
  sorts.push(await page.evaluate(() => {
    const button = Array.from(document.querySelectorAll("#modules thead th button"))
      .find((b) => b.textContent === "Title");
    const t = performance.now();
    button.click();
    button.click();
    return (performance.now() - t) / 2;
  }));
  if (run === 0) console.log(`   ${rows} / after the filter: ${narrowed} / after the keys: ${termed}`);
  await page.close();
}
await browser.close();
console.log(`   load with the first rows drawn: ${median(loads)} ms; every row taken in: ` +
  `${median(wholes)} ms; first filter: ` +
  `${median(firsts).toFixed(0)} ms; next filter: ${median(filters).toFixed(0)} ms; ` +
  `keys and a negation: ${median(terms).toFixed(0)} ms; copies and music: ${median(counted).toFixed(0)} ms; one row per music: ${median(toggles).toFixed(0)} ms; ` +
  `filter cleared: ${median(widens).toFixed(0)} ms; sort by title: ${median(sorts).toFixed(0)} ms`);
