"""The standalone app's JACK MIDI input on a JACK server of its own: runs the check program
against it.

midi_input_test.py CHECK_PROGRAM
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jack_server import JackServer  # noqa: E402


def main():
    server = JackServer("tarnwick_midi_%d" % os.getpid())
    try:
        # The whole run takes a few seconds; a hang must not outlive the test's time.
        check = subprocess.run([sys.argv[1]], env=server.env, timeout=120)
        if check.returncode < 0:
            print("FAIL the check program ended by signal %d" % -check.returncode)
        return 0 if check.returncode == 0 else 1
    except subprocess.TimeoutExpired:
        print("FAIL the check program did not finish within 120 s")
        return 1
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
