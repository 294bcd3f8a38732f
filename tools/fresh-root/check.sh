#!/bin/bash
# Proves the README's commands on a fresh Debian 12 root: debootstraps a root of its own, copies a clean clone of a branch into it, and runs ./scripts/test.sh and ./scripts/run.sh there (as root: test.sh, then run.sh; as a user with password sudo: run.sh, then test.sh) on the given cores from an empty compiler cache, recording the closing lines, times and sizes.
# Usage: check.sh --cores 0,1 --as root|user --out FOLDER [--branch NAME] [--warm] [--keep]
# --warm then runs test.sh once more in a second clone beside the first: a new build folder with the
# compiler cache the first run filled, as CI's next run on the same machine.
# Needs root, debootstrap, slirp4netns and /usr/bin/python3 on this machine. The root is made under
# FOLDER/root, with /proc, /sys, /dev, /dev/pts and a /dev/shm of its own mounted in it, and runs in a
# network namespace of its own (reaching the archive through slirp4netns), so that no X server or
# other abstract socket of this machine is seen from it. It is removed at the end unless --keep is
# given. FOLDER/report.txt gets the figures; FOLDER/*.log the whole output.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/../.." && pwd)

cores="" as="" out="" branch=$(git -C "$project" rev-parse --abbrev-ref HEAD) keep=no warm=no
while [ $# -gt 0 ]; do
    case "$1" in
        --cores) cores=$2; shift 2 ;;
        --as) as=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --branch) branch=$2; shift 2 ;;
        --keep) keep=yes; shift ;;
        --warm) warm=yes; shift ;;
        *) echo "check.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[ -n "$cores" ] && [ -n "$out" ] && { [ "$as" = root ] || [ "$as" = user ]; } ||
    { sed -n 3p "$0" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "check.sh: run this as root" >&2; exit 2; }
for tool in debootstrap slirp4netns; do
    command -v $tool >/dev/null || { echo "check.sh: install $tool" >&2; exit 2; }
done

mkdir -p "$out"
out=$(cd "$out" && pwd)
root="$out/root"
report="$out/report.txt"
[ ! -e "$root" ] || { echo "check.sh: $root exists: a fresh root each time" >&2; exit 2; }
: > "$report"
note() { echo "$*" | tee -a "$report"; }

unmount_all() {
    # Deepest first; nothing of the machine's own is removed through a mount left in the root.
    for mount in $(findmnt -rn -o TARGET | grep -E "^$root(/|\$)" | sort -r); do
        umount "$mount" 2>/dev/null || umount -l "$mount" || true
    done
}
holder="" slirp=""
finish() {
    [ -z "$slirp" ] || kill "$slirp" 2>/dev/null || true
    [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
    unmount_all
    if [ $keep = no ] && [ -d "$root" ]; then
        if findmnt -rn -o TARGET | grep -q "^$root"; then
            echo "check.sh: mounts are left under $root; not removing it" >&2
        else
            rm -rf --one-file-system "$root"
        fi
    fi
}
trap finish EXIT

# The root: Debian's own archive, with the updates and security suites a Debian install has.
# Debootstrap's downloads are shared between roots (one at a time), not its apt cache.
mkdir -p "$out/../debootstrap-cache"
started=$(date +%s)
flock "$out/../debootstrap-cache/.lock" \
    debootstrap --cache-dir="$(cd "$out/../debootstrap-cache" && pwd)" bookworm "$root" http://deb.debian.org/debian \
    > "$out/debootstrap.log" 2>&1 || { tail -20 "$out/debootstrap.log"; exit 1; }
cat > "$root/etc/apt/sources.list" <<'LIST'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
LIST
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The root is a mount point of its own, as / is on a machine, so that namespaces made in it can
# change its mount propagation (the headless host test makes one).
mount --bind "$root" "$root"
mount --make-private "$root"
mount -t proc proc "$root/proc"
mount --bind /sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
note "root: debootstrap bookworm into $root took $(($(date +%s) - started)) s"

# The network namespace: a process that holds it, and slirp4netns for its way out.
unshare --net sh -c "echo \$\$ > '$out/netns.pid'; exec sleep infinity" &
for _ in $(seq 50); do [ -s "$out/netns.pid" ] && break; sleep 0.1; done
holder=$(cat "$out/netns.pid")
if [ "$(readlink "/proc/$holder/ns/net")" = "$(readlink /proc/self/ns/net)" ]; then
    echo "check.sh: no network namespace of its own for the root" >&2
    exit 1
fi
slirp4netns --configure --mtu=65520 --disable-host-loopback "$holder" tap0 > "$out/slirp4netns.log" 2>&1 &
slirp=$!
netns="nsenter --net=/proc/$holder/ns/net"
for _ in $(seq 50); do $netns ip -4 addr show tap0 2>/dev/null | grep -q inet && break; sleep 0.1; done
$netns ip link set lo up

in_root() {
    $netns chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 TERM=dumb "$@"
}

# A user with a password that sudo asks for (the prompt is answered below, as a person would).
password=tarnwick-check
if [ "$as" = user ]; then
    in_root apt-get -q update > "$out/sudo-install.log" 2>&1
    in_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y install sudo >> "$out/sudo-install.log" 2>&1
    in_root apt-get clean
    in_root useradd -m -s /bin/bash -G sudo tester
    echo "tester:$password" | in_root chpasswd
    home=/home/tester
else
    home=/root
fi

# A clean clone of the branch's last commit.
clone() {
    git clone -q --no-hardlinks --branch "$branch" --single-branch "$(git -C "$project" rev-parse --git-common-dir)" \
        "$root$home/$1"
    [ "$as" = user ] && in_root chown -R tester:tester "$home/$1"
    return 0
}
clone tarnwick
note "clone: branch $branch at $(git -c safe.directory="*" -C "$root$home/tarnwick" log -1 --format='%h %s')"
note "cores: taskset -c $cores ($(taskset -c "$cores" nproc) cores); compiler cache: empty (a new root)"
note "packages before: $(in_root dpkg-query -W -f '${Status}\n' | grep -c 'install ok installed')"

# Runs one command of the README in the root under a terminal, answering sudo's password prompts.
run_step() {
    local name=$1 command=$2 log="$out/$1.log" started status folder=${3:-tarnwick}
    if [ "$as" = user ]; then
        set -- $netns chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=$home USER=tester \
            LOGNAME=tester LANG=C.UTF-8 TERM=dumb /usr/sbin/runuser -u tester -- \
            /bin/sh -c "cd $home/$folder && $command"
    else
        set -- $netns chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=$home LANG=C.UTF-8 TERM=dumb /bin/sh -c "cd $home/$folder && $command"
    fi
    started=$(date +%s)
    status=0
    taskset -c "$cores" /usr/bin/python3 "$here/answer_sudo.py" "$password" "$log" "$@" || status=$?
    note ""
    note "== $name: \`$command\` as $as: exit $status after $(($(date +%s) - started)) s"
    note "closing lines:"
    grep -v '^\s*$' "$log" | tail -n 12 | sed 's/^/    /' | tee -a "$report"
    grep -E '^test\.sh: .* took [0-9]+ s$' "$log" | sed 's/^/    /' | tee -a "$report" || true
    grep -E '^(Need to get|After this operation)' "$log" | sed 's/^/    apt: /' | tee -a "$report" || true
    note "packages now: $(in_root dpkg-query -W -f '${Status}\n' | grep -c 'install ok installed')"
    note "sizes (MB): build/ $(du -sm "$root$home/$folder/build" 2>/dev/null | cut -f1)," \
         "apt's cache $(du -sm "$root/var/cache/apt/archives" | cut -f1)," \
         "compiler cache $(du -sm "$root$home/.cache/ccache" 2>/dev/null | cut -f1 || echo 0)," \
         "the root $(du -smx "$root" | cut -f1)"
    return $status
}

# run.sh builds and starts the app, which runs headless here (no X server is in reach) until it
# is told to quit: wait for it, check it keeps running, then quit it with SIGTERM as a user's
# Ctrl+C would.
run_app_step() {
    local app="$root$home/tarnwick/build/Tarnwick_artefacts/Release/Standalone/Tarnwick"
    ( run_step run.sh ./scripts/run.sh ) &
    local step=$! pid="" deadline=$(($(date +%s) + 7200))
    while [ -z "$pid" ] && kill -0 $step 2>/dev/null && [ "$(date +%s)" -lt $deadline ]; do
        sleep 5
        for proc in /proc/[0-9]*; do
            [ "$(readlink "$proc/exe" 2>/dev/null)" = "$app" ] && pid=${proc#/proc/}
        done
    done
    if [ -n "$pid" ]; then
        sleep 10
        if kill -0 "$pid" 2>/dev/null; then
            note "run.sh: the app (pid $pid) was running 10 s after it started; sending SIGTERM"
            kill -TERM "$pid"
        else
            note "run.sh: the app (pid $pid) exited within 10 s of its start"
        fi
    else
        note "run.sh: the app never started"
    fi
    wait $step
}

total=$(date +%s)
overall=0
if [ "$as" = root ]; then
    run_step test.sh ./scripts/test.sh || overall=1
    run_app_step || overall=1
else
    run_app_step || overall=1
    run_step test.sh ./scripts/test.sh || overall=1
fi
if [ $warm = yes ]; then
    clone tarnwick-warm
    run_step warm-test.sh ./scripts/test.sh tarnwick-warm || overall=1
fi
note ""
note "total: $(($(date +%s) - total)) s for the commands, $(($(date +%s) - started)) s with the root; exit $overall"
exit $overall
