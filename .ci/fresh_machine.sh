#!/usr/bin/env bash
# The README's quick start on a fresh Debian 12, for real: in a throwaway minbase root made with
# debootstrap, with a clone of the commit under test, the README's two commands run exactly as
# written there. Before the second, builds with only the first command's packages (and then with
# GoogleTest but no libxmp) show that a missing test tool never breaks the build. In a second,
# untouched root, the Debian package given is installed with apt-get and used from PATH; in a
# third, a user with sudo runs the two commands.
#   .ci/fresh_machine.sh <belvane_*.deb>
# Runs as root. BELVANE_ROOT_CACHE names the folder for a tarball of the base root, reused for a
# week ("" for none); without one, debootstrap makes the root from the configured mirror.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
deb=$(realpath "$1")
suite=bookworm
cache=${BELVANE_ROOT_CACHE-/var/cache/belvane-ci}
chroot_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

[ "$(id -u)" -eq 0 ] || { echo "fresh_machine.sh: needs root (debootstrap, chroot)"; exit 1; }
[ -f "$deb" ] || { echo "fresh_machine.sh: no package $deb"; exit 1; }

# The Debian mirror this machine's apt uses for the suite, from the deb822 sources or the one-line
# list; deb.debian.org where neither names one.
debian_mirror() {
    local mirror=""
    if compgen -G "/etc/apt/sources.list.d/*.sources" > /dev/null; then
        mirror=$(awk -v suite="$suite" '
            BEGIN { RS = ""; FS = "\n" }
            {
                types = uris = suites = ""
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^Types:/) types = $i
                    else if ($i ~ /^URIs:/) uris = $i
                    else if ($i ~ /^Suites:/) suites = $i
                }
                if (types ~ /[ \t]deb([ \t]|$)/ && (" " suites " ") ~ ("[ \t]" suite "[ \t]")) {
                    split(uris, u, /[ \t]+/); print u[2]; exit
                }
            }' /etc/apt/sources.list.d/*.sources)
    fi
    if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
        mirror=$(sed -e 's/\[[^]]*\]//' /etc/apt/sources.list |
            awk -v suite="$suite" '$1 == "deb" && $3 == suite && !found { print $2; found = 1 }')
    fi
    echo "${mirror:-http://deb.debian.org/debian}"
}
mirror=$(debian_mirror)

work=$(mktemp -d "${TMPDIR:-/var/tmp}/belvane-fresh.XXXXXX")
roots=()

unmount_root() {
    local root=$1
    for point in dev/pts dev sys proc; do
        if mountpoint -q "$root/$point"; then
            umount "$root/$point" || umount -l "$root/$point" || true
        fi
    done
}

# A root that has done its part goes at once, to keep the disk free.
drop_root() {
    local root=$1
    unmount_root "$root"
    if grep -q " ${root}/" /proc/self/mountinfo; then
        echo "fresh_machine.sh: mounts left under $root"
        exit 1
    fi
    rm -rf --one-file-system "$root"
}

# Everything goes, also when a step failed; but nothing is removed while a mount is left inside.
cleanup() {
    local status=$?
    for root in "${roots[@]}"; do unmount_root "$root"; done
    if grep -q " ${work}/" /proc/self/mountinfo; then
        echo "fresh_machine.sh: mounts left under $work; not removed"
        exit 1
    fi
    rm -rf --one-file-system "$work"
    exit "$status"
}
trap cleanup EXIT
trap "exit 130" INT TERM HUP

step_start=$SECONDS
step() {
    echo "   ok: $1 ($((SECONDS - step_start)) s)"
    step_start=$SECONDS
}

# The base root as debootstrap leaves it, kept as a tarball: the cached one while it is less than
# a week old and whole, else one made anew from the mirror (and cached).
cached=""
[ -z "$cache" ] || cached=$cache/$suite-minbase-$(dpkg --print-architecture).tar.gz
if [ -n "$cached" ] && [ -n "$(find "$cached" -mtime -7 2> /dev/null)" ] && gzip -t "$cached" 2> /dev/null; then
    base=$cached
    step "base root from $cached"
else
    roots+=("$work/base")  # debootstrap mounts proc and sys there while it works
    debootstrap --variant=minbase "$suite" "$work/base" "$mirror" > "$work/debootstrap.log" 2>&1 ||
        { tail -n 30 "$work/debootstrap.log"; exit 1; }
    base=$work/base.tar.gz
    tar -C "$work/base" --numeric-owner -czf "$base" .
    rm -rf --one-file-system "$work/base"
    if [ -n "$cached" ]; then
        { mkdir -p "$cache" && cp "$base" "$cached.$$" && mv "$cached.$$" "$cached"; } || rm -f "$cached.$$"
    fi
    step "debootstrap --variant=minbase $suite from $mirror"
fi

# A new root from the base tarball, with what apt and the tests need mounted.
new_root() {
    local root=$work/$1
    mkdir "$root"
    roots+=("$root")
    tar -C "$root" --numeric-owner -xzf "$base"
    mount -t proc proc "$root/proc"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    echo "127.0.1.1 $(hostname)" >> "$root/etc/hosts"
    # Like resolv.conf, the machine's own certificate authorities (a network that inspects TLS
    # has one): npm, which the browser tests install with, needs them to reach its registry.
    if compgen -G "/usr/local/share/ca-certificates/*.crt" > /dev/null; then
        cat /usr/local/share/ca-certificates/*.crt > "$root/etc/machine-ca-certificates.crt"
    fi
}

# Runs a shell command line in a root, with a clean environment, in the folder given, as root or
# (with run_as set) as that user; its output goes to the log named, and only the log's end is
# shown when it fails.
run_as=""
in_root() {
    local root=$1 folder=$2 log=$3 command=$4
    local user=() home=/root
    if [ -n "$run_as" ]; then
        user=(/usr/bin/setpriv "--reuid=$run_as" "--regid=$run_as" --init-groups)
        home=/home/$run_as
    fi
    local certificates=()
    if [ -f "$root/etc/machine-ca-certificates.crt" ]; then
        certificates=(NODE_EXTRA_CA_CERTS=/etc/machine-ca-certificates.crt)
    fi
    if ! chroot "$root" "${user[@]}" /usr/bin/env -i HOME="$home" PATH="$chroot_path" LANG=C.UTF-8 \
        "${certificates[@]}" \
        CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
        /bin/bash -c "cd $folder && $command" > "$work/$log" 2>&1; then
        echo "FAIL in the fresh root${run_as:+, as $run_as}: $command"
        tail -n 60 "$work/$log"
        exit 1
    fi
}

# The "Left out" lines of a configure log must name exactly the tools given (and the log must
# show a configure run at all).
expect_left_out() {
    local log=$1
    shift
    grep -q "^-- Build files have been written to" "$work/$log" ||
        { echo "FAIL: $log shows no configure run"; exit 1; }
    local found
    found=$(sed -n 's/^-- Left out (\(.*\) not found).*/\1/p' "$work/$log" | sort -u)
    local expected
    expected=$(printf '%s\n' "$@" | sort -u)
    if [ "$found" != "$expected" ]; then
        echo "FAIL: $log leaves out checks for:"
        echo "$found"
        echo "expected:"
        echo "$expected"
        exit 1
    fi
    echo "   $log left out, each in one line: $(echo "$found" | paste -sd, | sed 's/,/, /g')"
}

# 1. The quick start, in a root that holds the base system and a clone of the commit under test.
quick=$work/quick
new_root quick
git clone --quiet "$repo" "$quick/root/belvane"
if [ "$(git -C "$quick/root/belvane" rev-parse HEAD)" != "$(git -C "$repo" rev-parse HEAD)" ]; then
    echo "FAIL: the clone is not at the commit under test"
    exit 1
fi
mapfile -t commands < <(awk '
    /^## / { section = $0 }
    section == "## Quick start" && /^```/ { if (inside) exit; inside = 1; next }
    inside && NF && !/^#/' "$quick/root/belvane/README.md")
if [ "${#commands[@]}" -ne 2 ]; then
    echo "FAIL: the README's quick start holds ${#commands[@]} commands, not 2"
    exit 1
fi
step "fresh root with a clone of $(git -C "$repo" rev-parse --short HEAD)"

in_root "$quick" /root/belvane quick-start-1.log "${commands[0]}"
grep -q "^Belvane v" "$work/quick-start-1.log" || { echo "FAIL: the first command showed no report"; exit 1; }
# ... and belvane-index whole: its JSON line with the identities, the database's counts line,
# and --db and the archives in its options.
grep -q '^{"path":"examples/demo.mod",.*"sha256":"[0-9a-f]\{64\}"' "$work/quick-start-1.log" ||
    { echo "FAIL: the first command showed no JSON line with a sha256"; exit 1; }
grep -q "^belvane-index: build/examples.db: " "$work/quick-start-1.log" ||
    { echo "FAIL: the first command wrote no database"; exit 1; }
in_root "$quick" /root/belvane index-help.log "./build/belvane-index --help"
grep -q -- "--db" "$work/index-help.log" && grep -q -- "--no-archives" "$work/index-help.log" &&
    grep -q -- "--no-hashes" "$work/index-help.log" ||
    { echo "FAIL: the first command's belvane-index lacks --db, archives or hashes:"; cat "$work/index-help.log"; exit 1; }
# The manual pages lie in the build where man -M build/man reads them, as the README says.
for page in belvane belvane-index; do
    [ -s "$quick/root/belvane/build/man/man1/$page.1" ] ||
        { echo "FAIL: the first command left no build/man/man1/$page.1"; exit 1; }
done
if [ -n "$(git -C "$quick/root/belvane" status --porcelain)" ]; then
    echo "FAIL: the first command left files in the source tree that git sees:"
    git -C "$quick/root/belvane" status --porcelain
    exit 1
fi
# Left out: the test tools of deps/debian-test.txt, and nothing of the build.
test_tools_only=(GoogleTest libxmp clang++ mandoc strace Node.js jq sqlite3 xxd opus-tools
    "mingw-w64 (x86_64-w64-mingw32-g++-posix)" Wine)
expect_left_out quick-start-1.log "${test_tools_only[@]}"
if grep -E "^-- .*(not found: belvane-index|belvane-index is (not )?built without|belvane-index is not built)" "$work/quick-start-1.log"; then
    echo "FAIL: the first command's build leaves a feature of belvane-index out"
    exit 1
fi
step "the README's first command: build packages, build, demo report, belvane-index whole"

# 2. With the first command's packages only, tests on: configure, build and the tests that are left.
in_root "$quick" /root/belvane build-packages-only.log \
    "cmake -S . -B build-build-packages-only -DBELVANE_TESTS=ON && cmake --build build-build-packages-only && ctest --test-dir build-build-packages-only --output-on-failure --no-tests=error"
expect_left_out build-packages-only.log "${test_tools_only[@]}"
step "only the build packages, tests on: configured, built, remaining tests passed"

# ... and with GoogleTest but no libxmp, clang or mandoc: the real-module tests build without
# their libxmp part (the suite itself runs below, with everything).
in_root "$quick" /root/belvane without-libxmp.log \
    "DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libgtest-dev && cmake -S . -B build-without-libxmp && cmake --build build-without-libxmp"
expect_left_out without-libxmp.log libxmp clang++ mandoc strace Node.js jq sqlite3 xxd opusfile openmpt123 \
    opus-tools "mingw-w64 (x86_64-w64-mingw32-g++-posix)" Wine
step "GoogleTest without libxmp: configured and built"

in_root "$quick" /root/belvane quick-start-2.log "${commands[1]}"
grep -q "^100% tests passed" "$work/quick-start-2.log" || { echo "FAIL: the second command's tests"; exit 1; }
expect_left_out quick-start-2.log "mingw-w64 (x86_64-w64-mingw32-g++-posix)" Wine
echo "   $(grep -m1 "tests passed" "$work/quick-start-2.log")"
step "the README's second command: test packages, build, whole test suite"

drop_root "$quick"

# 3. The Debian package in an untouched root: apt-get resolves what it needs, the program runs
# from PATH and man finds its page.
package=$work/package
new_root package
cp "$deb" "$package/root/"
cp "$repo/examples/demo.mod" "$package/root/"
in_root "$package" /root package-install.log \
    "apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ./$(basename "$deb") man-db"
in_root "$package" /root package-run.log \
    "command -v belvane && belvane demo.mod && head -n 2 demo.mod.txt && man -w belvane && MANPAGER=cat man belvane 2>&1"
if ! grep -qx "/usr/bin/belvane" "$work/package-run.log" ||
    ! grep -qx "Belvane v.* (Linux)" "$work/package-run.log" ||
    ! grep -qx "belvane demo.mod" "$work/package-run.log" ||
    ! grep -qx "/usr/share/man/man1/belvane.1.*" "$work/package-run.log" ||
    ! grep -q "^EXIT STATUS" "$work/package-run.log" ||
    grep -qi "warning" "$work/package-run.log"; then
    echo "FAIL: the installed package:"
    cat "$work/package-run.log"
    exit 1
fi
step "apt-get install ./$(basename "$deb") in a clean root; belvane from PATH; man belvane"

drop_root "$package"

# 4. The quick start again as a user who may use sudo, in another fresh root: the packages come
# through sudo, and the test suite runs without root.
user_root=$work/user
new_root user
in_root "$user_root" / user-setup.log \
    "apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends sudo && useradd --create-home --groups sudo newcomer && echo 'newcomer ALL=(ALL:ALL) NOPASSWD: ALL' > /etc/sudoers.d/newcomer && chmod 0440 /etc/sudoers.d/newcomer && rm -rf /var/lib/apt/lists/*"
git clone --quiet "$repo" "$user_root/home/newcomer/belvane"
chroot "$user_root" chown -R newcomer:newcomer /home/newcomer/belvane
run_as=newcomer
in_root "$user_root" /home/newcomer/belvane user-quick-start-1.log "${commands[0]}"
grep -q "^Belvane v" "$work/user-quick-start-1.log" || { echo "FAIL: the first command showed no report"; exit 1; }
in_root "$user_root" /home/newcomer/belvane user-quick-start-2.log "${commands[1]}"
grep -q "^100% tests passed" "$work/user-quick-start-2.log" || { echo "FAIL: the second command's tests"; exit 1; }
run_as=""
step "both commands as a user with sudo: $(grep -m1 "tests passed" "$work/user-quick-start-2.log")"
drop_root "$user_root"
