#!/usr/bin/env python3
"""Runs scripts/run.sh and scripts/test.sh in turn on a scratch copy of the project and checks
that test.sh always runs the whole suite, whatever run.sh left in the shared build folder.

usage: run_and_test_order_test.py CMAKE CTEST
The scripts are the real ones and configure for real; set-up, the build, the app and the test
run are stand-ins that log what they were asked, so nothing is installed, built or started.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CMAKE = CTEST = None

APP = "Tarnwick_artefacts/Release/Standalone/Tarnwick"


def test_names(listing):
    return sorted(re.findall(r"^\s*Test\s+#\d+: (\S+)", listing, re.MULTILINE))


class RunAndTestOrder(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="tarnwick-scripts-test-")
        self.addCleanup(scratch.cleanup)
        self.root = os.path.join(scratch.name, "tarnwick")
        self.log = os.path.join(scratch.name, "log")
        os.mkdir(self.root)
        # The project's sources, with a scripts folder of its own whose set-up is a stand-in.
        for name in os.listdir(PROJECT):
            if name not in ("scripts", "build", ".git") and not name.startswith("build-"):
                os.symlink(os.path.join(PROJECT, name), os.path.join(self.root, name))
        os.mkdir(os.path.join(self.root, "scripts"))
        for name in ("run.sh", "test.sh", "build.sh", "test_summary.py", "packages.txt", "tests"):
            os.symlink(os.path.join(PROJECT, "scripts", name), os.path.join(self.root, "scripts", name))
        fakes = os.path.join(scratch.name, "bin")
        os.mkdir(fakes)
        self.fake(os.path.join(self.root, "scripts", "setup.sh"), 'echo "setup $*" >> "$LOG"')
        # Configures for real; a build only puts a stand-in app in place.
        self.fake(os.path.join(fakes, "cmake"), f"""
            if [ "$1" = --build ]; then
                echo "build $2" >> "$LOG"
                mkdir -p "$2/$(dirname {APP})"
                printf '#!/bin/sh\\necho app started >> "$LOG"\\n' > "$2/{APP}"
                chmod +x "$2/{APP}"
                exit 0
            fi
            exec "{CMAKE}" "$@" """)
        # Lists the tests that a run would run, and writes an empty report of them.
        self.fake(os.path.join(fakes, "ctest"), f"""
            echo "ctest $*" >> "$LOG"
            "{CTEST}" -N >> "$LOG"
            while [ $# -gt 0 ]; do
                [ "$1" = --output-junit ] && echo '<testsuite tests="0"/>' > "$2"
                shift
            done""")
        self.env = dict(os.environ, PATH=fakes + os.pathsep + os.environ["PATH"], LOG=self.log)

    def fake(self, path, body):
        lines = [line[12:] if line.startswith(" " * 12) else line.strip() for line in body.strip("\n").splitlines()]
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + "\n".join(lines) + "\n")
        os.chmod(path, 0o755)

    def run_script(self, name):
        if os.path.exists(self.log):
            os.remove(self.log)
        result = subprocess.run([os.path.join(self.root, "scripts", name)], env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=240)
        log = ""
        if os.path.exists(self.log):
            with open(self.log) as f:
                log = f.read()
        self.assertEqual(result.returncode, 0, f"{name} failed:\n{result.stdout[-3000:]}\n{result.stderr[-3000:]}")
        return log

    def full_suite(self):
        """The tests of a build folder configured from nothing, with the project's defaults."""
        reference = os.path.join(self.root, "build-reference")
        subprocess.run([CMAKE, "-S", self.root, "-B", reference, "-G", "Ninja"], capture_output=True, check=True,
                       timeout=240)
        listing = subprocess.run([CTEST, "-N"], cwd=reference, capture_output=True, text=True, check=True).stdout
        names = test_names(listing)
        self.assertTrue(names, listing)
        return names

    def test_test_sh_runs_the_full_suite_in_either_order(self):
        full = self.full_suite()
        for step, script in enumerate(["run.sh", "test.sh", "run.sh", "test.sh"]):
            with self.subTest(step=step, script=script):
                log = self.run_script(script)
                # The app's packages for run.sh, the tests' too for test.sh.
                self.assertIn("setup \n" if script == "run.sh" else "setup --tests\n", log)
                self.assertIn(f"build {self.root}/build\n", log)
                if script == "run.sh":
                    self.assertIn("app started", log)
                    self.assertNotIn("ctest", log)
                else:
                    self.assertNotIn("app started", log)
                    call = re.search(r"^ctest (.*)$", log, re.MULTILINE)
                    self.assertTrue(call, log)
                    self.assertEqual(test_names(log), full, "test.sh runs every test of a fresh build")
                    self.assertIn("--no-tests=error", call.group(1).split(), "no test found must fail the run")

    def test_both_scripts_state_every_option_of_the_project(self):
        declared = set()
        for folder, dirs, files in os.walk(PROJECT):
            # Not the build folders and out/ (ignored by git), where other projects' files may lie.
            dirs[:] = [d for d in dirs if d not in (".git", "tools", "out") and not d.startswith("build")]
            for name in files:
                if name == "CMakeLists.txt" or name.endswith(".cmake"):
                    with open(os.path.join(folder, name)) as f:
                        declared |= set(re.findall(r"^\s*option\(\s*(\w+)", f.read(), re.MULTILINE))
        self.assertTrue(declared)
        for script in ("run.sh", "test.sh"):
            with open(os.path.join(PROJECT, "scripts", script)) as f:
                stated = set(re.findall(r"-D(\w+)=", f.read()))
            with self.subTest(script=script):
                self.assertEqual(sorted(declared - stated), [], f"options {script} leaves to the cache")


def main():
    global CMAKE, CTEST
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    CMAKE, CTEST = sys.argv[1:]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(RunAndTestOrder)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)


if __name__ == "__main__":
    main()
