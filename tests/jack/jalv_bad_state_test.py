"""Debian's jalv loading a saved LV2 state whose text is bad, for each bundle given.

jalv_bad_state_test.py LV2_FOLDER URI [LV2_FOLDER URI ...]

The state text is JUCE's "<byte count>.<characters>"; with a count that JUCE's own reader
takes on trust (2147483648, 4294967295, -1, ...) it threw std::bad_alloc out of the plug-in
and jalv died with 134. The plug-in must refuse such a state and run on: jalv shows its ports
and quits with 0 at the end of its input.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))

from jack_server import JackServer, check                          # noqa: E402
from app_harness import START_DEADLINE, wait_until                  # noqa: E402
from jalv_test import state_with, write_state_folder, tail          # noqa: E402
from juce_formats import juce_base64_encode                         # noqa: E402

COUNTS = ["2147483648", "4294967295", "-1", "-2147483648", "99999999999999999999"]


def run_jalv(server, work, folder, uri, text):
    """Whether jalv loaded the state, showed the plug-in's ports and quit with 0."""
    state = os.path.join(work, "state")
    os.makedirs(state, exist_ok=True)
    write_state_folder(state, uri, b"")
    # The folder's text, with the bad one in place of the empty state's.
    path = os.path.join(state, "state.ttl")
    with open(path) as f:
        ttl = f.read()
    with open(path, "w") as f:
        f.write(ttl.replace('StateString> "%s"' % juce_base64_encode(b""), 'StateString> "%s"' % text))

    log = os.path.join(work, "jalv.log")
    env = dict(server.env, LV2_PATH=folder, HOME=work)
    jalv = subprocess.Popen(["jalv", "-x", "-n", "bad", "-l", state, uri], env=env, stdin=subprocess.PIPE,
                            stdout=open(log, "w"), stderr=subprocess.STDOUT, text=True)
    ports = ["bad:audio_in_1", "bad:audio_out_1"]
    try:
        wait_until(lambda: jalv.poll() is not None or all(p in server.ports() for p in ports), START_DEADLINE, 0.2)
        if jalv.poll() is not None:
            return check(False, "%s: jalv exited with %d after loading %s...\n%s"
                         % (uri, jalv.returncode, text[:24], tail(log, 800)))
        if not all(p in server.ports() for p in ports):
            return check(False, "%s: jalv showed no ports within %d s" % (uri, START_DEADLINE))
        jalv.stdin.close()
        code = jalv.wait(60)
        return check(code == 0, "%s: jalv ran on after the state %s... and quit with %d" % (uri, text[:24], code))
    finally:
        if jalv.poll() is None:
            jalv.kill()
            jalv.wait()


def main():
    bundles = [(os.path.abspath(f), u) for f, u in zip(sys.argv[1::2], sys.argv[2::2])]
    if not bundles or len(sys.argv) % 2 != 1:
        print(__doc__)
        return 2
    if not os.path.exists("/usr/bin/jalv"):
        print("FAIL jalv is not installed (Debian package jalv)")
        return 1

    defaults = {"a": 1.0, "cc0": -1.0, "b": 0.35, "cc1": 20.0, "c": 0.35, "cc2": -1.0, "enabled": 1.0, "ccBypass": -1.0}
    characters = juce_base64_encode(state_with(defaults)).split(".", 1)[1]

    server = JackServer("tarnwick_jalv_bad_%d" % os.getpid())
    ok = True
    try:
        for folder, uri in bundles:
            for count in COUNTS:
                with tempfile.TemporaryDirectory(prefix="tarnwick-jalv-bad-") as work:
                    ok &= run_jalv(server, work, folder, uri, count + "." + characters)
        return 0 if ok else 1
    finally:
        if not ok:
            print("JACK server log:\n" + server.log_tail())
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
