#!/usr/bin/env python3
"""Builds the Debian package into a scratch folder, unpacks it into a staging root and checks it:
the layout under /usr, that its Depends provide every shared library each shipped binary needs,
that the README lists those packages, and that lintian finds no error or warning.

usage: package_test.py BUILD_DIR CPACK README
Libraries are looked up in this machine's package database (dpkg -S, apt-cache depends).
"""

import configparser
import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

BUILD = CPACK = README = None


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)


def elf_files(root):
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        yield path


def needed(path):
    dynamic = run("readelf", "-d", "-W", path)
    assert dynamic.returncode == 0, dynamic.stderr
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic.stdout)


def opened_at_run_time(path):
    """Versioned library names in the binary's strings: what JUCE passes to dlopen."""
    strings = run("strings", "-a", path)
    assert strings.returncode == 0, strings.stderr
    return set(re.findall(r"^(lib[\w+.-]+\.so\.\d+)$", strings.stdout, re.MULTILINE))


def package_names(field):
    """The package names of a Depends-style field, every alternative included."""
    names = []
    for clause in field.split(","):
        for alternative in clause.split("|"):
            name = alternative.strip().split(" ")[0].split(":")[0]
            if name:
                names.append(name)
    return names


def closure(packages):
    """The packages and everything they depend on, recursively (also through virtual packages)."""
    if not packages:
        return set()
    result = run("apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests", "--no-conflicts",
                 "--no-breaks", "--no-replaces", "--no-enhances", *packages)
    assert result.returncode == 0, result.stderr
    found = set(packages)
    for line in result.stdout.splitlines():
        line = line.strip().lstrip("|")
        match = re.match(r"^(?:(?:Pre)?Depends: )?<?([\w.+-]+)(?::\w+)?>?$", line)
        if match:
            found.add(match.group(1))
    return found


def providers(soname, multiarch):
    """The packages that ship soname in a library folder of this architecture."""
    result = run("dpkg", "-S", "*/" + soname)
    folders = {"/lib", "/usr/lib", "/lib64", "/usr/lib64", f"/lib/{multiarch}", f"/usr/lib/{multiarch}"}
    found = set()
    for line in result.stdout.splitlines():
        owners, _, path = line.partition(": ")
        if os.path.basename(path) == soname and os.path.dirname(path) in folders:
            found |= {owner.strip().split(":")[0] for owner in owners.split(",")}
    return found


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="tarnwick-package-test-")
        out = os.path.join(cls.scratch.name, "out")
        made = run(CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out)
        assert made.returncode == 0, f"cpack failed:\n{made.stdout}\n{made.stderr}"
        debs = [name for name in os.listdir(out) if name.endswith(".deb")]
        assert len(debs) == 1, os.listdir(out)
        cls.deb = os.path.join(out, debs[0])
        cls.stage = os.path.join(cls.scratch.name, "stage")
        unpacked = run("dpkg-deb", "-x", cls.deb, cls.stage)
        assert unpacked.returncode == 0, unpacked.stderr
        cls.fields = {}
        for field in ("Package", "Version", "Architecture", "Depends", "Recommends"):
            cls.fields[field] = run("dpkg-deb", "-f", cls.deb, field).stdout.strip()
        # The package's architecture is the one the build was configured for (a cross build's too).
        with open(os.path.join(BUILD, "CPackConfig.cmake")) as f:
            cls.architecture = re.search(r'set\(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "([^"]+)"\)', f.read()).group(1)
        cls.multiarch = run("dpkg-architecture", "-a" + cls.architecture, "-qDEB_HOST_MULTIARCH").stdout.strip()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_name_and_layout_under_usr(self):
        self.assertEqual(os.path.basename(self.deb),
                         f"tarnwick_{self.fields['Version']}_{self.architecture}.deb")
        self.assertEqual(self.fields["Architecture"], self.architecture)
        for program, entry_name in (("Tarnwick", "tarnwick"), ("TarnwickLive", "tarnwick-live")):
            vst3 = glob.glob(os.path.join(self.stage, f"usr/lib/vst3/{program}.vst3/Contents/*-linux/{program}.so"))
            self.assertEqual(len(vst3), 1, f"one {program} VST3 binary, in the folder of its architecture")
            for path in (f"usr/bin/{program}", f"usr/lib/lv2/{program}.lv2/manifest.ttl",
                         f"usr/lib/lv2/{program}.lv2/dsp.ttl", f"usr/share/applications/{entry_name}.desktop",
                         f"usr/share/man/man1/{program}.1.gz"):
                self.assertTrue(os.path.exists(os.path.join(self.stage, path)), path)
            entry = configparser.ConfigParser(interpolation=None)
            entry.optionxform = str
            entry.read(os.path.join(self.stage, f"usr/share/applications/{entry_name}.desktop"))
            self.assertEqual(entry["Desktop Entry"]["Exec"], f'"/usr/bin/{program}"')
        for path in ("usr/bin/tarnwick-render", "usr/share/icons/hicolor/256x256/apps/tarnwick.png",
                     "usr/share/man/man1/tarnwick-render.1.gz",
                     "usr/share/doc/tarnwick/copyright", "usr/share/doc/tarnwick/changelog.gz"):
            self.assertTrue(os.path.exists(os.path.join(self.stage, path)), path)
        self.assertEqual(os.listdir(self.stage), ["usr"], "everything is under /usr")
        if self.architecture == run("dpkg", "--print-architecture").stdout.strip():
            version = run(os.path.join(self.stage, "usr/bin/tarnwick-render"), "--version")
            self.assertEqual(version.stdout.split()[-1], self.fields["Version"], version.stderr)

    def test_depends_provide_every_library_the_binaries_need(self):
        depends = closure(package_names(self.fields["Depends"]))
        everything = closure(package_names(self.fields["Depends"]) + package_names(self.fields["Recommends"]))
        binaries = list(elf_files(self.stage))
        self.assertGreaterEqual(len(binaries), 4, binaries)
        missing = []
        for path in binaries:
            shipped = os.path.relpath(path, self.stage)
            linked = set(needed(path))
            self.assertTrue(linked, f"{shipped} links no library")
            # Linked libraries must come with Depends; those opened at run time may be recommended.
            for soname, allowed in [(s, depends) for s in sorted(linked)] + \
                                   [(s, everything) for s in sorted(opened_at_run_time(path) - linked)]:
                owners = providers(soname, self.multiarch)
                if not owners:
                    missing.append(f"{shipped}: {soname} is in no installed package of this machine")
                elif not owners & allowed:
                    missing.append(f"{shipped}: {soname} (from {', '.join(sorted(owners))}) is not in "
                                   f"{'Depends' if allowed is depends else 'Depends or Recommends'}")
        self.assertEqual(missing, [], f"Depends: {self.fields['Depends']}\nRecommends: {self.fields['Recommends']}")

    def test_readme_lists_the_runtime_packages_of_depends(self):
        with open(README) as f:
            text = f.read()
        match = re.search(r"^Runtime packages: (.*?)(?:;|\n\n)", text, re.MULTILINE | re.DOTALL)
        self.assertTrue(match, "README has a line starting 'Runtime packages: '")
        listed = re.findall(r"`([^`]+)`", match.group(1))
        self.assertEqual(sorted(listed), sorted(package_names(self.fields["Depends"])))
        for recommended in package_names(self.fields["Recommends"])[:1]:
            self.assertIn(f"`{recommended}`", text[match.end():match.end() + 200])
        self.assertIn(f"sudo apt install ./build/{os.path.basename(self.deb)}", text)

    def test_lintian_finds_no_error_or_warning(self):
        result = run("lintian", "--fail-on", "error,warning", "--display-info", self.deb)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIXPO]: ", line)]
        self.assertEqual(result.returncode, 0, "lintian:\n" + "\n".join(tags) + result.stderr)


def main():
    global BUILD, CPACK, README
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    BUILD, CPACK, README = sys.argv[1:]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Package)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)


if __name__ == "__main__":
    main()
