#!/bin/sh
# Installs every Debian package that the build, the app and the tests need (safe to run again).
# Asks no questions, as root or through sudo; a failed step says what failed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

fail() {
    echo "setup: $*" >&2
    exit 1
}

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    fail "run this as root, or install sudo and run it as a user who may use sudo"
fi

packages=$(grep -v -E '^\s*(#|$)' "$here/packages.txt" | sort -u | tr '\n' ' ')
# The arm64 cross build's libraries: Debian's multiarch packages, beside the native ones.
for package in $(grep -v -E '^\s*(#|$)' "$here/packages-arm64.txt" | sort -u); do
    packages="$packages $package:arm64"
done
if [ "$(dpkg --print-architecture)" != arm64 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $as_root dpkg --add-architecture arm64 || fail "${as_root:+sudo }dpkg --add-architecture arm64 failed (exit $?)"
fi

installed() {
    [ "$(dpkg-query -W -f '${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

# sudo resets the environment, so the variable is set on its far side. Changed config files
# of packages that get upgraded on the way are kept as they are, without asking.
apt_get() {
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=600 \
        -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "$@"
}

# jackd2 asks whether to enable real-time priority for the audio group. Answer no (its own
# default; `sudo dpkg-reconfigure jackd2` changes it later), and only before its first
# install, so an answer given earlier stands.
if ! installed jackd2; then
    echo "jackd2 jackd/tweak_rt_limits boolean false" | $as_root debconf-set-selections ||
        fail "${as_root:+sudo }debconf-set-selections failed (exit $?) preseeding jackd2's question"
fi

apt_get update || fail "${as_root:+sudo }apt-get update failed (exit $?): check the network and /etc/apt/sources.list"

# shellcheck disable=SC2086
if ! apt_get install --no-install-recommends $packages; then
    missing=""
    for package in $packages; do
        installed "$package" || missing="$missing $package"
    done
    fail "${as_root:+sudo }apt-get install failed; not installed:${missing:- (none; see apt's messages above)}"
fi
