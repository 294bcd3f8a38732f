#!/bin/sh
# Fails when a plug-in shared object has symbols that no linked library provides:
# such a binary links, then fails to load in a host.
# Usage: check_plugin_symbols.sh [--emulator "qemu-aarch64 -L ROOT" --loader LOADER] SO...
# With an emulator, the target's own loader (e.g. /lib/ld-linux-aarch64.so.1) lists and binds
# the libraries in it, as ldd -r does natively.
emulator=""
loader=""
while [ $# -gt 0 ]; do
    case $1 in
        --emulator) emulator=$2; shift 2 ;;
        --loader) loader=$2; shift 2 ;;
        *) break ;;
    esac
done

resolve() {
    if [ -n "$emulator" ]; then
        # shellcheck disable=SC2086
        $emulator -E LD_TRACE_LOADED_OBJECTS=1 -E LD_BIND_NOW=1 -E LD_WARN=yes "$loader" "$1"
    else
        ldd -r "$1"
    fi
}

status=0
for so in "$@"; do
    if [ ! -f "$so" ]; then
        echo "missing: $so"; status=1; continue
    fi
    listing=$(resolve "$so" 2>&1)
    undefined=$(echo "$listing" | grep -E 'undefined symbol|not found')
    if [ -n "$undefined" ]; then
        echo "$so:"; echo "$undefined"; status=1
    elif ! echo "$listing" | grep -q '=>'; then
        echo "$so: no libraries listed:"; echo "$listing"; status=1
    else
        echo "$so: every symbol resolves"; echo "$listing"
    fi
done
exit $status
