#!/usr/bin/env bash
# Builds belvane.exe and belvane-index.exe for 64-bit Windows, each one statically linked .exe,
# and the zip that carries them with the texts and every licence:
#   bash packaging/windows/build.sh OUTDIR
# leaves OUTDIR/belvane.exe, OUTDIR/belvane-index.exe and OUTDIR/belvane-<version>-windows-x86_64.zip.
# The libraries of belvane-index are built from Debian 12's own source packages, fetched with
# apt from a list of this script's own (the machine's lists are left alone), into a prefix
# outside the source tree, named by their versions and reused while these stay the same:
#   ${BELVANE_WINDOWS_LIBS:-${XDG_CACHE_HOME:-$HOME/.cache}/belvane/windows-libs}/<key>
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: bash packaging/windows/build.sh OUTDIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "$1")
here=$root/packaging/windows
cache=${BELVANE_WINDOWS_LIBS:-${XDG_CACHE_HOME:-$HOME/.cache}/belvane/windows-libs}
version=$(sed -n 's/^project(belvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "build.sh: no version in project() of CMakeLists.txt" >&2; exit 1; }

for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump \
    apt-get dpkg-source cmake make perl tclsh pkg-config flock; do
    command -v "$tool" > /dev/null ||
        { echo "build.sh: $tool is missing (deps/windows-package.txt lists the packages)" >&2; exit 1; }
done

# Debian 12's source packages and the upstream versions the recipes in build-libraries.sh are
# written for; the Debian revision (and OpenSSL's 3.0 release) is the newest that bookworm,
# bookworm-updates or bookworm-security offers, as security updates change it.
sources_wanted=(
    "zlib 1:1.2.13.dfsg-*"
    "bzip2 1.0.8-*"
    "xz-utils 5.4.1-*"
    "libzstd 1.5.4+dfsg2-*"
    "lz4 1.9.4-*"
    "libarchive 3.6.2-*"
    "sqlite3 3.40.1-*"
    "xxhash 0.8.1-*"
    "openssl 3.0.*"
    "libogg 1.3.5-*"
    "opus 1.3.1-*"
    "libopusenc 0.2.1-*"
    "libopenmpt 0.6.9-*"
    "libebur128 1.2.6-*"
    "cli11 2.1.2+ds-*"
    "rapidjson 1.1.0+dfsg2-*"
)

mkdir -p "$cache"
exec 9> "$cache/lock"
flock 9  # one build of the libraries at a time

# apt with a deb-src list, package lists and cache of its own, in the cache folder.
apt_dir=$cache/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat > "$apt_dir/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
EOF
apt_options=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache")
# As root apt fetches as the user _apt, which cannot write here; a normal user fetches as itself.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)

echo "== the versions Debian 12 offers"
apt-get "${apt_options[@]}" -q update > "$apt_dir/update.log" 2>&1 ||
    { cat "$apt_dir/update.log" >&2; echo "build.sh: apt-get update failed" >&2; exit 1; }
versions=""
for wanted in "${sources_wanted[@]}"; do
    package=${wanted%% *}
    pattern=${wanted#* }
    newest=""
    while read -r offered; do
        if [ -z "$newest" ] || dpkg --compare-versions "$offered" gt "$newest"; then
            newest=$offered
        fi
    done < <(apt-cache "${apt_options[@]}" showsrc "$package" 2>/dev/null |
        awk -v p="$package" '/^Package: /{ours = ($2 == p)} ours && /^Version: /{print $2}')
    [ -n "$newest" ] || { echo "build.sh: Debian 12 offers no source package $package" >&2; exit 1; }
    # shellcheck disable=SC2254  # the pattern is a glob on purpose
    case $newest in
        $pattern) ;;
        *) echo "build.sh: Debian 12 now has $package $newest; the build is written for $pattern" >&2
           exit 1 ;;
    esac
    versions+="$package $newest"$'\n'
done
printf '%s' "$versions"

# The key: the versions, the recipes (with the toolchain file libarchive's build takes) and the
# compiler. Another of any gives another prefix.
compiler=$(x86_64-w64-mingw32-gcc-posix --version | head -n 1)
key=bookworm-$( { printf '%s' "$versions"; cat "$here/build-libraries.sh" "$root/cmake/mingw-w64-x86_64.cmake"
    echo "$compiler"; } | sha256sum | cut -c1-16)
prefix=$cache/$key
if [ -f "$prefix/versions.txt" ]; then
    echo "== the libraries of $prefix, built before, are reused"
else
    echo "== building the libraries into $prefix"
    started=$SECONDS
    sources=$cache/sources-$key
    rm -rf "$prefix.partial" "$sources"
    mkdir -p "$sources"
    while read -r package offered; do
        # dpkg-source applies Debian's patches; apt has checked every file against the signed
        # archive already.
        if ! (cd "$sources" && apt-get "${apt_options[@]}" -q source --download-only "$package=$offered" &&
            dpkg-source -x "${package}_${offered#*:}.dsc" "$package") < /dev/null > "$sources/fetch.log" 2>&1; then
            cat "$sources/fetch.log" >&2
            echo "build.sh: cannot fetch or unpack $package $offered" >&2
            exit 1
        fi
    done <<< "${versions%$'\n'}"
    bash "$here/build-libraries.sh" "$sources" "$prefix.partial"
    printf '%s' "$versions" > "$prefix.partial/versions.txt"
    echo "$compiler" > "$prefix.partial/compiler.txt"
    rm -rf "$sources"
    # Only a complete prefix takes the key's name.
    mv "$prefix.partial" "$prefix"
    echo "== the libraries took $((SECONDS - started)) s"
fi
flock -u 9

# The programs, in a build folder inside OUTDIR.
build=$out/build
# A build folder that found anything in another prefix starts again: CMake keeps what it found.
if [ -f "$build/CMakeCache.txt" ] && grep -F "$cache/" "$build/CMakeCache.txt" | grep -qvF "$prefix"; then
    rm -rf "$build"
fi
mkdir -p "$build"
echo "== building belvane.exe and belvane-index.exe in $build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DBELVANE_TESTS=OFF -DBELVANE_WINDOWS_INDEX=ON -DBELVANE_WINDOWS_LIBS_PREFIX="$prefix" \
    > "$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j"${BELVANE_JOBS:-6}"

# Each program imports Windows' own DLLs only.
for program in belvane belvane-index; do
    imported=$(x86_64-w64-mingw32-objdump -p "$build/$program.exe" | sed -n 's/^\s*DLL Name: //p')
    foreign=$(grep -viE '^(kernel32|user32|advapi32|ws2_32|msvcrt|gdi32|crypt32|ole32|rpcrt4|shell32|bcrypt)\.dll$' <<< "$imported" || true)
    [ -z "$foreign" ] || { echo "build.sh: $program.exe imports $foreign" >&2; exit 1; }
    echo "$program.exe imports: $(tr '\n' ' ' <<< "$imported")"
done

# The zip, made by CPack from what cmake --install puts where (cmake/installation.cmake).
rm -f "$build"/belvane-*.zip
(cd "$build" && cpack -G ZIP > /dev/null)
zip=belvane-$version-windows-x86_64.zip
cp "$build/belvane.exe" "$build/belvane-index.exe" "$build/$zip" "$out/"
x86_64-w64-mingw32-strip "$out/belvane.exe" "$out/belvane-index.exe"
echo "== $out: belvane.exe belvane-index.exe $zip"
