"""Runs the host program's editor cases for one bundle in one format on a fresh Xvfb display.

Usage: hosted_editor_test.py HOSTED_EDITOR_TEST CASE   (CASE is Tarnwick_VST3, TarnwickLive_LV2, ...)

The bundle's editor is shown in a window of the host program and clicked with
xdotool; the program grabs the screen with ImageMagick's import and saves a
screenshot next to itself (or in TARNWICK_HOST_TEST_OUTPUT) when a case fails.
Exits 77 (skipped) only when Xvfb or the window manager cannot start.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "app"))
import app_harness  # noqa: E402


def main():
    if len(sys.argv) != 3 or not re.fullmatch(r"(Tarnwick|TarnwickLive)_(VST3|LV2)", sys.argv[2]):
        print(__doc__)
        return 2
    program, bundle_format = sys.argv[1], sys.argv[2]
    app_harness.use_private_tmp("tarnwick-host-test-")

    display = app_harness.Display()
    try:
        display.start()
    except app_harness.CannotStart as reason:
        print("SKIPPED: %s" % reason)
        return app_harness.SKIP_RETURN_CODE

    output = os.environ.get("TARNWICK_HOST_TEST_OUTPUT") or os.path.join(os.getcwd(), "host_test_output")
    os.makedirs(output, exist_ok=True)
    report = os.path.join(tempfile.mkdtemp(prefix="tarnwick-host-"), "report.json")
    env = dict(os.environ, DISPLAY=display.name, TARNWICK_HOST_EDITOR_DISPLAY=display.name,
               TARNWICK_HOST_TEST_OUTPUT=output)
    try:
        proc = subprocess.run([program, "--gtest_filter=Bundles/HostedEditor.*/" + bundle_format,
                               "--gtest_output=json:" + report],
                              env=env, timeout=600)
    except subprocess.TimeoutExpired:
        print("FAILED: the host program did not finish within 600 s")
        return 1
    finally:
        display.stop()

    # A filter that selects nothing, or a case that skipped itself, must not pass for a run.
    if not os.path.exists(report):
        print("FAILED: the host program exited with %d and wrote no report" % proc.returncode)
        return 1
    with open(report) as f:
        cases = [case for suite in json.load(f)["testsuites"] for case in suite["testsuite"]]
    ran = [case["name"] for case in cases if case.get("result") == "COMPLETED"]
    if not ran:
        print("FAILED: no editor case ran for %s (%s)" % (bundle_format, [c.get("result") for c in cases]))
        return 1
    print("ran %d editor case(s) for %s: %s" % (len(ran), bundle_format, ", ".join(ran)))
    return proc.returncode


if __name__ == "__main__":
    sys.exit(main())
