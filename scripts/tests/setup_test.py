#!/usr/bin/env python3
"""Runs scripts/setup.sh against stand-ins for id, sudo, apt-get, apt-cache, dpkg, dpkg-query and
debconf-set-selections, and checks that it installs what each command needs, asks nothing and
says what failed.

usage: setup_test.py
The stand-ins log every call; the stand-in sudo resets the environment as the real one does.
"""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SETUP = os.path.join(SCRIPTS, "setup.sh")
TOOLS = ["sh", "grep", "sort", "tr", "dirname", "cat", "env"]


def listed(name):
    with open(os.path.join(SCRIPTS, name)) as f:
        return sorted({line.strip() for line in f if line.strip() and not line.lstrip().startswith("#")})


def packages(tests=True):
    """What setup.sh installs: for the app, and with --tests the tests' additions and the arm64
    libraries of the cross build."""
    if not tests:
        return listed("packages.txt")
    return (listed("packages.txt") + listed("packages-tests.txt")
            + [p + ":arm64" for p in listed("packages-arm64.txt")])


class Machine:
    """A scratch bin folder that is the whole PATH of the script under test."""

    def __init__(self, folder, uid, sudo=True, installed=(), failing=(), foreign=(), unknown=()):
        self.folder = folder
        self.bin = os.path.join(folder, "bin")
        self.log = os.path.join(folder, "log")
        os.mkdir(self.bin)
        for tool in TOOLS:
            os.symlink(subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True, text=True,
                                      check=True).stdout.strip(), os.path.join(self.bin, tool))
        self.write("installed", "".join(p + "\n" for p in installed))
        self.write("foreign", "".join(a + "\n" for a in foreign))
        for step in failing:
            self.write(f"fail-{step}", "")
        self.write("unknown", "".join(p + "\n" for p in unknown))
        fakes = {
            "id": f"""
                [ "$1" = -u ] && {{ echo {uid}; exit 0; }}
                exit 2""",
            # As sudo's env_reset: the command gets a fresh environment.
            "sudo": """
                echo "sudo $*" >> "$HERE/log"
                [ -e "$HERE/fail-sudo" ] && { echo "stand-in: tester is not in the sudoers file" >&2; exit 1; }
                exec env -i PATH="$PATH" RUN_AS_ROOT=1 "$@" """,
            "apt-get": f"""
                root=no; {{ [ "$RUN_AS_ROOT" = 1 ] || [ {uid} -eq 0 ]; }} && root=yes
                step=update; for a in "$@"; do [ "$a" = install ] && step=install; done
                echo "apt-get root=$root DEBIAN_FRONTEND=${{DEBIAN_FRONTEND:-}} $*" >> "$HERE/log"
                [ -e "$HERE/fail-$step" ] && {{ echo "E: stand-in $step failure" >&2; exit 100; }}
                # An archive out of reach: apt-get update warns and exits 0, and has no lists.
                if [ $step = update ] && [ -e "$HERE/fail-fetch" ]; then
                    echo "Err:1 http://deb.debian.org/debian bookworm InRelease"
                    echo "  Temporary failure resolving 'deb.debian.org'"
                    echo "W: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  Temporary failure resolving 'deb.debian.org'"
                    echo "W: Some index files failed to download. They have been ignored, or old ones used instead."
                fi
                exit 0""",
            "apt-cache": """
                echo "apt-cache $*" >> "$HERE/log"
                [ -e "$HERE/fail-fetch" ] && { echo "E: No packages found" >&2; exit 100; }
                for package; do
                    grep -qx -- "$package" "$HERE/unknown" && { echo "E: No packages found" >&2; exit 100; }
                done
                exit 0""",
            "dpkg": f"""
                root=no; {{ [ "$RUN_AS_ROOT" = 1 ] || [ {uid} -eq 0 ]; }} && root=yes
                echo "dpkg root=$root $*" >> "$HERE/log"
                case "$1" in
                    --print-architecture) echo amd64 ;;
                    --print-foreign-architectures) cat "$HERE/foreign" ;;
                    --add-architecture)
                        [ -e "$HERE/fail-add-architecture" ] && {{ echo "dpkg: stand-in failure" >&2; exit 2; }}
                        echo "$2" >> "$HERE/foreign" ;;
                esac""",
            "dpkg-query": """
                for package; do :; done
                grep -qx "$package" "$HERE/installed" || exit 1
                printf 'install ok installed'""",
            "debconf-set-selections": f"""
                root=no; {{ [ "$RUN_AS_ROOT" = 1 ] || [ {uid} -eq 0 ]; }} && root=yes
                echo "debconf-set-selections root=$root $(cat)" >> "$HERE/log" """,
        }
        if not sudo:
            del fakes["sudo"]
        for name, body in fakes.items():
            self.write(os.path.join("bin", name), "#!/bin/sh\nHERE=" + folder + "\n" + textwrap.dedent(body).strip() + "\n")
            os.chmod(os.path.join(self.bin, name), 0o755)

    def write(self, name, text):
        with open(os.path.join(self.folder, name), "w") as f:
            f.write(text)

    def run(self, *args):
        result = subprocess.run([os.path.join(self.bin, "sh"), SETUP, *args], env={"PATH": self.bin},
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        calls = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                calls = f.read().splitlines()
        return result, calls


class Setup(unittest.TestCase):
    def machine(self, **kwargs):
        scratch = tempfile.TemporaryDirectory(prefix="tarnwick-setup-test-")
        self.addCleanup(scratch.cleanup)
        return Machine(scratch.name, **kwargs)

    def test_installs_everything_for_the_tests_unattended_as_root_and_through_sudo(self):
        for uid in (0, 1000):
            with self.subTest(uid=uid):
                result, calls = self.machine(uid=uid).run("--tests")
                self.assertEqual(result.returncode, 0, result.stderr)
                apt = [c for c in calls if c.startswith("apt-get")]
                self.assertEqual(len(apt), 2, calls)
                self.assertIn(" update", apt[0])
                for call in apt:
                    # Every apt-get runs as root and sees the variable, also when sudo reset the environment.
                    self.assertIn("root=yes DEBIAN_FRONTEND=noninteractive ", call)
                    self.assertIn(" -y ", call)
                install = apt[1].split()
                self.assertIn("install", install)
                self.assertEqual(sorted(set(packages()) - set(install)), [], "packages left out")
                preseed = [i for i, c in enumerate(calls) if c.startswith("debconf-set-selections")]
                self.assertEqual(len(preseed), 1, calls)
                self.assertIn("root=yes jackd2 jackd/tweak_rt_limits boolean false", calls[preseed[0]])
                self.assertLess(preseed[0], calls.index(apt[1]), "jackd2's answer is preseeded before the install")
                # arm64 is added as a second architecture as root, before the package lists are read.
                added = [c for c in calls if c.startswith("dpkg") and "--add-architecture" in c]
                self.assertEqual(added, ["dpkg root=yes --add-architecture arm64"], calls)
                self.assertLess(calls.index(added[0]), calls.index(apt[0]))

    def test_the_app_alone_gets_only_its_own_packages(self):
        for uid in (0, 1000):
            with self.subTest(uid=uid):
                result, calls = self.machine(uid=uid).run()
                self.assertEqual(result.returncode, 0, result.stderr)
                install = [c for c in calls if c.startswith("apt-get") and " install " in c]
                self.assertEqual(len(install), 1, calls)
                self.assertEqual(sorted(set(install[0].split()) & set(packages())), packages(tests=False))
                self.assertIn("root=yes DEBIAN_FRONTEND=noninteractive ", install[0])
                # No second architecture and no JACK server question for the app.
                self.assertFalse([c for c in calls if "--add-architecture" in c or c.startswith("debconf")], calls)
        listing = self.machine(uid=1000).run("--list")[0]
        self.assertEqual(listing.stdout.split(), packages(tests=False))
        self.assertEqual(sorted(self.machine(uid=1000).run("--tests", "--list")[0].stdout.split()), sorted(packages()))

    def test_a_second_run_adds_no_architecture(self):
        result, calls = self.machine(uid=1000, foreign=["arm64"]).run("--tests")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse([c for c in calls if "--add-architecture" in c], calls)

    def test_an_installed_jackd2_keeps_the_answer_given_earlier(self):
        result, calls = self.machine(uid=1000, installed=["jackd2"]).run("--tests")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse([c for c in calls if c.startswith("debconf")], calls)

    def test_failures_say_what_failed(self):
        cases = [
            # (what the machine is like, what the message must say)
            (dict(uid=1000, sudo=False), "run this as root, or install sudo"),
            (dict(uid=1000, failing=["sudo"]), "sudo dpkg --add-architecture arm64 failed (exit 1)"),
            (dict(uid=1000, failing=["sudo"], foreign=["arm64"]), "sudo debconf-set-selections failed (exit 1)"),
            (dict(uid=1000, failing=["sudo"], foreign=["arm64"], installed=["jackd2"]), "sudo apt-get update failed (exit 1)"),
            (dict(uid=0, failing=["update"]), "apt-get update failed (exit 100)"),
            (dict(uid=1000, failing=["install"], installed=["cmake", "sox"]),
             "sudo apt-get install failed; not installed: "),
            (dict(uid=1000, failing=["add-architecture"]), "sudo dpkg --add-architecture arm64 failed (exit 2)"),
            # The archive out of reach: no install is tried, and no package is called missing.
            (dict(uid=0, failing=["fetch"]), "the package lists could not be fetched (apt-get update said: "
             "W: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  Temporary failure "
             "resolving 'deb.debian.org'), so apt cannot find %d of the %d packages to install. Check the "
             "network" % (len(packages()), len(packages()))),
            (dict(uid=0, unknown=["sox", "qemu-user"]), "the package lists have no package named: qemu-user sox"),
            (dict(uid=0), "unknown option --test (usage: setup.sh [--tests] [--list])"),
        ]
        for machine, message in cases:
            with self.subTest(message=message):
                args = ["--test"] if message.startswith("unknown option") else ["--tests"]
                result, calls = self.machine(**machine).run(*args)
                self.assertNotEqual(result.returncode, 0, calls)
                self.assertIn("setup: " + message, result.stderr)
                if "failing" in machine and "install" in machine["failing"]:
                    named = result.stderr.split("not installed:")[1].split()
                    self.assertEqual(named, [p for p in packages() if p not in ("cmake", "sox")])
                if machine.get("failing") == ["fetch"] or machine.get("unknown"):
                    self.assertFalse([c for c in calls if c.startswith("apt-get") and " install " in c], calls)
                    self.assertNotIn("Unable to locate", result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
