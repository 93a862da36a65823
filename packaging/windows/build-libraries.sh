#!/usr/bin/env bash
# Builds the libraries of belvane-index as static archives for 64-bit Windows, from Debian 12's
# source packages already unpacked (with Debian's patches) in SOURCES, one folder per package
# named as the package, and installs headers, archives, pkg-config files and every package's
# licence texts into PREFIX. packaging/windows/build.sh fetches the sources and calls this; any
# change here gives the libraries a new key, so they are built again.
#   build-libraries.sh SOURCES PREFIX
set -euo pipefail
sources=$(realpath "$1")
prefix=$(realpath -m "$2")
jobs=${BELVANE_LIBRARY_JOBS:-8}
root=$(cd "$(dirname "$0")/../.." && pwd)

host=x86_64-w64-mingw32
# The POSIX-threads compilers: libopenmpt and belvane-index use std::thread, which the win32
# ones of GCC 12 lack.
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
export CFLAGS="-O2" CXXFLAGS="-O2" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
unset PKG_CONFIG_SYSROOT_DIR
# Configure scripts find the cross tools by the host name; native helpers (SQLite's
# generators) take the build machine's compiler.
configure_flags=("--host=$host" --prefix="$prefix" --enable-static --disable-shared)
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/licenses"
build=$(mktemp -d "${TMPDIR:-/tmp}/belvane-windows-libs.XXXXXX")

# Each library's output goes to a log of its own; a failure shows the end of it and keeps the
# build folder.
exec 3>&1 4>&2
log=/dev/null
step() {
    log=$build/$1.log
    echo "== $1" >&3
    exec >> "$log" 2>&1
}
trap 'echo "failed, the end of $log (the build folder $build is kept):" >&4; tail -n 30 "$log" >&4' ERR

# Writes PREFIX/lib/pkgconfig/NAME.pc: name, version, libraries and what they need.
write_pc() {
    local name=$1 version=$2 libs=$3 private=${4:-} requires=${5:-}
    cat > "$prefix/lib/pkgconfig/$name.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $name
Description: $name for belvane-index on Windows (static)
Version: $version
Requires.private: $requires
Libs: -L\${libdir} $libs
Libs.private: $private
Cflags: -I\${includedir}
EOF
}

# Each package's licence: Debian's debian/copyright and the upstream files named.
licences() {
    local package=$1
    shift
    mkdir -p "$prefix/licenses/$package"
    cp "$sources/$package/debian/copyright" "$prefix/licenses/$package/copyright"
    for file in "$@"; do
        cp "$sources/$package/$file" "$prefix/licenses/$package/${file//\//-}"
    done
}

# Copies a source tree to build in, so the unpacked sources stay as Debian gave them.
work_copy() {
    mkdir "$build/$1" && cp -a "$sources/$1/." "$build/$1/"
    echo "$build/$1"
}

step zlib
dir=$(work_copy zlib)
# The library's sources compiled as they are (Debian's source leaves out win32/ and its Makefile).
for file in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
    inftrees trees uncompr zutil; do
    $CC $CFLAGS -c "$dir/$file.c" -o "$dir/$file.o"
done
$AR rcs "$dir/libz.a" "$dir"/*.o
cp "$dir/zlib.h" "$dir/zconf.h" "$prefix/include/"
cp "$dir/libz.a" "$prefix/lib/"
write_pc zlib "$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$dir/zlib.h")" -lz
licences zlib LICENSE

step bzip2
dir=$(work_copy bzip2)
# BZ_EXPORT: on Windows bzlib.h otherwise declares pointers to load the DLL's functions with.
make -C "$dir" -j"$jobs" CC="$CC" AR="$AR" RANLIB="$RANLIB" \
    CFLAGS="$CFLAGS -D_FILE_OFFSET_BITS=64 -DBZ_EXPORT" libbz2.a
cp "$dir/bzlib.h" "$prefix/include/"
cp "$dir/libbz2.a" "$prefix/lib/"
write_pc bzip2 1.0.8 -lbz2
licences bzip2 LICENSE

step xz-utils
dir=$(work_copy xz-utils)
(cd "$dir" && ./configure "${configure_flags[@]}" --disable-xz --disable-xzdec --disable-lzmadec \
    --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls \
    && make -j"$jobs" && make install)
licences xz-utils COPYING

step zstd
dir=$(work_copy libzstd)
make -C "$dir/lib" -j"$jobs" CC="$CC" AR="$AR" libzstd.a
cp "$dir/lib/zstd.h" "$dir/lib/zstd_errors.h" "$dir/lib/zdict.h" "$prefix/include/"
cp "$dir/lib/libzstd.a" "$prefix/lib/"
write_pc libzstd "$(sed -n 's/^Version: *//p' "$dir/debian/changelog" | head -1)" -lzstd
sed -i "s/^Version: .*/Version: $(awk '/define ZSTD_VERSION_MAJOR/{a=$3} /define ZSTD_VERSION_MINOR/{b=$3}
    /define ZSTD_VERSION_RELEASE/{c=$3} END{print a"."b"."c}' "$dir/lib/zstd.h")/" \
    "$prefix/lib/pkgconfig/libzstd.pc"
licences libzstd LICENSE COPYING

step lz4
dir=$(work_copy lz4)
make -C "$dir/lib" -j"$jobs" CC="$CC" AR="$AR" liblz4.a
cp "$dir/lib/lz4.h" "$dir/lib/lz4hc.h" "$dir/lib/lz4frame.h" "$prefix/include/"
cp "$dir/lib/liblz4.a" "$prefix/lib/"
write_pc liblz4 1.9.4 -llz4
licences lz4 LICENSE lib/LICENSE

step libarchive
# CMake, as Debian's patches change configure.ac and Makefile.am, which the autotools build
# would want to regenerate. No cryptography, XML, ACLs or iconv: belvane-index only reads.
dir=$(work_copy libarchive)
# The project's toolchain, with the prefix searched too (the compression libraries). The
# "emulator" answers libarchive's one test that runs a program (is zlib built with WINAPI?) with
# a failure, which is right; without one, CMake 3.25 crashes there.
printf 'include("%s")\nlist(APPEND CMAKE_FIND_ROOT_PATH "%s")\n' \
    "$root/cmake/mingw-w64-x86_64.cmake" "$prefix" > "$build/toolchain.cmake"
cmake -S "$dir" -B "$dir/build-windows" -DCMAKE_TOOLCHAIN_FILE="$build/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CROSSCOMPILING_EMULATOR=/bin/false \
    -DCMAKE_C_FLAGS="-DBZ_EXPORT" \
    -DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_ZSTD=ON -DENABLE_LZ4=ON \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_LZO=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
    -DPOSIX_REGEX_LIB=NONE -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
    -DENABLE_WERROR=OFF
cmake --build "$dir/build-windows" --target archive_static -j"$jobs"
cp "$dir/libarchive/archive.h" "$dir/libarchive/archive_entry.h" "$prefix/include/"
cp "$dir/build-windows/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
write_pc libarchive 3.6.2 -larchive "" "zlib bzip2 liblzma libzstd liblz4"
# A static libarchive on Windows: archive.h otherwise declares its functions as a DLL's.
sed -i 's/^Cflags: .*/& -DLIBARCHIVE_STATIC/' "$prefix/lib/pkgconfig/libarchive.pc"
licences libarchive COPYING

step sqlite3
# The amalgamation is generated on the build machine (with tclsh), then compiled once for
# Windows with Debian's options.
dir=$(work_copy sqlite3)
mkdir "$dir/native"
(cd "$dir/native" && CC=gcc CFLAGS="" CPPFLAGS="" LDFLAGS="" ../configure --disable-tcl &&
    make -j"$jobs" CC=gcc sqlite3.c)
sqlite_options=(-DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3
    -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
    -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB
    -DSQLITE_ALLOW_ROWID_IN_VIEW -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1
    -DSQLITE_ENABLE_LOAD_EXTENSION -DSQLITE_ENABLE_JSON1 -DSQLITE_LIKE_DOESNT_MATCH_BLOBS
    -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS3_TOKENIZER=1 -DSQLITE_USE_URI=1
    -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION
    -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000)
$CC $CFLAGS -fno-strict-aliasing "${sqlite_options[@]}" -c "$dir/native/sqlite3.c" -o "$dir/sqlite3.o"
$AR rcs "$prefix/lib/libsqlite3.a" "$dir/sqlite3.o"
cp "$dir/native/sqlite3.h" "$dir/src/sqlite3ext.h" "$prefix/include/"
write_pc sqlite3 3.40.1 -lsqlite3
licences sqlite3 LICENSE.md

step xxhash
dir=$(work_copy xxhash)
make -C "$dir" -j"$jobs" CC="$CC" AR="$AR" libxxhash.a
cp "$dir/xxhash.h" "$dir/xxh3.h" "$prefix/include/"
cp "$dir/libxxhash.a" "$prefix/lib/"
write_pc libxxhash 0.8.1 -lxxhash
licences xxhash LICENSE

step openssl
# libcrypto alone (SHA-256 of the files): no libssl, no DLL, no engines or modules to load.
dir=$(work_copy openssl)
(cd "$dir" && CC=gcc-posix AR=ar RANLIB=ranlib CFLAGS="" CPPFLAGS="" LDFLAGS="" ./Configure mingw64 no-shared \
    no-module no-legacy no-engine no-tests --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib \
    && make -j"$jobs" build_generated && make -j"$jobs" libcrypto.a libcrypto.pc)
mkdir -p "$prefix/include/openssl"
cp "$dir"/include/openssl/*.h "$prefix/include/openssl/"
cp "$dir/libcrypto.a" "$prefix/lib/"
write_pc libcrypto "$(sed -n 's/^Version: *//p' "$dir/libcrypto.pc")" -lcrypto "-lws2_32 -lgdi32 -lcrypt32 -luser32 -ladvapi32"
licences openssl LICENSE.txt

step libogg
dir=$(work_copy libogg)
(cd "$dir" && ./configure "${configure_flags[@]}" && make -j"$jobs" &&
    make install)
licences libogg COPYING

step opus
dir=$(work_copy opus)
# No stack protector or fortified calls, which configure would add: mingw-w64 would need libssp.
(cd "$dir" && ./configure "${configure_flags[@]}" --disable-doc --disable-extra-programs \
    --disable-stack-protector CFLAGS="$CFLAGS -D_FORTIFY_SOURCE=0" && make -j"$jobs" && make install)
licences opus COPYING

step libopusenc
dir=$(work_copy libopusenc)
(cd "$dir" && ./configure "${configure_flags[@]}" --disable-doc --disable-examples &&
    make -j"$jobs" && make install)
licences libopusenc COPYING

step libopenmpt
# The module player alone: belvane-index renders MOD files, which need none of the decoders.
dir=$(work_copy libopenmpt)
(cd "$dir" && ./configure "${configure_flags[@]}" --disable-openmpt123 --disable-examples \
    --disable-tests --disable-doxygen-doc --without-zlib --without-mpg123 --without-ogg \
    --without-vorbis --without-vorbisfile --without-pulseaudio --without-portaudio \
    --without-portaudiocpp --without-sdl2 --without-sndfile --without-flac &&
    make -j"$jobs" && make install)
licences libopenmpt LICENSE

step libebur128
# The loudness meter: one C file, compiled as it is (its CMake build wants a shared library too).
# Windows lacks sys/queue.h, which the source package carries a copy of.
dir=$(work_copy libebur128)
$CC $CFLAGS -I"$dir/ebur128" -I"$dir/ebur128/queue" -c "$dir/ebur128/ebur128.c" -o "$dir/ebur128.o"
$AR rcs "$prefix/lib/libebur128.a" "$dir/ebur128.o"
cp "$dir/ebur128/ebur128.h" "$prefix/include/"
write_pc libebur128 "$(sed -n 's/^#define EBUR128_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)/\2/p' "$dir/ebur128/ebur128.h" |
    paste -sd.)" -lebur128
licences libebur128 COPYING

# Header-only libraries: CLI11 and RapidJSON from their source packages too.
step "CLI11 and RapidJSON"
cp -r "$sources/cli11/include/CLI" "$prefix/include/"
licences cli11 LICENSE
cp -r "$sources/rapidjson/include/rapidjson" "$prefix/include/"
licences rapidjson license.txt

# Nothing of the autotools' installs that is not needed: programs, manual pages, libtool files.
rm -rf "${prefix:?}/bin" "${prefix:?}/share"
rm -f "$prefix"/lib/*.la
# pkg-config files that name the prefix by their own place, so that it can be moved.
sed -i "s|^prefix=.*|prefix=\${pcfiledir}/../..|; s|$prefix|\${prefix}|g" "$prefix"/lib/pkgconfig/*.pc
exec >&3 2>&4
rm -rf "$build"
