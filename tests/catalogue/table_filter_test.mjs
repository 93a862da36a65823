// The table's filter language, toggles, address and playlist in headless chromium
// (docs/filter.md): a table of queries, each with the rows it keeps of the test collection
// (tests/catalogue/write_catalogue_collection.cpp), errors shown beside the field, the view's
// address read back by a new page, and the playlist's bytes. Rows of fields that later sites
// add (shown path, loudness, the site's path, the file kept of its music) are served in place
// of modules.js, as small made-up data. With the site of the filter language's collection
// (tests/catalogue/make_query_site.sh) and its table of cases (tests/query/filter_cases.tsv),
// which the command line's --playlist runs too, every case keeps the same rows in the table.
//   node table_filter_test.mjs <site folder> [chromium] [query site folder, filter_cases.tsv]
import puppeteer from "puppeteer-core";
import { readFileSync } from "node:fs";
import { resolve, sep } from "node:path";
import { pathToFileURL } from "node:url";

const site = resolve(process.argv[2] ?? "");
const chromium = process.argv[3] ?? "/usr/bin/chromium";
const siteUrl = pathToFileURL(site + sep).href;
const querySiteUrl = process.argv[4] ? pathToFileURL(resolve(process.argv[4]) + sep).href : null;
const queryCases = process.argv[5] ?? null;
const results = [];
const problems = [];

async function check(name, body) {
  try {
    await body();
    results.push([name, true]);
  } catch (error) {
    results.push([name, false]);
    console.log(`FAILED ${name}: ${error.message}`);
  }
}

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: [...(process.getuid?.() === 0 ? ["--no-sandbox"] : []), "--disable-gpu", "--no-first-run",
    "--disable-extensions"],
});

// `data`, when given, is served as modules.js. Every Blob made into a URL is kept, so that a
// test reads what a download would save. `root`: the site's address, the test site's unless told.
async function open(path, data, root = siteUrl) {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(() => {
    window.belvaneTestBlobs = [];
    const make = URL.createObjectURL;
    URL.createObjectURL = (blob) => { window.belvaneTestBlobs.push(blob); return make.call(URL, blob); };
  });
  await page.setRequestInterception(true);
  page.on("request", (request) => {
    const url = request.url();
    if (data !== undefined && url === root + "modules.js") {
      request.respond({ status: 200, contentType: "text/javascript", body: data });
    } else if (url.startsWith(root) || url.startsWith("data:") || url.startsWith("blob:")) {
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
  await page.goto(root + path, { waitUntil: "load" });
  await page.waitForSelector("#modules[data-loaded=all]");
  return page;
}

const bodyRows = (page) => page.$$eval("#modules tbody tr", (rows) => {
  const names = Array.from(document.querySelectorAll("#modules thead th"), (th) => th.textContent);
  // A cell's text without a play button's.
  const text = (cell) => Array.from(cell.childNodes, (node) => node.nodeName === "BUTTON" ? "" : node.textContent).join("");
  return rows.map((row) => Object.fromEntries(Array.from(row.cells, (cell, i) => [names[i], text(cell)])));
});
const titlesOf = async (page) => (await bodyRows(page)).map((row) => row.Title);
const shownText = (page) => page.$eval("#shown", (element) => element.textContent);
const errorText = (page) => page.$eval("#filter-error", (p) => (p.hidden ? "" : p.textContent));

async function setQuery(page, text) {
  await page.$eval("#filter", (input, value) => {
    input.value = value;
    input.dispatchEvent(new Event("input"));
  }, text);
}

const sorted = (list) => [...list].sort();
const same = (a, b) => JSON.stringify(sorted(a)) === JSON.stringify(sorted(b));

// The 110 fillers: "filler NNN", i from 1, tag and channels by i % 6 (M.K. 4, M.K. 4, M!K! 4,
// 6CHN 6, 8CHN 8, FLT4 4), song 1 of 1 + i % 64 list entries at speed 4 + i % 9: 1.28 s a
// tick of speed a pattern, so (1 + i % 64) x 1.28 x (4 + i % 9) seconds.
const fillers = (keep) => Array.from({ length: 110 }, (_, n) => n + 1).filter(keep)
  .map((i) => `filler ${String(i).padStart(3, "0")}`);
const others = ["piano dreams", "drum machine", "old tune", "<script>alert(1)</sc", "line separator",
  "caf\u00e9 latin", "M\u00f6rder ballad", "xm-named.mod", "cut short", ""];

await check("each query keeps the rows it names", async () => {
  const page = await open("modules.html");
  const cases = [
    // Numbers: the 8CHN drums and the sixteen 8CHN fillers; "1CHN" alone below 4.
    ["channels:8", ["drum machine", ...fillers((i) => i % 6 === 4)]],
    ["CHANNELS=8 tag:8chn", ["drum machine", ...fillers((i) => i % 6 === 4)]],
    ["channels<4", ["M\u00f6rder ballad"]],
    ["channels<=1", ["M\u00f6rder ballad"]],
    ["channels>=6 -tag:8chn", fillers((i) => i % 6 === 3)],
    ["Tag:flt4", fillers((i) => i % 6 === 5)],
    // No tag: the 15-sample tune among the modules; the XM file and the pipe have none either.
    ["tag:none module:yes", ["old tune"]],
    ["tag:none", ["old tune", "xm-named.mod", ""]],
    // The layout read: the old tune, and the XM file, whose bytes give no tag.
    ["layout:15", ["old tune", "xm-named.mod"]],
    ["layout:31 channels:1", ["M\u00f6rder ballad"]],
    // 2 x 7.68 s = 15.36 s; filler 1: 2 x 1.28 x 5 = 12.8 s; 64: 1 x 1.28 x 5; 65: 2 x 1.28 x 6.
    ["length<20s", ["<script>alert(1)</sc", "filler 001", "filler 064", "filler 065"]],
    ["length<0:20", ["<script>alert(1)</sc", "filler 001", "filler 064", "filler 065"]],
    // 40 x 1.28 x 5 = 256 s, 4:16, and no filler's (1 + i % 64) x (4 + i % 9) is 200.
    ["length:4:16", ["drum machine"]],
    ["length>=256 length<=4.27m", ["drum machine"]],
    // Every module with a song sets its speed (F) but the old tune; notes() writes C (volume).
    ["-effect:F module:yes", ["old tune"]],
    ["-effect:c module:yes", ["line separator", "caf\u00e9 latin", "cut short"]],
    ["effect:E9", []],
    ["sample:piano", ["piano dreams"]],
    ["sample:drum", ["drum machine"]],
    ["sample:dreams", []],
    ["title:drum", ["drum machine"]],
    ["title:moerder", []],
    ["path:moerder", ["M\u00f6rder ballad"]],
    ["path:song-00", fillers((i) => i < 10)],
    ["module:no", ["xm-named.mod", ""]],
    ["-module:yes", ["xm-named.mod", ""]],
    // No two files of the collection are the same: the XM file counts 1, the pipe no sha256.
    ["copies:yes", []],
    ["copies:no module:no", ["xm-named.mod", ""]],
    ["copies:1 module:no", ["xm-named.mod"]],
    // Quotes keep words together; a minus leaves out, twice it keeps.
    ["\"piano dreams\"", ["piano dreams"]],
    ["\"dreams piano\"", []],
    ["dreams piano", ["piano dreams"]],
    ["\"filler 00\"", fillers((i) => i < 10)],
    ["-\"filler\"", others],
    ["-filler", others],
    ["--piano", ["piano dreams"]],
    ["\"channels:8\"", []],  // quoted: a plain word, in no row
    ["foo:bar", []],  // no such key: a plain word
    // No loudness in these rows: a loudness term keeps none.
    ["loudness<-20", []],
    ["-loudness<-20 piano", ["piano dreams"]],
  ];
  for (const [query, titles] of cases) {
    await setQuery(page, query);
    const got = await titlesOf(page);
    expect(same(got, titles), `${query}: ${JSON.stringify(got)}`);
    expect((await errorText(page)) === "", `${query}: error ${await errorText(page)}`);
  }
  await page.close();
});

// Each case: a query, a tab, then the rows it keeps in path order, tab separated, each its path
// below the collection's folder, a member after " › ". The table's rows are in path order
// unless sorted otherwise, as the playlist's are.
if (querySiteUrl !== null) {
  await check("every case of filter_cases.tsv keeps the rows the command line keeps", async () => {
    const cases = readFileSync(queryCases, "utf8").split("\n").filter((line) => line !== "" && !line.startsWith("# "))
      .map((line) => { const [query, ...rows] = line.split("\t"); return [query, rows]; });
    expect(cases.length > 50, `${cases.length} cases`);
    const page = await open("modules.html", undefined, querySiteUrl);
    // The row's full path, as the link's title has it: the stored path, absolute.
    const below = (path) => path.slice(path.lastIndexOf("/collection/") + "/collection/".length);
    for (const [query, expected] of cases) {
      await setQuery(page, query);
      const got = (await page.$$eval("#modules tbody td:first-child a", (links) => links.map((a) => a.title))).map(below);
      expect(got.join("\t") === expected.join("\t"), `${query}: ${JSON.stringify(got)}`);
      expect((await errorText(page)) === "", `${query}: error ${await errorText(page)}`);
    }
    await page.close();
  });
}

await check("a term that does not parse is shown beside the field and keeps no row", async () => {
  const page = await open("modules.html");
  const cases = [
    ["channels:x", "channels:x: channels takes a whole number (channels:8)"],
    ["piano channels:x", "channels:x: channels takes a whole number (channels:8)"],
    ["-channels:x", "-channels:x: channels takes a whole number (channels:8)"],
    ["channels:", "channels:: a value is needed after channels"],
    ["length>5:xx", "length>5:xx: a length is 5:00, 1:02:03, 90, 30s, 5m, 1h, 2.5m or endless"],
    ["length:5:60", "length:5:60: a length is 5:00, 1:02:03, 90, 30s, 5m, 1h, 2.5m or endless"],
    ["module:maybe", "module:maybe: module takes yes or no"],
    ["tag>x", "tag>x: tag takes ':' (tag:value), not < or >"],
    ["effect:G", "effect:G: an effect is 0 to 9, A to F or E0 to EF (effect:E9)"],
    ["loudness<abc", "loudness<abc: loudness takes a number, which may be negative (loudness<-20)"],
    ["copies>yes", "copies>yes: copies takes yes, no or a whole number (copies:yes, copies>2)"],
    ["<b>x</b> layout:x", "layout:x: layout takes a whole number (layout:15)"],
  ];
  for (const [query, message] of cases) {
    await setQuery(page, query);
    expect((await errorText(page)) === message, `${query}: "${await errorText(page)}"`);
    expect((await bodyRows(page)).length === 0, `${query}: rows kept`);
    expect((await page.$eval("#filter", (i) => i.getAttribute("aria-invalid"))) === "true", `${query}: not invalid`);
  }
  // The message is text: no markup made of what was typed.
  expect((await page.$$("#controls b")).length === 0, "markup from the query");
  await setQuery(page, "piano");
  expect((await errorText(page)) === "" && (await titlesOf(page)).join() === "piano dreams", "the error stays");
  await page.close();
});

await check("the toggles hide the files that are no module", async () => {
  const page = await open("modules.html");
  await page.click("#modules-only");
  expect((await shownText(page)) === "Rows 1 to 100 of 118 matching: 118 modules (120 rows in all).", await shownText(page));
  await setQuery(page, "module:no");
  expect((await bodyRows(page)).length === 0, "rows that are no module");
  await page.click("#modules-only");
  expect(same(await titlesOf(page), ["xm-named.mod", ""]), "the toggle off");
  // No two modules of the collection hold the same music: one row per music keeps all 120.
  await setQuery(page, "");
  await page.click("#one-per-music");
  expect((await shownText(page)) === "Rows 1 to 100 of 120: 118 modules and 2 other files.", await shownText(page));
  await page.close();
});

await check("the view lives in the address and comes back from it", async () => {
  const page = await open("modules.html");
  const before = await page.evaluate(() => history.length);
  await page.type("#filter", "-tag:8chn \"filler 0\" caf\u00e9&=#");
  await setQuery(page, "-tag:8chn \"filler 0\"");
  await page.click("#modules-only");
  const heads = await page.$$("#modules thead th button");
  const names = await Promise.all(heads.map((h) => h.evaluate((b) => b.textContent)));
  await heads[names.indexOf("Length")].click();
  await heads[names.indexOf("Length")].click();
  const hash = await page.evaluate(() => location.hash);
  expect(hash === "#q=-tag%3A8chn%20%22filler%200%22&modules-only=1&sort=length&desc=1", `hash ${hash}`);
  expect((await page.evaluate(() => history.length)) === before, "typing made history entries");
  const rows = await bodyRows(page);
  expect(rows.length === 83, `${rows.length} rows`);  // fillers 1 to 99 but the 16 of 8CHN
  // A new page at that address: the same query, toggles, sort and rows.
  const again = await open("modules.html" + hash);
  expect((await again.$eval("#filter", (i) => i.value)) === "-tag:8chn \"filler 0\"", "the query");
  expect(await again.$eval("#modules-only", (c) => c.checked), "the toggle");
  expect(!(await again.$eval("#one-per-music", (c) => c.checked)), "the other toggle");
  const sort = await again.$$eval("#modules thead th", (th) => th.map((t) => t.getAttribute("aria-sort") ?? ""));
  expect(sort[names.indexOf("Length")] === "descending", `sort ${sort}`);
  expect(JSON.stringify(await bodyRows(again)) === JSON.stringify(rows), "other rows");
  // Quotes, a minus and letters beyond ASCII are spelled in the address and read back.
  await setQuery(again, "-\"filler\" \"CAF\u00c9 latin\"");
  const spelled = await again.evaluate(() => location.hash);
  expect(spelled === "#q=-%22filler%22%20%22CAF%C3%89%20latin%22&modules-only=1&sort=length&desc=1", `hash ${spelled}`);
  const fourth = await open("modules.html" + spelled);
  expect((await fourth.$eval("#filter", (i) => i.value)) === "-\"filler\" \"CAF\u00c9 latin\"", `from ${spelled}`);
  expect((await titlesOf(fourth)).join() === "caf\u00e9 latin", `rows ${await titlesOf(fourth)}`);
  await fourth.close();
  // Text of every kind goes there and back; a cleared view clears the address.
  await setQuery(again, "caf\u00e9 & = # + %");
  const odd = await again.evaluate(() => location.hash);
  const third = await open("modules.html" + odd);
  expect((await third.$eval("#filter", (i) => i.value)) === "caf\u00e9 & = # + %", `from ${odd}`);
  await third.click("#modules-only");
  await setQuery(third, "");
  const heads3 = await third.$$("#modules thead th button");
  await heads3[0].click();
  expect((await third.evaluate(() => location.href)) === siteUrl + "modules.html", await third.evaluate(() => location.href));
  // An address changed by hand is followed.
  await third.evaluate(() => { location.hash = "q=piano"; });
  await third.waitForFunction(() => document.querySelectorAll("#modules tbody tr").length === 1);
  expect((await titlesOf(third)).join() === "piano dreams", "after hashchange");
  await Promise.all([page.close(), again.close(), third.close()]);
});

await check("the playlist of a view of the test site names the file from the site's folder", async () => {
  const page = await open("modules.html");
  await setQuery(page, "piano");
  const row = (await bodyRows(page))[0];
  const text = await page.evaluate(() => window.belvanePlaylistText());
  // The site is made beside the collection's folder; the row's length is 3:04, 184 seconds.
  expect(row.Length === "3:04", `length ${row.Length}`);
  expect(text === `#EXTM3U\n#EXTINF:184,piano dreams\n../collection/${row.Path}\n`, JSON.stringify(text));
  await page.close();
});

// Made-up rows with every field a later site has: 18 shown path, 19 loudness, 20 true peak,
// 21 the file's path from the site's folder, 22 the report's, 23 kept of its music.
const made = (kept) => {
  // Field 17 is a key of the file's bytes: a and B are copies of one file.
  const row = (page, path, member, title, length, music, file, shown, loudness, peak, sitePath, keptOf) => {
    const r = [page, path, member, title, 4, length, 1, 100, 1, "M.K.", "", "", 1, null, 31, "0 C F", music,
      file, shown, loudness, peak, sitePath, null, keptOf];
    return kept ? r : r.slice(0, 23);
  };
  const rows = [
    row("e.html", "/c/#e.mod", null, "Echo", 1500, null, "f3", "#e.mod", null, null, "#e.mod", null),
    row("a.html", "/c/a.mod", null, "Alpha", 61499, "m1", "f1", "a.mod", -14.2, -1.0, "../c/a.mod", 0),
    row("b.html", "/c/B.mod", null, "", -1, "m1", "f1", "B.mod", -23.5, 0.5, "../c/B.mod", 1),
    row("d.html", "/c/d.mod", null, "Delta\tnine", 5000, "m2", null, "d.mod", -30, null, null, 0),
    row("z.html", "/c/z.zip", "in/c.mod", "Gamma", 9000, "m2", "f2", "z.zip", null, null, "../c/z.zip", 1),
  ];
  return `"use strict";\nwindow.belvaneModules = ${JSON.stringify(rows)};\n`;
};

await check("later fields: shown paths, loudness, copies and music in the filter", async () => {
  const page = await open("modules.html", made(true));
  const rows = await bodyRows(page);
  expect(rows.map((r) => r.Path).join() === "#e.mod,a.mod,B.mod,d.mod,z.zip", `paths ${rows.map((r) => r.Path)}`);
  const titles = await page.$$eval("#modules tbody td:first-child a", (a) => a.map((x) => x.title));
  expect(titles.join("|") === "/c/#e.mod|/c/a.mod|/c/B.mod|/c/d.mod|/c/z.zip \u203A in/c.mod", `titles ${titles}`);
  const wrap = await page.$eval("#modules tbody td:first-child", (td) => getComputedStyle(td.querySelector("code")).whiteSpace);
  expect(wrap === "nowrap", `white-space ${wrap}`);
  expect(rows[1].Loudness === "-14.2 LUFS" && rows[0].Loudness === "", `loudness ${rows[1].Loudness}`);
  const cases = [
    ["loudness<-20", ["B.mod", "d.mod"]],
    ["loudness>=-14.2", ["a.mod"]],
    ["peak>0", ["B.mod"]],
    ["music:yes", ["a.mod", "B.mod", "d.mod", "z.zip"]],
    ["music:no", ["#e.mod"]],
    ["copies:yes", ["a.mod", "B.mod"]],
    ["copies:no", ["#e.mod", "d.mod", "z.zip"]],
    ["copies>=1", ["#e.mod", "a.mod", "B.mod", "z.zip"]],
    ["length:endless", ["B.mod"]],
    ["length>1h", ["B.mod"]],
    ["length:2", ["#e.mod"]],  // 1.5 s, shown as 0:02
    ["effect:f layout:31 -effect:E", ["#e.mod", "a.mod", "B.mod", "d.mod", "z.zip"]],
    ["path:in/c", ["z.zip"]],
  ];
  for (const [query, paths] of cases) {
    await setQuery(page, query);
    const got = (await bodyRows(page)).map((r) => r.Path);
    expect(same(got, paths), `${query}: ${got}`);
  }
  // Sorted by loudness: the quietest first, the rows without one last.
  await setQuery(page, "");
  const heads = await page.$$("#modules thead th button");
  const names = await Promise.all(heads.map((h) => h.evaluate((b) => b.textContent)));
  await heads[names.indexOf("Loudness")].click();
  expect((await bodyRows(page)).map((r) => r.Path).join() === "d.mod,B.mod,a.mod,#e.mod,z.zip", "loudness order");
  await page.close();
});

await check("one row per music keeps the file kept of each, or the first that matches", async () => {
  for (const [kept, all, withoutGamma] of [
    [true, ["#e.mod", "B.mod", "z.zip"], ["#e.mod", "B.mod", "d.mod"]],
    [false, ["#e.mod", "a.mod", "d.mod"], ["#e.mod", "a.mod", "d.mod"]],
  ]) {
    const page = await open("modules.html", made(kept));
    await page.click("#one-per-music");
    let got = (await bodyRows(page)).map((r) => r.Path);
    expect(got.join() === all.join(), `kept ${kept}: ${got}`);
    await setQuery(page, "-gamma");
    got = (await bodyRows(page)).map((r) => r.Path);
    expect(got.join() === withoutGamma.join(), `kept ${kept}, -gamma: ${got}`);
    await page.close();
  }
});

await check("the Playlist button saves the view as an extended M3U", async () => {
  const page = await open("modules.html", made(true));
  const expected = "#EXTM3U\n" +
    "#EXTINF:2,Echo\n./#e.mod\n" +
    "#EXTINF:61,Alpha\n../c/a.mod\n" +
    "#EXTINF:-1,B.mod\n../c/B.mod\n" +  // endless; no title: the file's name
    "# left out, the site cannot reach it: d.mod\n" +
    "# left out, a member of an archive: ../c/z.zip \u203A in/c.mod\n";
  await page.click("#playlist");
  const saved = await page.evaluate(async () => {
    const blob = window.belvaneTestBlobs.at(-1);
    return { text: await blob.text(), type: blob.type };
  });
  expect(saved.text === expected, JSON.stringify(saved.text));
  expect(saved.type === "audio/x-mpegurl", saved.type);
  // The view's order and its every row, not only the page drawn: sorted by title, descending.
  const heads = await page.$$("#modules thead th button");
  const names = await Promise.all(heads.map((h) => h.evaluate((b) => b.textContent)));
  await heads[names.indexOf("Title")].click();
  await heads[names.indexOf("Title")].click();
  await setQuery(page, "-echo");
  const text = await page.evaluate(() => window.belvanePlaylistText());
  expect(text === "#EXTM3U\n# left out, a member of an archive: ../c/z.zip \u203A in/c.mod\n" +
    "# left out, the site cannot reach it: d.mod\n#EXTINF:61,Alpha\n../c/a.mod\n#EXTINF:-1,B.mod\n../c/B.mod\n",
    JSON.stringify(text));
  await page.close();
});

await browser.close();
await check("no console error, script error or request outside the site", async () => {
  expect(problems.length === 0, problems.join("; "));
});
const failed = results.filter(([, ok]) => !ok).length;
for (const [name, ok] of results) console.log(`${ok ? "ok" : "FAILED"}: ${name}`);
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
