#!/usr/bin/env python3
# The table's data of a large collection written directly, for timing the table page in the
# browser without a database of that many modules: the rows of a site that belvane-index
# wrote, repeated under new paths (each copy in a folder of its own, so that the paths stay in
# order) up to ROWS rows, cut into modules.js and table/N.js as the catalogue cuts them.
# Only modules.js and table/ are replaced (so run it on a site as belvane-index wrote it, not
# twice); the pages of the modules are not written.
#   bench/write_table_rows.py <site folder> <rows>
import json
import os
import sys

ROWS_PER_PART = 10000  # rows_per_part in catalogue/pages/catalogue_pages_internal.hpp

site, wanted = sys.argv[1], int(sys.argv[2])
with open(os.path.join(site, "modules.js"), encoding="utf-8") as f:
    lines = f.read().split("\n")
head = lines[:2]  # "use strict" and the comment naming the fields
rows = [json.loads(line[:-1]) for line in lines if line.startswith("[")]
if not rows:
    sys.exit("write_table_rows.py: no rows in modules.js")

def made_rows():
    copy = 0
    while True:
        for row in rows:
            out = list(row)
            folder = f"/copies/{copy:07d}"
            out[0] = f"{copy:07d}{row[0]}"
            out[1] = folder + row[1]
            # Each copy a file of its own bytes; every ten copies hold the same music.
            if len(out) > 17 and out[17] is not None:
                out[17] = f"{copy:07d}{out[17][7:]}"
            if len(out) > 16 and out[16] is not None:
                out[16] = f"{copy // 10:07d}{out[16][7:]}"
            yield out
        copy += 1

parts = (wanted + ROWS_PER_PART - 1) // ROWS_PER_PART
os.makedirs(os.path.join(site, "table"), exist_ok=True)
for name in os.listdir(os.path.join(site, "table")):
    os.remove(os.path.join(site, "table", name))
source = made_rows()
for number in range(1, parts + 1):
    count = min(ROWS_PER_PART, wanted - (number - 1) * ROWS_PER_PART)
    body = "".join(json.dumps(next(source), ensure_ascii=True, separators=(",", ":")) + ",\n" for _ in range(count))
    if number == 1:
        text = "\n".join(head) + "\nwindow.belvaneModules = [\n" + body + "];\n"
        if parts > 1:
            names = ", ".join(f'"table/{n}.js"' for n in range(2, parts + 1))
            text += f"window.belvaneModuleParts = [{names}];\n"
        path = os.path.join(site, "modules.js")
    else:
        text = "\n".join(head) + "\nwindow.belvaneModules.push(\n" + body + ");\n"
        path = os.path.join(site, "table", f"{number}.js")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
print(f"write_table_rows.py: {wanted} rows in {parts} parts in {site}")
