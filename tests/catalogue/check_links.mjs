// Every page of a catalogue: each href and src is a relative link to a file of the site, the
// page carries the content security policy, and no markup runs script or sets a style inline.
//   node check_links.mjs <site folder>
import { readdirSync, readFileSync, statSync, existsSync } from "node:fs";
import { join, dirname, resolve, relative, sep } from "node:path";

const site = resolve(process.argv[2] ?? "");
const policy = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; " +
  "script-src 'self'; style-src 'self'; img-src 'self' data:; media-src 'self'; base-uri 'none'; form-action 'none'\">";
const failures = [];
let pages = 0;
let links = 0;

function files(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? files(join(folder, entry.name)) : [join(folder, entry.name)]);
}

function unescape(value) {
  return value.replace(/&(lt|gt|quot|#39|amp);/g, (_, name) =>
    ({ lt: "<", gt: ">", quot: "\"", "#39": "'", amp: "&" })[name]);
}

for (const file of files(site).filter((name) => name.endsWith(".html"))) {
  pages++;
  const html = readFileSync(file, "utf8");
  const where = relative(site, file);
  if (!html.includes(policy)) failures.push(`${where}: no content security policy`);
  // Only the attributes the site writes; the tags' text is escaped, so "<" starts a real tag.
  for (const tag of html.match(/<[a-zA-Z][^<>]*>/g) ?? []) {
    if (/\son[a-z]+\s*=/i.test(tag)) failures.push(`${where}: an event handler in ${tag}`);
    if (/\sstyle\s*=/i.test(tag)) failures.push(`${where}: an inline style in ${tag}`);
    if (/^<script\b/i.test(tag) && !/\ssrc="/.test(tag)) failures.push(`${where}: an inline script`);
    for (const [, attribute, value] of tag.matchAll(/\s(href|src)="([^"]*)"/g)) {
      links++;
      const target = unescape(value);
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
console.log(`${pages} pages, ${links} links checked`);
console.log(`${failures.length === 0 ? 1 : 0} passed, ${failures.length === 0 ? 0 : 1} failed`);
process.exit(failures.length === 0 ? 0 : 1);
