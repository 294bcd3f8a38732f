#!/bin/sh
# Makes the static 64-bit Windows libraries that the Windows build links (FFTW in single
# precision, libpng, libjpeg-turbo, FLAC) from Debian 12's source packages, with Debian's
# MinGW-w64 cross compiler, into <folder>/prefix. zlib is Debian's libz-mingw-w64-dev.
#
# Usage: windows-deps.sh <folder> [jobs]
#
# A finished prefix is also kept in TARNWICK_WINDOWS_DEPS_CACHE (default
# ~/.cache/tarnwick/windows-deps), under a name made of the stamp below, so another clone's
# build folder copies it rather than building it again.
#
# The sources come from bookworm's release suites through a private apt configuration in
# <folder>/apt (the machine's own apt lists stay as they are). A warm run, with the same
# script and the same source versions, rebuilds nothing: <folder>/prefix/stamp names both.
# Builds are reproducible: fixed flags, SOURCE_DATE_EPOCH, deterministic archives.
set -eu

folder=${1:?usage: windows-deps.sh <folder> [jobs]}
jobs=${2:-4}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
prefix="$folder/prefix"
host=x86_64-w64-mingw32

fail() {
    echo "windows-deps: $*" >&2
    exit 1
}

for program in $host-gcc-posix $host-g++-posix $host-ar $host-ranlib apt-get dpkg-source cmake make; do
    command -v "$program" >/dev/null 2>&1 ||
        fail "$program is missing: install g++-mingw-w64-x86-64-posix and dpkg-dev (scripts/setup.sh does)"
done
[ -f /usr/$host/lib/libz.a ] || fail "/usr/$host/lib/libz.a is missing: install libz-mingw-w64-dev"

packages="fftw3 libpng1.6 libjpeg-turbo flac"

# A private apt configuration that knows bookworm's source packages.
apt_dir="$folder/apt"
mkdir -p "$apt_dir/lists/partial"
cat >"$apt_dir/sources.list" <<EOF
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
EOF
apt_private() {
    "$@" -q -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root
}

# The newest version of a source package that the two suites serve.
source_version() {
    apt_private apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u -V | tail -n 1
}

mkdir -p "$apt_dir/cache/archives/partial"
if [ ! -f "$apt_dir/lists/updated" ] || [ -n "$(find "$apt_dir/lists/updated" -mmin +1440)" ]; then
    apt_private apt-get update >"$apt_dir/update.log" 2>&1 ||
        { cat "$apt_dir/update.log" >&2; fail "apt-get update (private source lists in $apt_dir) failed"; }
    touch "$apt_dir/lists/updated"
fi

versions=""
for package in $packages; do
    version=$(source_version "$package")
    [ -n "$version" ] || fail "no source package $package in bookworm (see $apt_dir/update.log)"
    versions="$versions $package=$version"
done

script_hash=$(cat "$0" | sha256sum | cut -c1-16)
stamp="script $script_hash;$versions; $($host-gcc-posix -dumpfullversion)"
if [ -f "$prefix/stamp" ] && [ "$(cat "$prefix/stamp")" = "$stamp" ]; then
    echo "windows-deps: up to date in $prefix ($versions )"
    exit 0
fi

cache_root=${TARNWICK_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick/windows-deps}
cached="$cache_root/$(echo "$stamp" | sha256sum | cut -c1-16)"
if [ -f "$cached/stamp" ] && [ "$(cat "$cached/stamp")" = "$stamp" ]; then
    rm -rf "$prefix"
    cp -a "$cached" "$prefix"
    echo "windows-deps: copied from $cached ($versions )"
    exit 0
fi

echo "windows-deps: building$versions into $prefix"
rm -rf "$prefix" "$folder/src" "$folder/work"
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$folder/src" "$folder/work"

# shellcheck disable=SC2086
(cd "$folder/src" && apt_private apt-get source $versions >"$folder/src/source.log" 2>&1) ||
    { cat "$folder/src/source.log" >&2; fail "apt-get source$versions failed"; }

src_of() {
    find "$folder/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1
}

# The same flags for every library; the assembler note is GCC bug 54412 (see the toolchain file).
export SOURCE_DATE_EPOCH=1672531200
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
export CFLAGS="-O2 -g0 -Wa,-muse-unaligned-vector-move -ffile-prefix-map=$folder=."
export CPPFLAGS="-I$prefix/include"
export LDFLAGS="-L$prefix/lib"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
unset PKG_CONFIG_PATH

log="$folder/work/build.log"
: >"$log"
step() {
    name=$1
    shift
    echo "windows-deps: $name" >&2
    "$@" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; fail "$name failed (the whole log: $log)"; }
}

# zlib: Debian's MinGW build, the static archive only.
cp /usr/$host/include/zlib.h /usr/$host/include/zconf.h "$prefix/include/"
cp /usr/$host/lib/libz.a "$prefix/lib/"

cross_cmake() {
    cmake -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$folder/work/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
}
cat >"$folder/work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
EOF

# FFTW, single precision, with the SIMD code Debian's amd64 build has (SSE2 and AVX); its own
# aligned allocator, since the C runtime has no posix_memalign.
fftw=$(src_of fftw3)
mkdir -p "$folder/work/fftw" && cd "$folder/work/fftw"
step "fftw3: configure" "$fftw/configure" --host=$host --prefix="$prefix" --enable-single \
    --enable-sse2 --enable-avx --disable-shared --enable-static --disable-fortran --disable-doc \
    --disable-threads --disable-openmp --disable-mpi --with-our-malloc
step "fftw3: build" make -j"$jobs"
step "fftw3: install" make install

# libpng.
png=$(src_of libpng1.6)
mkdir -p "$folder/work/png" && cd "$folder/work/png"
step "libpng: configure" "$png/configure" --host=$host --prefix="$prefix" --disable-shared --enable-static \
    --disable-tools --disable-tests
step "libpng: build" make -j"$jobs"
step "libpng: install" make install

# libjpeg-turbo, without its SIMD code (it would need nasm; the app decodes no JPEGs it
# does not ship). JUCE includes jpegint.h through JPEG_INTERNALS: it goes in beside the rest.
jpeg=$(src_of libjpeg-turbo)
mkdir -p "$folder/work/jpeg" && cd "$folder/work/jpeg"
step "libjpeg-turbo: configure" cross_cmake "$jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
    -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF -DCMAKE_C_FLAGS="$CFLAGS"
step "libjpeg-turbo: build" make -j"$jobs" jpeg-static
step "libjpeg-turbo: install" make install
cp "$jpeg/jpegint.h" "$prefix/include/"
# jconfig.h declares its boolean (unsigned char, as windows.h's) only where windows.h has not
# declared one; JUCE includes it in a namespace of its own and needs it there as well. A
# second typedef of the same type is allowed, so it is declared always.
sed -i 's|^#ifndef __RPCNDR_H__ .*|#if 1 /* always, also after windows.h (same type) */|' "$prefix/include/jconfig.h"
grep -q '^#if 1 /\* always' "$prefix/include/jconfig.h" || fail "jconfig.h has no __RPCNDR_H__ guard to lift"

# FLAC, without Ogg and without its programs.
flac=$(src_of flac)
mkdir -p "$folder/work/flac" && cd "$folder/work/flac"
step "flac: configure" cross_cmake "$flac" -DWITH_OGG=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DBUILD_CXXLIBS=OFF \
    -DINSTALL_PKGCONFIG_MODULES=ON -DCMAKE_C_FLAGS="$CFLAGS"
step "flac: build" make -j"$jobs"
step "flac: install" make install

rm -rf "$prefix/share" "$prefix/bin"
find "$prefix/lib" -name '*.la' -delete
echo "$stamp" >"$prefix/stamp"
echo "windows-deps: done ($versions ) in $prefix"

# Kept for other build folders; a cache that cannot be written only costs the next one a build.
if mkdir -p "$cache_root" 2>/dev/null && rm -rf "$cached.new" && cp -a "$prefix" "$cached.new" 2>/dev/null; then
    rm -rf "$cached" && mv "$cached.new" "$cached"
else
    rm -rf "$cached.new"
fi
