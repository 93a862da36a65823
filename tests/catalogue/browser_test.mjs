// The catalogue in a real browser: Debian's headless chromium through puppeteer-core, every
// page opened as a file:// URL. Checked: no console error and no script error, no request
// outside the site, the overview's counts and charts, the table's filter narrowing and widening
// the rows (without regard to case and accents), its sorting and paging, module pages reached
// from the table with how players and the report read the file, and hostile text shown as
// text, with no dialog ever opened. With "previews" (a site written with --previews): a module's
// page plays its preview from the disk, and the table's play buttons play one at a time.
//   node browser_test.mjs <site folder> [chromium] [previews]
import puppeteer from "puppeteer-core";
import { resolve, sep } from "node:path";
import { pathToFileURL } from "node:url";

const site = resolve(process.argv[2] ?? "");
const chromium = process.argv[3] ?? "/usr/bin/chromium";
const withPreviews = process.argv[4] === "previews";
const siteUrl = pathToFileURL(site + sep).href;
const results = [];
const problems = [];  // console errors, page errors, dialogs and requests outside the site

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
  // The sandbox cannot start as root, and only then is it left out. Media may play without a
  // click, so that a test can call play() on a module page's player.
  args: [...(process.getuid?.() === 0 ? ["--no-sandbox"] : []), "--disable-gpu", "--no-first-run",
    "--disable-extensions", "--autoplay-policy=no-user-gesture-required"],
});

// `beforeLoad`, when given, runs on the page before it is opened.
async function open(path, beforeLoad) {
  const page = await browser.newPage();
  if (beforeLoad) await beforeLoad(page);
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
  page.on("dialog", async (dialog) => {
    problems.push(`a dialog opened on ${page.url()}: ${dialog.message()}`);
    await dialog.dismiss();
  });
  await page.goto(siteUrl + path, { waitUntil: "load" });
  return page;
}

// The rows drawn, each cell under its column's name: the table has a Member column only where
// the database has members.
const bodyRows = (page) => page.$$eval("#modules tbody tr", (rows) => {
  const names = Array.from(document.querySelectorAll("#modules thead th"), (th) => th.textContent);
  // A cell's text without a play button's.
  const text = (cell) => Array.from(cell.childNodes, (node) => node.nodeName === "BUTTON" ? "" : node.textContent).join("");
  return rows.map((row) => Object.fromEntries(Array.from(row.cells, (cell, i) => [names[i], text(cell)])));
});
const shownText = (page) => page.$eval("#shown", (element) => element.textContent);

async function type(page, text) {
  await page.$eval("#filter", (input) => { input.value = ""; });
  await page.type("#filter", text);
}

await check("the overview shows its charts, each with a title and readable numbers", async () => {
  const page = await open("index.html");
  const charts = await page.$$eval("figure.chart svg", (svgs) => svgs.map((svg) => ({
    title: svg.querySelector("title")?.textContent ?? "",
    labelled: svg.getAttribute("aria-labelledby") ?? "",
    bars: (svg.querySelector("path.bar")?.getAttribute("d") ?? "").split("M").length - 1,
    numbers: Array.from(svg.querySelectorAll(".value text"), (t) => t.textContent),
  })));
  expect(charts.length >= 4, `${charts.length} charts`);
  for (const title of ["Modules by channels", "Modules by layout and tag",
    "Modules by the length of song 1", "The effects most used across the collection"]) {
    const chart = charts.find((c) => c.title === title);
    expect(chart, `no chart titled "${title}"`);
    expect(chart.bars > 0 && chart.numbers.some((n) => /^[0-9,]+$/.test(n) && n !== "0"),
      `"${title}" has no bars or no numbers`);
    expect(chart.labelled.includes("-t"), `"${title}" is not labelled by its title`);
  }
  const totals = await page.$$eval(".totals li", (items) => items.map((item) => item.textContent));
  // 120 files on disk, none an archive: 118 modules, the XM file that is no module and the
  // pipe that could not be read. Every module's title differs, so no two files are the same
  // (a line there only where the database holds the files' sha256).
  const expected = ["118 modules", "120 files on disk", "1 file that is no module",
    "1 file that could not be read"];
  expect(JSON.stringify(totals.slice(0, 4)) === JSON.stringify(expected), `totals: ${totals}`);
  expect(totals[4] === "0 copies of the same file" || /^[0-9,]+ songs$/.test(totals[4]),
    `totals: ${totals}`);
  // The players' layouts by their tags, and one channel in the singular.
  const labels = await page.$$eval("figure.chart svg text", (texts) => texts.map((t) => t.textContent));
  for (const label of ["31 samples, 6CHN", "31 samples, 8CHN", "31 samples, FLT4", "1 channel"]) {
    expect(labels.includes(label), `no bar labelled "${label}"`);
  }
  expect(!labels.includes("1 channels"), "1 channels");
  await page.close();
});

// The size check of "cut short" holds seven digits: the 3,994,208 bytes its header implies.
await check("every text of every chart lies whole inside its chart", async () => {
  const pages = ["index.html"];
  for (const title of ["drum machine", "cut short"]) {
    const page = await open("modules.html");
    await type(page, title);
    await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.click("#modules tbody tr a")]);
    pages.push(page.url().slice(siteUrl.length));
    await page.close();
  }
  for (const path of pages) {
    const chartPage = await open(path);
    // Each text's box on the screen against its chart's, half a pixel spared for rounding.
    const outside = await chartPage.$$eval("figure.chart svg", (svgs) => svgs.flatMap((svg) => {
      const frame = svg.getBoundingClientRect();
      return Array.from(svg.querySelectorAll("text"), (text) => [text, text.getBoundingClientRect()])
        .filter(([, box]) => box.left < frame.left - 0.5 || box.right > frame.right + 0.5 ||
          box.top < frame.top - 0.5 || box.bottom > frame.bottom + 0.5)
        .map(([text]) => `${svg.querySelector("title").textContent}: ${text.textContent}`);
    }));
    expect(outside.length === 0, `${path}: ${outside.join("; ")}`);
    await chartPage.close();
  }
});

await check("the table draws one page of rows and counts them", async () => {
  const page = await open("modules.html");
  const rows = await bodyRows(page);
  expect(rows.length === 100, `${rows.length} rows drawn`);
  const shown = await shownText(page);
  // Counted as the overview counts them: the rows are files, 118 of them modules.
  expect(shown === "Rows 1 to 100 of 120: 118 modules and 2 other files.", `count: ${shown}`);
  await page.click("#next");
  expect((await bodyRows(page)).length === 20, "the second page has not 20 rows");
  await page.click("#previous");
  await page.close();
});

await check("the filter narrows the rows to those typed and widens them again", async () => {
  const page = await open("modules.html");
  await type(page, "piano");
  let rows = await bodyRows(page);
  expect(rows.length === 1 && rows[0].Title === "piano dreams", `piano: ${JSON.stringify(rows)}`);
  expect((await shownText(page)) === "Rows 1 to 1 of 1 matching: 1 module (120 rows in all).", await shownText(page));
  await type(page, "snare");  // a sample name
  rows = await bodyRows(page);
  expect(rows.length === 1 && rows[0].Title === "drum machine", `snare: ${JSON.stringify(rows)}`);
  // Two words, both in every row kept: "filler 005", "filler 050" to "059" and "filler 105".
  await type(page, "05 filler");
  rows = await bodyRows(page);
  expect(rows.length === 12 && rows.every((row) => /^filler .*05/.test(row.Title)),
    `05 filler: ${rows.length} rows`);
  // A tag: every sixth filler from the second one has M!K!, 19 of the 110.
  await type(page, "m!k!");
  rows = await bodyRows(page);
  expect(rows.length === 19, `m!k!: ${rows.length} rows`);
  // Without regard to case and accents, on both sides: "Mörder ballad", "café latin".
  for (const [typed, title] of [["morder", "M\u00f6rder ballad"], ["M\u00d6RDER", "M\u00f6rder ballad"],
    ["mo\u0308rder", "M\u00f6rder ballad"], ["CAFE latin", "caf\u00e9 latin"]]) {
    await type(page, typed);
    rows = await bodyRows(page);
    expect(rows.length === 1 && rows[0].Title === title, `${typed}: ${JSON.stringify(rows)}`);
  }
  // The file that is no module and the one that could not be read, alone and with a module.
  for (const [typed, shown] of [
    ["xm-named", "Rows 1 to 1 of 1 matching: 1 other file (120 rows in all)."],
    ["xm-named unreadable", "No file matches (120 rows in all)."],
    ["eadable", "Rows 1 to 1 of 1 matching: 1 other file (120 rows in all)."],  // not "able": a folder above may hold it
    ["rea", "Rows 1 to 2 of 2 matching: 1 module and 1 other file (120 rows in all)."],
    ["collection/", "Rows 1 to 100 of 120: 118 modules and 2 other files."],
  ]) {
    await type(page, typed);
    expect((await shownText(page)) === shown, `${typed}: ${await shownText(page)}`);
  }
  await type(page, "no such words");
  expect((await bodyRows(page)).length === 0, "rows for words nowhere");
  await type(page, "");
  await page.$eval("#filter", (input) => input.dispatchEvent(new Event("input")));
  rows = await bodyRows(page);
  expect(rows.length === 100 && (await shownText(page)) === "Rows 1 to 100 of 120: 118 modules and 2 other files.",
    "the rows did not come back");
  await page.close();
});

await check("the column heads sort the rows, both ways", async () => {
  const page = await open("modules.html");
  const heads = await page.$$("#modules thead th button");
  const names = await Promise.all(heads.map((h) => h.evaluate((b) => b.textContent)));
  const titleHead = heads[names.indexOf("Title")];
  const sizeHead = heads[names.indexOf("Size")];
  await titleHead.click();
  let titles = (await bodyRows(page)).map((row) => row.Title.toLowerCase());
  expect(titles.slice(0, 5).join() === [...titles.slice(0, 5)].sort().join(), `ascending: ${titles.slice(0, 5)}`);
  expect(titles[0] === "", "the untitled error row is not first");
  await titleHead.click();
  titles = (await bodyRows(page)).map((row) => row.Title);
  // The file that is no module sorts by its name, which stands in its title's place.
  expect(titles[0] === "xm-named.mod" && titles[1] === "piano dreams", `descending starts with ${titles.slice(0, 2)}`);
  const sort = await titleHead.evaluate((button) => button.parentElement.getAttribute("aria-sort"));
  expect(sort === "descending", `aria-sort ${sort}`);
  await sizeHead.click();
  const sizes = (await bodyRows(page)).map((row) => Number(row.Size.replace(/,/g, "")));
  expect(sizes.every((size, i) => i === 0 || sizes[i - 1] <= size), "sizes not ascending");
  await page.close();
});

await check("a module's page is reached from the table", async () => {
  const page = await open("modules.html");
  await type(page, "drum machine");
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }),
    page.click("#modules tbody tr a")]);
  const heading = await page.$eval("h1", (h) => h.textContent);
  expect(heading === "drum machine", `heading ${heading}`);
  expect(page.url().startsWith(siteUrl + "modules/"), page.url());
  const captions = await page.$$eval("caption", (c) => c.map((x) => x.textContent));
  expect(captions.some((c) => c.startsWith("The sample table")), `captions ${captions}`);
  const charts = await page.$$eval("figure.chart svg title", (t) => t.map((x) => x.textContent));
  // Its effects, its notes and its size; with previews, the loudness of its song too.
  expect(charts.length === (withPreviews ? 4 : 3), `charts ${charts}`);
  expect(!withPreviews || charts[0] === "Loudness of song 1 over time", `charts ${charts}`);
  const facts = await page.$eval("dl.facts", (dl) => dl.textContent);
  // The tag 8CHN gives 8 channels.
  expect(facts.includes("Channels8"), `facts ${facts}`);
  await page.close();
});

await check("hostile text is shown as text and runs nothing", async () => {
  const page = await open("modules.html");
  await type(page, "onerror");
  const rows = await bodyRows(page);
  expect(rows.length === 1, `${rows.length} rows`);
  // The table shows the path relative to the collection's folder.
  expect(rows[0].Path === "<img src=x onerror=alert(1)>.mod", `path ${rows[0].Path}`);
  expect(rows[0].Title === "<script>alert(1)</sc", `title ${rows[0].Title}`);
  expect((await page.$$("#modules tbody img")).length === 0, "an img element in the table");
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.click("#modules tbody tr a")]);
  expect((await page.$eval("h1", (h) => h.textContent)) === "<script>alert(1)</sc", "heading");
  // The heading shows the path relative to the collection's folder, the full one beneath it.
  expect((await page.$eval(".path code", (c) => c.textContent)) === "<img src=x onerror=alert(1)>.mod",
    "path on the page");
  expect((await page.$eval(".path.full code", (c) => c.textContent)).endsWith(
    "/collection/<img src=x onerror=alert(1)>.mod"), "full path on the page");
  const names = await page.$$eval("table.samples tbody td:nth-child(2)", (cells) => cells.map((c) => c.textContent));
  expect(names[0] === "</script><!--<script>" && names[1] === "\"'&<>", `names ${names.slice(0, 2)}`);
  expect((await page.$$("main img, main script")).length === 0, "markup made of the text");
  await page.close();
  // The same text in the script's data filters as typed, and the separator in a path too.
  const table = await open("modules.html");
  await type(table, "</script><!--");
  expect((await bodyRows(table)).length === 1, "the sample name is not found in the data");
  await type(table, "\u2028separator");
  const found = await bodyRows(table);
  expect(found.length === 1 && found[0].Path === "line\u2028separator.mod", `separator ${JSON.stringify(found)}`);
  await table.close();
});

await check("the pages say how players and the text report read a file", async () => {
  const page = await open("modules.html");
  await type(page, "xm-named");
  const rows = await bodyRows(page);
  // Its name in the title's place: its first bytes are no title.
  expect(rows.length === 1 && rows[0].Status === "no module" && rows[0].Title === "xm-named.mod",
    `rows ${JSON.stringify(rows)}`);
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.click("#modules tbody tr a")]);
  let lines = await page.$$eval("p.reading", (p) => p.map((x) => x.textContent));
  expect(lines.join() === "Not a module: an XM module.", `lines ${lines}`);
  // A short page headed by the file's name, with none of a module's sections.
  expect((await page.$eval("h1", (h) => h.textContent)) === "xm-named.mod", "the heading");
  const sections = await page.$$eval("h2", (h) => h.map((x) => x.textContent));
  expect(["Size check", "Songs", "Pattern list", "Samples", "Effects and notes"].every((h) => !sections.includes(h)),
    `sections ${sections}`);
  const told = (await page.$eval("dl.facts", (dl) => dl.textContent)).trim();
  expect(told.startsWith("File size") && !told.includes("Channels"), `facts ${told}`);
  await page.goto(siteUrl + "modules.html", { waitUntil: "load" });
  await type(page, "drum machine");
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.click("#modules tbody tr a")]);
  // 8CHN: no M at offset 1080, so the report reads 15 samples; players read 31 on 8 channels.
  lines = await page.$$eval("p.reading", (p) => p.map((x) => x.textContent));
  expect(lines.length === 1 && lines[0].startsWith("The text report reads this file as a 15-sample module"),
    `lines ${lines}`);
  const facts = await page.$eval("dl.facts", (dl) => dl.textContent);
  expect(facts.includes("Layout31 samples, tag 8CHN"), `facts ${facts}`);
  await page.close();
});

await check("an error row has a page with its reason", async () => {
  const page = await open("modules.html");
  await type(page, "unreadable");
  const rows = await bodyRows(page);
  expect(rows.length === 1 && rows[0].Status === "error", `rows ${JSON.stringify(rows)}`);
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.click("#modules tbody tr a")]);
  const reason = await page.$eval("p.error", (p) => p.textContent);
  expect(reason === "not a regular file or a folder", `reason ${reason}`);
  await page.close();
});

await check("without scripts the table page links plain pages of rows", async () => {
  const page = await browser.newPage();
  await page.setJavaScriptEnabled(false);
  await page.goto(siteUrl + "modules.html");
  const links = await page.$$eval(".row-pages a", (a) => a.map((x) => x.getAttribute("href")));
  expect(links.join() === "rows/1.html", `links ${links}`);
  await page.goto(siteUrl + "rows/1.html");
  const rows = await page.$$eval("table.modules tbody tr", (r) => r.length);
  expect(rows === 120, `${rows} rows`);
  await page.close();
});

await check("the pages read at 375 px without the page scrolling sideways", async () => {
  const rows = await open("rows/1.html");
  const modulePage = (await rows.$eval("tbody a", (a) => a.getAttribute("href"))).replace("../", "");
  await rows.close();
  for (const path of ["index.html", "modules.html", "rows/1.html", modulePage]) {
    const page = await open(path);
    await page.setViewport({ width: 375, height: 800 });
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    expect(wide <= 375, `${path} is ${wide} px wide`);
    await page.close();
  }
});

// The previews: only the piano's and the drums' samples sound (square waves); every other
// module's are zeros, so its song is silent and it has none.
const previewName = /^[0-9a-f]{32}-v2-30s\.opus$/;

// The module's page reached from the table, through the link of the only row the words keep.
async function modulePageOf(words) {
  const page = await open("modules.html");
  await type(page, words);
  await Promise.all([page.waitForNavigation({ waitUntil: "load" }), page.click("#modules tbody tr a")]);
  return page;
}

// Waits until the media element that `handle` gives has played past `seconds`, or fails
// with what the element says (a decoding error, a network state) after `patience` ms.
async function playedPast(page, handle, seconds, patience = 20000) {
  try {
    await page.waitForFunction((media, past) => media.currentTime > past && !media.paused,
      { timeout: patience }, handle, seconds);
  } catch {
    const state = await handle.evaluate((media) => ({ time: media.currentTime, paused: media.paused,
      ready: media.readyState, network: media.networkState, error: media.error?.message ?? media.error?.code ?? null,
      src: media.currentSrc }));
    throw new Error(`the preview did not play: ${JSON.stringify(state)}`);
  }
}

if (withPreviews) {
  await check("the browser decodes Ogg Opus", async () => {
    const page = await open("index.html");
    const answer = await page.evaluate(() => document.createElement("audio").canPlayType("audio/ogg; codecs=opus"));
    expect(answer === "probably" || answer === "maybe", `canPlayType: "${answer}"`);
    await page.close();
  });

  await check("a module's page plays its preview from the disk", async () => {
    const page = await modulePageOf("piano");
    const audio = await page.$("main audio");
    expect(audio, "no audio element");
    const element = await audio.evaluate((a) => ({ src: a.getAttribute("src"), controls: a.controls,
      preload: a.getAttribute("preload"), fallback: a.textContent }));
    expect(element.controls && element.preload === "none", `element ${JSON.stringify(element)}`);
    expect(element.src.startsWith("../audio/") && previewName.test(element.src.slice("../audio/".length)),
      `src ${element.src}`);
    expect(element.fallback === "Your browser cannot play Ogg Opus.", `fallback ${element.fallback}`);
    await audio.evaluate((a) => a.play());
    await playedPast(page, audio, 0.2);
    const played = await audio.evaluate((a) => ({ src: a.currentSrc, duration: a.duration, error: a.error }));
    expect(played.src === siteUrl + element.src.slice(3), `played ${played.src}`);
    expect(played.error === null, `error ${JSON.stringify(played.error)}`);
    // Song 1 is 24 list entries at speed 6, 24 × 7.68 s, so the preview is its first 30 s.
    expect(Math.abs(played.duration - 30) < 0.1, `duration ${played.duration}`);
    await audio.evaluate((a) => a.pause());
    // Its waveform beside it, with its title.
    const waveform = await page.$eval("#waveform-t", (t) => t.textContent);
    expect(waveform.startsWith("Loudness of song 1"), `waveform ${waveform}`);
    await page.close();
  });

  await check("a silent module's page has no player and says why", async () => {
    const page = await modulePageOf("filler 001");
    expect((await page.$$("audio")).length === 0, "an audio element");
    const lines = await page.$$eval("p.reading", (p) => p.map((x) => x.textContent));
    expect(lines.includes("No preview: song 1 is silent."), `lines ${lines}`);
    await page.close();
  });

  await check("a row's play button plays its preview, one at a time", async () => {
    // Every media element that is played, so that the test sees the table's own player.
    const page = await open("modules.html", (p) => p.evaluateOnNewDocument(() => {
      const players = new Set();
      window.belvaneTestPlayers = players;
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () { players.add(this); return play.call(this); };
    }));
    const buttonOf = async (words) => {
      await type(page, words);
      const buttons = await page.$$("#modules tbody tr button.play");
      expect(buttons.length === 1, `${buttons.length} buttons for "${words}"`);
      return buttons[0];
    };
    // The name as the accessibility tree gives it, and whether it reads as pressed.
    const stateOf = async (button) => {
      const node = await page.accessibility.snapshot({ root: button });
      return `${node?.role} "${node?.name}" ${node?.pressed ? "pressed" : "not pressed"}`;
    };
    const unpausedPlayer = async () => {
      const handle = await page.evaluateHandle(() => Array.from(window.belvaneTestPlayers).filter((m) => !m.paused));
      const count = await handle.evaluate((list) => list.length);
      expect(count === 1, `${count} players playing`);
      return handle.evaluateHandle((list) => list[0]);
    };

    // Only the two modules that sound have a button, in all the 120 rows.
    await type(page, "");
    await page.$eval("#filter", (input) => input.dispatchEvent(new Event("input")));
    let buttons = (await page.$$("#modules tbody tr button.play")).length;
    await page.click("#next");
    buttons += (await page.$$("#modules tbody tr button.play")).length;
    expect(buttons === 2, `${buttons} play buttons`);

    let piano = await buttonOf("piano");
    expect(await stateOf(piano) === 'button "Play the preview of piano dreams" not pressed', await stateOf(piano));
    await piano.click();
    expect(await stateOf(piano) === 'button "Stop the preview of piano dreams" pressed', await stateOf(piano));
    let player = await unpausedPlayer();
    await playedPast(page, player, 0.2);
    const pianoSource = await player.evaluate((m) => m.currentSrc);
    expect(pianoSource.startsWith(siteUrl + "audio/") && previewName.test(pianoSource.slice((siteUrl + "audio/").length)),
      `piano's preview ${pianoSource}`);

    // The drums' button stops the piano's preview and plays its own, through the same player.
    let drums = await buttonOf("drum machine");
    expect(await stateOf(drums) === 'button "Play the preview of drum machine" not pressed', await stateOf(drums));
    await drums.click();
    expect(await stateOf(drums) === 'button "Stop the preview of drum machine" pressed', await stateOf(drums));
    player = await unpausedPlayer();
    await playedPast(page, player, 0.2);
    const drumsSource = await player.evaluate((m) => m.currentSrc);
    expect(drumsSource !== pianoSource && previewName.test(drumsSource.slice((siteUrl + "audio/").length)),
      `drums' preview ${drumsSource}`);
    piano = await buttonOf("piano");
    expect(await stateOf(piano) === 'button "Play the preview of piano dreams" not pressed', await stateOf(piano));

    // Pressed again, the drums' button stops it, and nothing plays.
    drums = await buttonOf("drum machine");
    await drums.click();
    expect(await stateOf(drums) === 'button "Play the preview of drum machine" not pressed', await stateOf(drums));
    const unpaused = await page.evaluate(() => Array.from(window.belvaneTestPlayers).filter((m) => !m.paused).length);
    expect(unpaused === 0, `${unpaused} players still playing`);
    await page.close();
  });
}

await browser.close();
await check("no console error, script error, dialog or request outside the site", async () => {
  expect(problems.length === 0, problems.join("; "));
});
const failed = results.filter(([, ok]) => !ok).length;
for (const [name, ok] of results) console.log(`${ok ? "ok" : "FAILED"}: ${name}`);
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
