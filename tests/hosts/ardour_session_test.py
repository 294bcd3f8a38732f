"""A VST3 bundle in Ardour 7, headless (ardour7-lua on its dummy backend): a session saved on
a factory program with its knobs moved reopens with the knobs as saved.

Usage: ardour_session_test.py VST3_BUNDLE PLUGIN_NAME

Ardour sets the program parameter and then restores the saved state as it reopens a session;
the program's knob changes, reported back by JUCE's wrapper, used to overwrite the restored
knobs. Ardour runs with a home folder of its own, where ~/.vst3 holds the bundle and its
plug-in cache is made by ardour-vst3-scanner.
"""
import base64
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ARDOUR_LIBS = "/usr/lib/ardour7"
SCANNER = os.path.join(ARDOUR_LIBS, "ardour-vst3-scanner")
DEADLINE = 300

CREATE = r'''
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session ("%(session)s", "s", 48000))
local track = Session:new_audio_track (2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local proc = ARDOUR.LuaAPI.new_plugin (Session, "%(name)s", ARDOUR.PluginType.VST3, "")
assert (not proc:isnil ())
track:add_processor_by_index (proc, 0, nil, true)
local plugin = proc:to_insert ():plugin (0)
assert (plugin:load_preset (plugin:preset_by_label ("Deep Tentacle")))
ARDOUR.LuaAPI.usleep (500000)
ARDOUR.LuaAPI.set_processor_param (proc, 0, 0.3)
ARDOUR.LuaAPI.set_processor_param (proc, 2, 0.2)
ARDOUR.LuaAPI.set_processor_param (proc, 4, 0.9)
ARDOUR.LuaAPI.usleep (500000)
Session:save_state ("", false, false, false, false, false)
close_session ()
'''

REOPEN = r'''
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session ("%(session)s", "s"))
ARDOUR.LuaAPI.usleep (1000000)
local proc = Session:route_by_name ("T"):nth_plugin (0)
local line = "knobs"
for i = 0, 4, 2 do line = line .. string.format (" %%.4f", ARDOUR.LuaAPI.get_processor_param (proc, i, true)) end
print (line)
Session:save_state ("again", false, false, false, false, false)
close_session ()
'''


def knobs_in_chunk(session_file):
    """The knob values in the processor state inside the session's VST3 chunk."""
    with open(session_file) as f:
        chunk = base64.b64decode(re.search(r"<chunk>([^<]*)</chunk>", f.read()).group(1))
    values = {}
    for m in re.finditer(rb"id\x00\x01\x03\x05(\w+)\x00value\x00\x01\x09\x04(.{8})", chunk, re.S):
        values[m.group(1).decode()] = struct.unpack("<d", m.group(2))[0]
    return [round(values.get(k, float("nan")), 4) for k in ("a", "b", "c")]


def run(args, env, what):
    try:
        result = subprocess.run(args, env=env, capture_output=True, text=True, timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        print("FAIL %s did not finish within %d s" % (what, DEADLINE))
        return None
    if result.returncode != 0 or "Error" in result.stdout:
        print("FAIL %s exited with %d:\n%s%s" % (what, result.returncode, result.stdout[-2000:], result.stderr[-2000:]))
        return None
    return result.stdout


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    bundle, name = os.path.abspath(sys.argv[1]), sys.argv[2]
    if shutil.which("ardour7-lua") is None or not os.path.exists(SCANNER):
        print("FAIL Ardour 7 is not installed (Debian package ardour)")
        return 1

    home = tempfile.mkdtemp(prefix="tarnwick-ardour-")
    try:
        os.makedirs(os.path.join(home, ".vst3"))
        os.symlink(bundle, os.path.join(home, ".vst3", os.path.basename(bundle)))
        env = dict(os.environ, HOME=home, LD_LIBRARY_PATH=ARDOUR_LIBS)
        env.pop("DISPLAY", None)
        if run([SCANNER, "-f", os.path.join(home, ".vst3", os.path.basename(bundle))], env, "ardour-vst3-scanner") is None:
            return 1

        session = os.path.join(home, "session")
        scripts = {"create": CREATE, "reopen": REOPEN}
        outputs = {}
        for step in ("create", "reopen"):
            path = os.path.join(home, step + ".lua")
            with open(path, "w") as f:
                f.write(scripts[step] % {"session": session, "name": name})
            outputs[step] = run(["ardour7-lua", path], env, "ardour7-lua " + step)
            if outputs[step] is None:
                return 1

        saved = knobs_in_chunk(os.path.join(session, "s.ardour"))
        shown = [float(v) for v in re.search(r"^knobs (.*)$", outputs["reopen"], re.M).group(1).split()]
        kept = knobs_in_chunk(os.path.join(session, "again.ardour"))
        print("saved %s, shown after reopening %s, in the plug-in's state then %s" % (saved, shown, kept))
        ok = saved == [0.3, 0.2, 0.9] and shown == saved and kept == saved
        print(("ok   " if ok else "FAIL ") + "%s reopened with its knobs as saved" % name)
        return 0 if ok else 1
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
