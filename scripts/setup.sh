#!/bin/sh
# Installs every Debian package that the build, the app and the tests need (safe to run again).
set -eu
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi

packages=$(grep -v -E '^\s*(#|$)' "$here/packages.txt" | sort -u | tr '\n' ' ')

$sudo apt-get update -q
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $packages
