#!/usr/bin/env python3
"""Checks the test scheme of a build folder: every test has exactly one label of the scheme in
cmake/test_labels.cmake, and the tests that build the project again (nested) or need a JACK
server run with no other test beside them.

usage: labels_test.py CTEST BUILD_FOLDER
"""

import json
import os
import re
import subprocess
import sys
import unittest

PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CTEST = BUILD = None


def scheme():
    with open(os.path.join(PROJECT, "cmake", "test_labels.cmake")) as f:
        return re.search(r"set\(TARNWICK_TEST_LABEL_NAMES ([^)]*)\)", f.read()).group(1).split()


class Labels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        listing = subprocess.run([CTEST, "--show-only=json-v1"], cwd=BUILD, capture_output=True, text=True,
                                 timeout=300)
        assert listing.returncode == 0, listing.stderr
        cls.tests = {}
        for test in json.loads(listing.stdout)["tests"]:
            properties = {p["name"]: p["value"] for p in test.get("properties", [])}
            cls.tests[test["name"]] = properties

    def test_every_test_has_one_label_of_the_scheme(self):
        known = scheme()
        self.assertGreater(len(self.tests), 0)
        wrong = {name: p.get("LABELS", []) for name, p in self.tests.items()
                 if len(p.get("LABELS", [])) != 1 or p["LABELS"][0] not in known}
        self.assertEqual(wrong, {}, "each test needs one label of %s: a folder's default is in "
                         "cmake/test_labels.cmake, a test's own is set with set_tests_properties(... LABELS ...)"
                         % known)

    def test_nested_and_jack_tests_run_alone(self):
        alone = [name for name, p in self.tests.items() if p["LABELS"][0] in ("nested", "jack")]
        self.assertEqual([name for name in alone if not self.tests[name].get("RUN_SERIAL")], [])


def main():
    global CTEST, BUILD
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    CTEST, BUILD = sys.argv[1:]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Labels)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)


if __name__ == "__main__":
    main()
