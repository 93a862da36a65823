// Every page of a catalogue: each href and src is a relative link to a file of the site (or,
// marked rel="external", to a file of the collection that exists), the page carries the
// content security policy, and no markup runs script or sets a style inline.
//   node check_links.mjs <site folder>
import { readdirSync, readFileSync, statSync, existsSync } from "node:fs";
import { join, dirname, resolve, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

const site = resolve(process.argv[2] ?? "");
const policy = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; " +
  "script-src 'self'; style-src 'self'; img-src 'self' data:; media-src 'self'; base-uri 'none'; form-action 'none'\">";
const failures = [];
let pages = 0;
let links = 0;
let external = 0;

function files(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? files(join(folder, entry.name)) : [join(folder, entry.name)]);
}

function unescape(value) {
  return value.replace(/&(lt|gt|quot|#39|amp);/g, (_, name) =>
    ({ lt: "<", gt: ">", quot: "\"", "#39": "'", amp: "&" })[name]);
}

function bytesOf(encoded) {
  const bytes = [];
  for (let at = 0; at < encoded.length; at++) {
    if (encoded[at] === "%") {
      bytes.push(parseInt(encoded.slice(at + 1, at + 3), 16));
      at += 2;
    } else {
      bytes.push(...Buffer.from(encoded[at]));
    }
  }
  return Buffer.from(bytes);
}

for (const file of files(site).filter((name) => name.endsWith(".html"))) {
  pages++;
  const html = readFileSync(file, "utf8");
  const where = relative(site, file);
  if (!html.includes(policy)) failures.push(`${where}: no content security policy`);
  // Only the attributes the site writes; the tags' text is escaped, so "<" starts a real tag.
  for (const tag of html.match(/<[a-zA-Z][^<>]*>/g) ?? []) {
    // Attributes' values hold text (a path in a title), escaped: only the markup outside them counts.
    const markup = tag.replace(/"[^"]*"/g, '""');
    if (/\son[a-z]+\s*=/i.test(markup)) failures.push(`${where}: an event handler in ${tag}`);
    if (/\sstyle\s*=/i.test(markup)) failures.push(`${where}: an inline style in ${tag}`);
    if (/^<script\b/i.test(tag) && !/\ssrc="/.test(tag)) failures.push(`${where}: an inline script`);
    for (const [, attribute, value] of tag.matchAll(/\s(href|src)="([^"]*)"/g)) {
      links++;
      const target = unescape(value);
      // A link to a file of the collection (the module, its archive, its report), outside the
      // site: it must lead to that file on the disk, relative where the site can reach it.
      if (/\srel="external"/.test(tag)) {
        // Percent-decoded to bytes: a name need not be UTF-8.
        const path = target.startsWith("file:") ? fileURLToPath(target)
                                                : Buffer.concat([Buffer.from(dirname(file) + sep), bytesOf(target)]);
        // (An error row's file may be no regular file: a pipe given as a PATH.)
        if (!existsSync(path)) {
          failures.push(`${where}: ${attribute} "${target}" leads to no file of the collection`);
        }
        external++;
        continue;
      }
      if (/^[a-z][a-z0-9+.-]*:/i.test(target) || target.startsWith("/")) {
        failures.push(`${where}: ${attribute} "${target}" leads out of the site`);
        continue;
      }
      const path = target.split("#")[0];
      if (path === "") continue;  // a fragment of the same page
      const full = resolve(dirname(file), decodeURIComponent(path));
      if (full !== site && !full.startsWith(site + sep)) {
        failures.push(`${where}: ${attribute} "${target}" leads out of the site`);
      } else if (!existsSync(full) || !statSync(full).isFile()) {
        failures.push(`${where}: ${attribute} "${target}" leads to no file`);
      }
    }
  }
}
if (pages === 0) failures.push(`no page in ${site}`);
for (const failure of failures.slice(0, 50)) console.log(failure);
console.log(`${pages} pages, ${links} links checked, ${external} of them to the collection's files`);
console.log(`${failures.length === 0 ? 1 : 0} passed, ${failures.length === 0 ? 0 : 1} failed`);
process.exit(failures.length === 0 ? 0 : 1);
