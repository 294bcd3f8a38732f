#!/bin/sh
# Fails when a plug-in shared object has symbols that no linked library provides:
# such a binary links, then fails to load in a host.
status=0
for so in "$@"; do
    if [ ! -f "$so" ]; then
        echo "missing: $so"; status=1; continue
    fi
    undefined=$(ldd -r "$so" 2>&1 | grep -E 'undefined symbol|not found')
    if [ -n "$undefined" ]; then
        echo "$so:"; echo "$undefined"; status=1
    else
        echo "$so: every symbol resolves"
    fi
done
exit $status
