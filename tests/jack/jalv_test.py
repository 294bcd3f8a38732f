"""The LV2 bundle in Debian's jalv on a JACK dummy server: octaves, latency and MIDI control.

jalv_test.py PROBE LV2_FOLDER URI

jalv loads the plug-in with a saved state that assigns controller 20 to Sub Octave (a host
can assign one only through the state or the parameter; learning needs the editor). The
probe plays a click and a 440 Hz tone through it and sends controller 20 value 0 at 2.5 s.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))

import recording                                       # noqa: E402
from jack_server import JackServer, check, skip, use_private_tmp   # noqa: E402
from app_harness import START_DEADLINE, wait_until     # noqa: E402
from juce_formats import Double, Tree, juce_base64_encode, write_tree   # noqa: E402


def state_with(values, program=0):
    """The processor's saved state: a "TARNWICK" tree with one "PARAM" child per parameter."""
    order = ["a", "cc0", "b", "cc1", "c", "cc2", "enabled", "ccBypass"]
    children = [Tree("PARAM", [("id", i), ("value", Double(values[i]))]) for i in order]
    return write_tree(Tree("TARNWICK", [("program", program)], children))


def write_state_folder(folder, uri, state):
    with open(os.path.join(folder, "manifest.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                "<state.ttl> a pset:Preset ; lv2:appliesTo <%s> ; rdfs:seeAlso <state.ttl> .\n" % uri)
    with open(os.path.join(folder, "state.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                "<> a pset:Preset ;\n  lv2:appliesTo <%s> ;\n"
                "  state:state [ <%s:StateString> \"%s\" ] .\n" % (uri, uri, juce_base64_encode(state)))


def tail(path, chars=3000):
    with open(path, errors="replace") as f:
        return f.read()[-chars:]


def main():
    use_private_tmp("tarnwick-jalv-test-")
    probe, folder, uri = sys.argv[1:4]
    if not os.path.exists("/usr/bin/jalv"):
        print("FAIL jalv is not installed (Debian package jalv)")
        return 1

    server = JackServer("tarnwick_jalv_%d" % os.getpid())
    jalv = None
    jalv_log = None
    ok = False
    try:
        work = tempfile.mkdtemp(prefix="tarnwick-jalv-")
        defaults = {"a": 1.0, "cc0": -1.0, "b": 0.35, "cc1": 20.0, "c": 0.35, "cc2": -1.0,
                    "enabled": 1.0, "ccBypass": -1.0}
        write_state_folder(work, uri, state_with(defaults))

        env = dict(server.env, LV2_PATH=folder, HOME=work)
        jalv_log = os.path.join(work, "jalv.log")
        # jalv's console quits at the end of its standard input: keep that open.
        jalv = subprocess.Popen(["jalv", "-x", "-n", "tarnwick", "-l", work, uri],
                                env=env, stdin=subprocess.PIPE, stdout=open(jalv_log, "w"),
                                stderr=subprocess.STDOUT, text=True)
        ports = ["tarnwick:audio_in_1", "tarnwick:audio_in_2", "tarnwick:audio_out_1",
                 "tarnwick:audio_out_2", "tarnwick:in"]
        seen = []

        def ports_there():
            seen[:] = server.ports()
            return jalv.poll() is not None or all(p in seen for p in ports)

        wait_until(ports_there, START_DEADLINE, 0.2)
        if jalv.poll() is not None:
            print("FAIL jalv exited with %d before it showed the plug-in's ports" % jalv.returncode)
            return 1
        if not all(p in seen for p in ports):
            print("FAIL jalv did not show the plug-in's ports %s within %d s; JACK has: %s"
                  % (ports, START_DEADLINE, [p for p in seen if p]))
            return 1

        out = os.path.join(work, "recording.raw")
        started = time.time()
        # The probe's own deadline (60 s plus four times the length) ends it first and says why.
        try:
            result = subprocess.run([probe, out, "4"] + ports + ["2.5", "1", "20", "0"],
                                    env=server.env, capture_output=True, text=True, timeout=START_DEADLINE + 60)
        except subprocess.TimeoutExpired as timeout:
            print("FAIL the probe did not finish playing 4 s within %d s: %s" % (timeout.timeout, timeout.stderr))
            return 1
        if result.returncode != 0:
            print("FAIL the probe failed: " + result.stderr)
            return 1
        print("recorded 4 s through jalv in %.1f s" % (time.time() - started))

        reference, left, right = recording.load(out)
        ok = True
        for name, channel in (("left", left), ("right", right)):
            lag, peak = recording.latency(reference, channel)
            ok &= check(lag == 2048, "%s: the click comes back after %d samples (peak %.3f)" % (name, lag, peak))

            before = recording.octaves(channel, 1.3, 2.4)
            after = recording.octaves(channel, 2.8, 3.9)
            print("%s: before the controller %s" % (name, {k: round(v, 4) for k, v in before.items()}))
            print("%s: after the controller  %s" % (name, {k: round(v, 4) for k, v in after.items()}))
            ok &= check(abs(before["tone"] - 0.3) < 0.03, "%s: the 440 Hz tone at its level" % name)
            ok &= check(before["sub"] > 0.02, "%s: the octave below, 220 Hz" % name)
            ok &= check(before["up"] > 0.02, "%s: the octave above, 880 Hz" % name)
            ok &= check(before["between"] < 0.01, "%s: nothing at 660 Hz" % name)
            ok &= check(after["sub"] < 0.005, "%s: controller 20 at 0 turned Sub Octave down" % name)
            ok &= check(after["up"] > 0.02 and abs(after["tone"] - 0.3) < 0.03,
                        "%s: and left the tone and the octave above" % name)
        return 0 if ok else 1
    finally:
        if jalv is not None and jalv.poll() is None:
            jalv.stdin.close()
            try:
                jalv.wait(30)
            except subprocess.TimeoutExpired:
                jalv.kill()
                jalv.wait()
        if not ok:
            if jalv_log is not None and os.path.exists(jalv_log):
                print("jalv's output:\n" + tail(jalv_log))
            print("JACK server log:\n" + server.log_tail())
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
