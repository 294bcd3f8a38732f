#!/bin/sh
# The arm64 LV2 bundle in Debian's arm64 jalv on Debian's arm64 JACK server (dummy driver), all
# in qemu-aarch64: tests/jack/jalv_test.py with arm64 jackd, jack_lsp and jalv first in PATH.
# jalv:arm64 and jackd2:arm64 do not install beside the build machine's own jalv and jackd2, and
# some of their libraries would upgrade its systemd, so their packages are unpacked into a
# root of their own; everything else comes from the build machine's arm64 multiarch libraries.
# Usage: jalv_arm64.sh <root folder> <probe> <LV2 folder> <URI>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$1
shift

packages="jackd2 jalv libsystemd0 libdbus-1-3 libcap2 libgcrypt20 liblz4-1 libgpg-error0
          liblilv-0-0 libserd-0-0 libsord-0-0 libsratom-0-0 libsuil-0-0"

if [ ! -x "$root/usr/bin/jalv" ] || [ ! -x "$root/usr/bin/jackd" ]; then
    mkdir -p "$root/debs"
    names=""
    for package in $packages; do names="$names $package:arm64"; done
    # shellcheck disable=SC2086
    if ! (cd "$root/debs" && apt-get download $names); then
        echo "FAIL apt-get download of the arm64 packages failed:$names"
        exit 1
    fi
    for deb in "$root"/debs/*.deb; do
        dpkg-deb -x "$deb" "$root" || { echo "FAIL could not unpack $deb"; exit 1; }
    done
fi

mkdir -p "$root/wrappers"
for program in jackd jack_lsp jalv; do
    printf '#!/bin/sh\nexec qemu-aarch64 -L "%s" "%s/usr/bin/%s" "$@"\n' "$root" "$root" "$program" \
        > "$root/wrappers/$program"
    chmod +x "$root/wrappers/$program"
done

PATH="$root/wrappers:$PATH" exec python3 -u "$here/../jack/jalv_test.py" "$@"
