#!/usr/bin/env bash
# Runs every jq and SQL recipe of the documentation, with the system's own jq and sqlite3, on
# the JSON Lines and the database that belvane-index makes of a small collection with an archive:
#   run_recipes.sh <belvane-index> <write_recipe_collection> <work folder> FILE...
# A FILE ending in .md gives, in its ```sh blocks, every line that starts with "jq " or
# "sqlite3 " (run as a shell command line in the work folder, where index.jsonl and music.db
# lie) and, in its ```sql blocks, every statement: the lines that are not blank and not a "-- "
# comment, up to one that ends with ";" (run with sqlite3 on music.db). A FILE ending in .1 (a manual page) gives the lines
# of its literal blocks (.Bd -literal ... .Ed) that start with "jq " or "sqlite3 ".
# A recipe fails on a status other than 0, on any output to standard error, and when its output
# holds the archive's path (collection/set.zip) without a member after it: every member's names
# begin with songs/ or copies/, after a "/", a tab or a "|", as a JSON array or not. (A statement
# that groups by path counts per file, an archive being one, and is not held to that.) A recipe
# that reads a figure of the music fails when its output names a file that is no module (the
# collection holds such files, loose and in the archive, named apart from every module). So that no recipe escapes,
# a line anywhere in a code block that calls jq or sqlite3 and is not one of these recipes (in
# another kind of block, or not at the line's start) fails the run, and so do FILEs of none.
set -uo pipefail
index=$(realpath "$1")
writer=$(realpath "$2")
work=$3
shift 3

rm -rf "$work"
mkdir -p "$work/collection"
"$writer" "$work/collection" || exit 1
cd "$work" || exit 1
if ! "$index" --quiet --jsonl index.jsonl --db music.db collection 2> index.err; then
    echo "run_recipes.sh: belvane-index failed:"
    cat index.err
    exit 1
fi
grep -q '"member":\["songs/retrigger.mod"\]' index.jsonl ||
    { echo "run_recipes.sh: the JSON Lines lack the archive's members"; exit 1; }
# The last names of the files that are no module, none of which a module bears too.
file_names() { jq -r "select(.module == $1) | (.member // [.path])[-1] | sub(\".*/\"; \"\")" index.jsonl | sort -u; }
file_names false > no_module_names.txt
[ -s no_module_names.txt ] && [ -z "$(comm -12 no_module_names.txt <(file_names true))" ] ||
    { echo "run_recipes.sh: the collection lacks files that are no module, named apart"; exit 1; }

# Each recipe as "kind<TAB>where<TAB>text": kind is sh or sql, or bad for a line that calls jq or
# sqlite3 and is no recipe.
extract() {
    local file=$1
    case "$file" in
    *.md)
        awk -v file="$file" '
            function calls(line) { return line ~ /(^|[|;&(`])[ \t]*(jq|sqlite3)( |$)/ }
            /^[ \t]*```/ {
                if (fence == "") { fence = $0; sub(/^[ \t]*```/, "", fence); if (fence == "") fence = "plain"; next }
                if (statement != "") print "sql\t" file ":" start "\t" statement
                fence = ""; statement = ""; next
            }
            fence == "sh" && /^(jq|sqlite3) / { print "sh\t" file ":" NR "\t" $0; next }
            fence == "sql" && NF && !/^[ \t]*--/ {
                # A statement runs to the line that ends it with ";" (a comment may follow).
                if (statement == "") { statement = $0; start = NR } else statement = statement " " $0
                if ($0 ~ /;[ \t]*(--.*)?$/) { print "sql\t" file ":" start "\t" statement; statement = "" }
                next
            }
            fence != "" && calls($0) { print "bad\t" file ":" NR "\t" $0 }
            fence == "" && /^    (jq|sqlite3) / { print "bad\t" file ":" NR "\t" $0 }
        ' "$file"
        ;;
    *.1)
        awk -v file="$file" '
            /^\.Bd -literal/ { literal = 1; next }
            /^\.Ed/ { literal = 0; next }
            literal {
                line = $0
                gsub(/\\&/, "", line); gsub(/\\e/, "\\", line)
                if (line ~ /^(jq|sqlite3) /) print "sh\t" file ":" NR "\t" line
                else if (line ~ /(^|[|;&(`])[ \t]*(jq|sqlite3)( |$)/) print "bad\t" file ":" NR "\t" line
            }
        ' "$file"
        ;;
    *)
        echo "bad	$file	(neither a .md file nor a manual page)"
        ;;
    esac
}

failures=0
count=0
# A recipe that reads a figure of the music (not only paths, sizes and sha256) is about
# modules, and must leave out the files that are no module.
music_terms='effect|layout|channels|songs|duration|sample|title|calculated_size|music_hash|same_music|pattern|notes'
fail() {
    echo "FAIL $1: $2"
    shift 2
    for text in "$@"; do [ -z "$text" ] || printf '%s\n' "$text" | sed 's/^/    /'; done
    failures=$((failures + 1))
}

for file in "$@"; do
    recipes=$(extract "$file")
    if [ -z "$recipes" ]; then
        echo "none $file: no recipe"
        continue
    fi
    while IFS=$'\t' read -r kind where text; do
        count=$((count + 1))
        case "$kind" in
        sh) bash -o pipefail -c "$text" > out.txt 2> err.txt < /dev/null ;;
        sql) sqlite3 -bail music.db "$text" > out.txt 2> err.txt < /dev/null ;;
        *)
            fail "$where" "calls jq or sqlite3 but is no recipe this test can run (a \`\`\`sh line starting with jq or sqlite3, or a \`\`\`sql statement)" "$text"
            continue
            ;;
        esac
        status=$?
        if [ "$status" -ne 0 ] || [ -s err.txt ]; then
            fail "$where" "status $status" "$text" "$(cat err.txt)"
        elif [[ "$text" != *"GROUP BY path "* ]] && [ "$(grep -o 'set\.zip' out.txt | wc -l)" -ne \
            "$(grep -Eo 'set\.zip[/	|](\[")?(songs|copies)/' out.txt | wc -l)" ]; then
            fail "$where" "shows the archive's path without the member" "$text" "$(grep -E 'set\.zip' out.txt | head -n 3)"
        elif [[ "$text" =~ $music_terms ]] && grep -qFwf no_module_names.txt out.txt; then
            fail "$where" "lists a file that is no module" "$text" "$(grep -Fwf no_module_names.txt out.txt | head -n 3)"
        else
            echo "ok   $where: $(wc -l < out.txt) lines: $text"
        fi
    done <<< "$recipes"
done
[ "$count" -gt 0 ] || fail "$*" "no recipe found at all"
echo "$count recipes, $failures failed"
[ "$failures" -eq 0 ]
