#!/usr/bin/env python3
"""Installs a build into scratch folders and checks what lands where.

usage: install_test.py BUILD_DIR CMAKE
Installs into scratch folders: with the configured prefix staged by DESTDIR, with a system
prefix (cmake --install --prefix), and per user (--prefix HOME/.local, staged by DESTDIR).
"""

import configparser
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = CMAKE = None


def install(env_extra, *args):
    env = dict(os.environ, **env_extra)
    result = subprocess.run([CMAKE, "--install", BUILD, *args], env=env, capture_output=True, text=True, timeout=240)
    if result.returncode != 0:
        raise AssertionError(f"cmake --install failed:\n{result.stdout}\n{result.stderr}")
    return result.stdout


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return None


class Install(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="tarnwick-install-test-")
        self.root = self.scratch.name

    def tearDown(self):
        self.scratch.cleanup()

    def check_layout(self, base, vst3, lv2, bin_dir, share, exec_dir):
        for edition in EDITIONS:
            self.check_edition(edition, base, vst3, lv2, bin_dir, share, exec_dir)

        version = subprocess.run([os.path.join(base, bin_dir, "tarnwick-render"), "--version"],
                                 capture_output=True, text=True, timeout=30)
        self.assertEqual(version.stdout.split()[-1], "0.1.0")

        icon = os.path.join(base, share, "icons", "hicolor", "256x256", "apps", "tarnwick.png")
        with open(icon, "rb") as f:
            header = f.read(24)
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual((int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")), (256, 256))

        with gzip.open(os.path.join(base, share, "man", "man1", "tarnwick-render.1.gz"), "rt") as f:
            self.assertTrue(f.readline().startswith(".TH TARNWICK-RENDER 1 "))
        self.assertTrue(os.path.isfile(os.path.join(base, share, "doc", "tarnwick", "copyright")))

    def check_edition(self, edition, base, vst3, lv2, bin_dir, share, exec_dir):
        program, entry_name, shown_name = edition
        vst3_binary = os.path.join(base, vst3, f"{program}.vst3", "Contents", "x86_64-linux", f"{program}.so")
        self.assertTrue(os.path.isfile(vst3_binary), vst3_binary)
        lv2_bundle = os.path.join(base, lv2, f"{program}.lv2")
        with open(os.path.join(lv2_bundle, "manifest.ttl")) as f:
            binaries = re.findall(r"lv2:binary\s*<([^>]+)>", f.read())
        self.assertTrue(binaries, "the manifest names the plug-in binary")
        for name in binaries + ["dsp.ttl"]:
            self.assertTrue(os.path.isfile(os.path.join(lv2_bundle, name)), f"{name} in {lv2_bundle}")

        path = os.path.join(base, bin_dir, program)
        self.assertTrue(os.path.isfile(path) and os.access(path, os.X_OK), path)

        page = os.path.join(base, share, "man", "man1", f"{program}.1.gz")
        with gzip.open(page, "rt") as f:
            self.assertTrue(f.readline().startswith(f".TH {program.upper()} 1 "), page)

        desktop_file = os.path.join(base, share, "applications", f"{entry_name}.desktop")
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(desktop_file)
        section = entry["Desktop Entry"]
        self.assertEqual(section["Type"], "Application")
        self.assertEqual(section["Name"], shown_name)
        self.assertEqual(section["Icon"], "tarnwick")
        # The entry names the installed app itself, not whatever is first on PATH.
        self.assertEqual(section["Exec"], f'"{exec_dir}/{program}"')
        validator = shutil.which("desktop-file-validate")
        if validator:
            check = subprocess.run([validator, desktop_file], capture_output=True, text=True, timeout=30)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def staged_files(self, stage):
        """The files under stage, as paths relative to it."""
        return sorted(os.path.relpath(os.path.join(folder, name), stage)
                      for folder, _, files in os.walk(stage) for name in files)

    def test_configured_prefix_staged_with_destdir(self):
        # What `sudo cmake --install build` does, into a stage: the prefix, never the home folder.
        prefix = cache_value("CMAKE_INSTALL_PREFIX")
        self.assertTrue(prefix and prefix.startswith("/"), prefix)
        stage = os.path.join(self.root, "stage")
        home = os.path.join(self.root, "home")
        log = install({"HOME": home, "DESTDIR": stage})
        self.assertIn(f"Installing Tarnwick into {prefix}", log)
        self.check_layout(stage + prefix, "lib/vst3", "lib/lv2", "bin", "share", f"{prefix}/bin")
        outside = [f for f in self.staged_files(stage) if not ("/" + f).startswith(prefix + "/")]
        self.assertEqual(outside, [], f"files installed outside {prefix}")
        self.assertFalse(os.path.exists(home), "nothing is installed into HOME")

    def test_system_prefix(self):
        prefix = os.path.join(self.root, "usr")
        log = install({"HOME": os.path.join(self.root, "not-here")}, "--prefix", prefix, "--strip")
        self.assertIn(f"Installing Tarnwick into {prefix}", log)
        self.check_layout(prefix, "lib/vst3", "lib/lv2", "bin", "share", f"{prefix}/bin")
        self.assertFalse(os.path.exists(os.path.join(self.root, "not-here")))
        # --strip strips the bundles' shared objects as well as the programs.
        for path in (os.path.join(prefix, "lib/vst3/Tarnwick.vst3/Contents/x86_64-linux/Tarnwick.so"),
                     os.path.join(prefix, "bin/tarnwick-render")):
            sections = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, text=True, check=True)
            self.assertNotIn(".symtab", sections.stdout, f"{path} is not stripped")

    def test_per_user_with_a_local_prefix(self):
        home = "/home/tarnwick-tester"
        stage = os.path.join(self.root, "stage")
        log = install({"HOME": os.path.join(self.root, "not-here"), "DESTDIR": stage}, "--prefix", f"{home}/.local")
        self.assertIn(f"Installing Tarnwick for the user of {home}", log)
        self.check_layout(stage + home, ".vst3", ".lv2", ".local/bin", ".local/share", f"{home}/.local/bin")
        outside = [f for f in self.staged_files(stage) if not ("/" + f).startswith(home + "/")]
        self.assertEqual(outside, [], "files installed outside the home folder")


# Each edition: its program and bundle name, its desktop entry, the name it shows.
EDITIONS = (("Tarnwick", "tarnwick", "Tarnwick"), ("TarnwickLive", "tarnwick-live", "Tarnwick Live"))


def main():
    global BUILD, CMAKE
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    BUILD, CMAKE = sys.argv[1:]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Install)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
