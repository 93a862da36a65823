// The table of modules: sorting, filtering as one types, and a page of rows drawn at a time,
// from the rows' data: modules.js, then the parts it names, loaded once the page has been
// drawn. Text goes into the page only as textContent.
"use strict";
(function () {
  const PATH = 1, MEMBER = 2, TITLE = 3, CHANNELS = 4, LENGTH = 5, SONGS = 6,
    SIZE = 7, OK = 8, TAG = 9, SAMPLES = 10, ERROR = 11, MODULE = 12, PREVIEW = 13;
  const ROWS_PER_PAGE = 100;
  const rows = Array.isArray(window.belvaneModules) ? window.belvaneModules : [];
  const parts = Array.isArray(window.belvaneModuleParts) ? window.belvaneModuleParts : [];
  const table = document.getElementById("modules");
  const body = table.tBodies[0];
  const filter = document.getElementById("filter");
  const shown = document.getElementById("shown");
  const previous = document.getElementById("previous");
  const next = document.getElementById("next");
  const position = document.getElementById("position");
  const hasMember = table.tHead.rows[0].cells.length === 8;
  const columns = hasMember
    ? [PATH, MEMBER, TITLE, CHANNELS, LENGTH, SONGS, SIZE, OK]
    : [PATH, TITLE, CHANNELS, LENGTH, SONGS, SIZE, OK];
  const numeric = new Set([CHANNELS, LENGTH, SONGS, SIZE]);
  const number = new Intl.NumberFormat("en");

  // One preview plays at a time, through one player; its button says what pressing does.
  const player = new Audio();
  player.preload = "none";
  let playing = null;  // the button of the row whose preview plays
  function label(button, row, playingNow) {
    const name = row[TITLE] || row[PATH];
    button.textContent = playingNow ? "\u25A0" : "\u25B6";
    button.setAttribute("aria-label", (playingNow ? "Stop the preview of " : "Play the preview of ") + name);
    button.setAttribute("aria-pressed", playingNow ? "true" : "false");
  }
  function stop() {
    if (playing === null) return;
    player.pause();
    label(playing.button, playing.row, false);
    playing = null;
  }
  player.addEventListener("ended", stop);
  function playButton(row) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "play";
    label(button, row, playing !== null && playing.row === row);
    if (playing !== null && playing.row === row) playing.button = button;
    button.addEventListener("click", () => {
      const again = playing !== null && playing.row === row;
      stop();
      if (again) return;
      player.src = "audio/" + row[PREVIEW];
      playing = { row: row, button: button };
      label(button, row, true);
      player.play().catch(stop);
    });
    return button;
  }

  const haystacks = [];  // folded text of each row, made as the rows arrive
  const sortKeys = new Map();  // a column's key of each row, made at the first sort by it
  let matching = rows.map((row, index) => index);
  let sortColumn = PATH;
  let descending = false;
  let page = 0;

  function lower(text) { return text === null ? "" : String(text).toLowerCase(); }

  // Lower case without accents, so that "morder" finds "Mörder" and "CAFE" finds "café": the
  // letters apart from their combining marks.
  function folded(text) { return lower(text).normalize("NFD").replace(/\p{M}/gu, ""); }

  function haystack(row) {
    return [row[PATH], row[MEMBER], row[TITLE], row[TAG], row[SAMPLES]].map(folded).join("\n");
  }

  function status(row) {
    if (!row[OK]) return "error";
    return row[MODULE] === 0 ? "no module" : "ok";
  }

  function duration(ms) {
    if (ms === null) return "";
    if (ms < 0) return "endless";
    const seconds = Math.floor((ms + 500) / 1000);
    const two = (n) => String(n).padStart(2, "0");
    if (seconds >= 3600) {
      return Math.floor(seconds / 3600) + ":" + two(Math.floor(seconds / 60) % 60) + ":" + two(seconds % 60);
    }
    return Math.floor(seconds / 60) + ":" + two(seconds % 60);
  }

  function cellText(row, column) {
    switch (column) {
      case CHANNELS: case SONGS: return row[OK] && row[column] !== null ? String(row[column]) : "";
      case LENGTH: return duration(row[LENGTH]);
      case SIZE: return row[SIZE] === null ? "" : number.format(row[SIZE]);
      case OK: return status(row);
      default: return row[column] === null ? "" : row[column];
    }
  }

  function sortKey(row, column) {
    if (column === LENGTH && row[LENGTH] !== null && row[LENGTH] < 0) return Infinity;
    if (numeric.has(column)) return row[column] === null ? null : row[column];
    if (column === OK) return status(row);
    return lower(row[column]);
  }

  function keysOf(column) {
    let keys = sortKeys.get(column);
    if (keys === undefined) sortKeys.set(column, keys = []);
    while (keys.length < rows.length) keys.push(sortKey(rows[keys.length], column));
    return keys;
  }

  function sortMatching() {
    const keys = keysOf(sortColumn);
    matching.sort((a, b) => compare(keys, a, b));
  }

  function compare(keys, a, b) {
    const x = keys[a], y = keys[b];
    if (x === y) return a - b;
    if (x === null) return 1;  // empty cells last, both ways
    if (y === null) return -1;
    const order = x < y ? -1 : x > y ? 1 : 0;
    return (descending ? -order : order) || a - b;
  }

  // The rows are files: modules, as the overview counts them, and the others (files that are
  // no module, files that could not be read), counted once for each new set of matching rows.
  let counted = null, countedModules = 0;
  function kinds() {
    if (counted !== matching) {
      countedModules = 0;
      for (const index of matching) if (rows[index][OK] && rows[index][MODULE] !== 0) countedModules++;
      counted = matching;
    }
    const others = matching.length - countedModules;
    const modules = number.format(countedModules) + (countedModules === 1 ? " module" : " modules");
    if (others === 0) return modules;
    const other = number.format(others) + (others === 1 ? " other file" : " other files");
    return countedModules === 0 ? other : modules + " and " + other;
  }

  function draw() {
    const pages = Math.max(1, Math.ceil(matching.length / ROWS_PER_PAGE));
    page = Math.min(page, pages - 1);
    const first = page * ROWS_PER_PAGE;
    const end = Math.min(first + ROWS_PER_PAGE, matching.length);
    const fragment = document.createDocumentFragment();
    for (let i = first; i < end; i++) {
      const row = rows[matching[i]];
      const tr = document.createElement("tr");
      columns.forEach((column) => {
        const td = document.createElement("td");
        if (!numeric.has(column)) td.className = "text";
        if (column === PATH) {
          const a = document.createElement("a");
          a.href = "modules/" + row[0];
          const code = document.createElement("code");
          code.textContent = row[PATH];
          a.appendChild(code);
          td.appendChild(a);
        } else if (column === MEMBER) {
          const code = document.createElement("code");
          code.textContent = cellText(row, column);
          td.appendChild(code);
        } else {
          td.textContent = cellText(row, column);
          if (column === OK && status(row) !== "ok") td.title = row[ERROR];
          if (column === TITLE && row[PREVIEW]) td.prepend(playButton(row));
        }
        tr.appendChild(td);
      });
      fragment.appendChild(tr);
    }
    body.replaceChildren(fragment);
    shown.textContent = matching.length === 0
      ? "No file matches (" + number.format(rows.length) + " rows in all)."
      : "Rows " + number.format(first + 1) + " to " + number.format(end) + " of " +
        number.format(matching.length) + (matching.length === rows.length ? ": " : " matching: ") +
        kinds() + (matching.length === rows.length ? "." : " (" + number.format(rows.length) + " rows in all).");
    position.textContent = "Page " + number.format(page + 1) + " of " + number.format(pages);
    previous.disabled = page === 0;
    next.disabled = page + 1 >= pages;
  }

  function foldArrivedRows() {
    while (haystacks.length < rows.length) haystacks.push(haystack(rows[haystacks.length]));
  }

  function applyFilter(keepPage) {
    const words = folded(filter.value).split(/\s+/).filter((word) => word.length > 0);
    if (words.length === 0) {
      matching = rows.map((row, index) => index);
    } else {
      foldArrivedRows();
      matching = [];
      for (let i = 0; i < rows.length; i++) {
        const text = haystacks[i];
        if (words.every((word) => text.includes(word))) matching.push(i);
      }
    }
    sortMatching();
    if (keepPage !== true) page = 0;
    draw();
  }

  // The other parts of the data, in order, after the page's first rows are drawn; the table
  // takes in their rows once all have come. data-loaded="all" says when.
  function loadParts() {
    let left = parts.length;
    const arrived = () => {
      foldArrivedRows();
      if (--left > 0) return;
      applyFilter(true);
      table.dataset.loaded = "all";
    };
    parts.forEach((source) => {
      const script = document.createElement("script");
      script.src = source;
      script.async = false;
      script.addEventListener("load", arrived);
      script.addEventListener("error", arrived);
      document.body.appendChild(script);
    });
  }

  const heads = Array.from(table.tHead.rows[0].cells);
  heads.forEach((th, index) => {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = th.textContent;
    th.replaceChildren(button);
    button.addEventListener("click", () => {
      const column = columns[index];
      descending = column === sortColumn ? !descending : false;
      sortColumn = column;
      heads.forEach((other) => other.removeAttribute("aria-sort"));
      th.setAttribute("aria-sort", descending ? "descending" : "ascending");
      sortMatching();
      page = 0;
      draw();
    });
  });
  heads[0].setAttribute("aria-sort", "ascending");

  filter.addEventListener("input", () => applyFilter(false));
  previous.addEventListener("click", () => { page--; draw(); });
  next.addEventListener("click", () => { page++; draw(); });
  document.getElementById("controls").hidden = false;
  document.getElementById("pager").hidden = false;
  sortMatching();
  draw();
  if (parts.length === 0) {
    table.dataset.loaded = "all";
  } else if (document.readyState === "complete") {
    loadParts();
  } else {
    window.addEventListener("load", loadParts);
  }
  // The rows' folded text before the first filter, once the first rows are on the screen.
  setTimeout(foldArrivedRows, 0);
})();
