#!/usr/bin/env python3
"""Closes a run of scripts/test.sh: every skipped test with the reason it printed, what the tests
left in the temporary folder and in shared memory, and the counts on one line.

usage: test_summary.py JUNIT_XML BEFORE_LIST TMP_FOLDER
JUNIT_XML is ctest's --output-junit file; BEFORE_LIST names the tarnwick-* entries of TMP_FOLDER
and the JACK semaphores in /dev/shm that were there before the tests ran.
"""

import glob
import os
import re
import sys
import xml.etree.ElementTree as ET

# What the project's tests print when they skip: "SKIPPED: why" (the Python tests) and GoogleTest's
# skip message; a unittest case skipped inside a test that ran says "skipped 'why'".
REASON = re.compile(r"^(SKIPPED: .*|.*\bskipped '.*'.*)$", re.MULTILINE)
GTEST_SKIP = re.compile(r"^[^\n]*: Skipped\n(.*)$", re.MULTILINE)


def reasons(output):
    found = [m.group(1).strip() for m in GTEST_SKIP.finditer(output)]
    found += [m.group(1).strip() for m in REASON.finditer(output)]
    return found


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    junit, before_list, scratch = sys.argv[1:]
    if not os.path.exists(junit):
        print("tests: no results: ctest wrote no report (%s)" % junit)
        return 1
    cases = ET.parse(junit).getroot().iter("testcase")
    passed = failed = 0
    skipped, partly = [], []
    for case in cases:
        name, status = case.get("name"), case.get("status")
        output = case.findtext("system-out") or ""
        if status == "notrun" or case.find("skipped") is not None:
            why = reasons(output) or [line for line in output.strip().splitlines()[-3:]] or ["it printed nothing"]
            skipped.append((name, why))
        elif status == "fail" or case.find("failure") is not None:
            failed += 1
        else:
            passed += 1
            why = reasons(output)
            if why:
                partly.append((name, why))

    if skipped:
        print("Skipped tests, and why:")
        for name, why in skipped:
            print("  %s: %s" % (name, " / ".join(why)))
    if partly:
        print("Cases skipped inside tests that passed:")
        for name, why in partly:
            print("  %s: %s" % (name, " / ".join(why)))

    with open(before_list) as f:
        before = set(f.read().split("\n"))
    after = set(glob.glob(os.path.join(scratch, "tarnwick-*")) + glob.glob("/dev/shm/jack_sem.*"))
    left = sorted(after - before)
    if left:
        print("Left behind by the tests (or by another run on this machine at the same time): %d" % len(left))
        for path in left[:20]:
            print("  " + path)

    print("tests: %d passed, %d failed, %d skipped" % (passed, failed, len(skipped)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
