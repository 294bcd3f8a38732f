#!/bin/sh
# Installs the Debian packages that building and running Tarnwick need (scripts/packages.txt), and
# with --tests those that its tests add (scripts/packages-tests.txt, and the arm64 libraries of
# scripts/packages-arm64.txt, for which it adds dpkg's arm64 architecture). Safe to run again.
# Asks no questions, as root or through sudo; a failed step says what failed.
# Usage: setup.sh [--tests] [--list]   (--list prints the packages and installs nothing)
set -eu
here=$(cd "$(dirname "$0")" && pwd)

fail() {
    echo "setup: $*" >&2
    exit 1
}

tests=no
list=no
for argument; do
    case "$argument" in
        --tests) tests=yes ;;
        --list) list=yes ;;
        *) fail "unknown option $argument (usage: setup.sh [--tests] [--list])" ;;
    esac
done

listed() {
    grep -v -E '^\s*(#|$)' "$here/$1" | sort -u
}

packages=$(listed packages.txt | tr '\n' ' ')
if [ $tests = yes ]; then
    packages="$packages$(listed packages-tests.txt | tr '\n' ' ')"
    # The arm64 cross build's libraries: Debian's multiarch packages, beside the native ones.
    for package in $(listed packages-arm64.txt); do
        packages="$packages $package:arm64"
    done
fi
if [ $list = yes ]; then
    for package in $packages; do echo "$package"; done
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    fail "run this as root, or install sudo and run it as a user who may use sudo"
fi

if [ $tests = yes ] && [ "$(dpkg --print-architecture)" != arm64 ] &&
        ! dpkg --print-foreign-architectures | grep -qx arm64; then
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
case " $packages " in
    *" jackd2 "*)
        if ! installed jackd2; then
            echo "jackd2 jackd/tweak_rt_limits boolean false" | $as_root debconf-set-selections ||
                fail "${as_root:+sudo }debconf-set-selections failed (exit $?) preseeding jackd2's question"
        fi ;;
esac

# apt-get update exits 0 when it could not reach the archive, with warnings only: read them.
if updated=$(apt_get update 2>&1); then status=0; else status=$?; fi
printf '%s\n' "$updated"
[ $status -eq 0 ] || fail "${as_root:+sudo }apt-get update failed (exit $status): check the network and /etc/apt/sources.list"
fetch_failed=$(printf '%s\n' "$updated" | grep -m 1 -E '^(W|E): Failed to fetch' || true)
[ -n "$fetch_failed" ] || fetch_failed=$(printf '%s\n' "$updated" | grep -m 1 -E '^Err:' || true)

# shellcheck disable=SC2086
if ! apt-cache show --no-all-versions $packages >/dev/null 2>&1; then
    unknown=""
    count=0
    total=0
    for package in $packages; do
        total=$((total + 1))
        apt-cache show --no-all-versions "$package" >/dev/null 2>&1 || { unknown="$unknown $package"; count=$((count + 1)); }
    done
    if [ -n "$fetch_failed" ]; then
        fail "the package lists could not be fetched (apt-get update said: $fetch_failed), so apt" \
             "cannot find $count of the $total packages to install. Check the network, a proxy and" \
             "/etc/apt/sources.list, then run this again."
    fi
    [ -z "$unknown" ] || fail "the package lists have no package named:$unknown"
fi
[ -z "$fetch_failed" ] || echo "setup: apt-get update could not fetch every list ($fetch_failed); going on with the lists apt has" >&2

# shellcheck disable=SC2086
if ! apt_get install --no-install-recommends $packages; then
    missing=""
    for package in $packages; do
        installed "$package" || missing="$missing $package"
    done
    fail "${as_root:+sudo }apt-get install failed; not installed:${missing:- (none; see apt's messages above)}"
fi

# The X font folders' indexes are written after fontconfig's own trigger has run, which leaves
# its cache of those folders out of date: bring it up to date here, not in the first programs
# that draw text (as the tests start, several at once).
if command -v fc-cache >/dev/null 2>&1; then
    $as_root fc-cache || echo "setup: fc-cache failed; programs will scan the fonts at their first start" >&2
fi
