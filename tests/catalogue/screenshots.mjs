// The README's pictures of the catalogue: the overview and a module's page, reached from the
// table as a reader would.
//   node screenshots.mjs <site folder> <docs folder> [chromium]
import puppeteer from "puppeteer-core";
import { resolve, sep, join } from "node:path";
import { pathToFileURL } from "node:url";

const site = pathToFileURL(resolve(process.argv[2] ?? "") + sep).href;
const docs = resolve(process.argv[3] ?? "docs");
const browser = await puppeteer.launch({
  executablePath: process.argv[4] ?? "/usr/bin/chromium",
  headless: true,
  // The sandbox cannot start as root, and only then is it left out.
  args: [...(process.getuid?.() === 0 ? ["--no-sandbox"] : []), "--disable-gpu", "--hide-scrollbars",
    "--font-render-hinting=none"],
});
const page = await browser.newPage();
await page.setViewport({ width: 1100, height: 900, deviceScaleFactor: 1 });
await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
await page.goto(site + "index.html", { waitUntil: "load" });
await page.screenshot({ path: join(docs, "catalogue-overview.png"), fullPage: true });
await page.goto(site + "modules.html", { waitUntil: "load" });
await page.type("#filter", "piano");
await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.click("#modules tbody tr a")]);
await page.screenshot({ path: join(docs, "catalogue-module.png"), fullPage: true });
await browser.close();
console.log(`screenshots in ${docs}`);
