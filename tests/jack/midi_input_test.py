"""The standalone app's JACK MIDI input, each part on a JACK server of its own:

- the check program: the port follows the audio device type, messages arrive whole;
- the real app (no display) on JACK, and its server stopped under it: the server must
  exit cleanly, and the app must still be running and then quit cleanly on SIGTERM,
  saving its settings. A client that closes or opens while the server is going down can
  kill the server (jackd2 dies of SIGPIPE), and closing a client whose server has gone
  can crash libjack, not every time, so this runs a few times.

midi_input_test.py CHECK_PROGRAM APP
"""
import os
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "app"))

from jack_server import JackServer, check, use_private_tmp  # noqa: E402
import app_harness as h                    # noqa: E402

# Lines reach the CTest log even when a deadline kills the test.
sys.stdout.reconfigure(line_buffering=True)

LOSS_RUNS = 3

SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup" val="&lt;DEVICESETUP deviceType=&quot;JACK&quot; audioOutputDeviceName=&quot;system&quot; audioInputDeviceName=&quot;system&quot; audioDeviceRate=&quot;48000.0&quot; audioDeviceBufferSize=&quot;256&quot;/&gt;"/>
</PROPERTIES>
"""


def run_check(program):
    server = JackServer("tarnwick_midi_%d" % os.getpid())
    try:
        # The whole run takes a few seconds; a hang must not outlive the test's time.
        result = subprocess.run([program], env=server.env, timeout=2 * h.START_DEADLINE)
        if result.returncode < 0:
            print("FAIL the check program ended by signal %d" % -result.returncode)
        if result.returncode != 0:
            print("JACK server log:\n" + server.log_tail())
        return result.returncode == 0
    except subprocess.TimeoutExpired:
        print("FAIL the check program did not finish within %d s; JACK server log:\n%s"
              % (2 * h.START_DEADLINE, server.log_tail()))
        return False
    finally:
        server.stop()


def server_lost_under_app(exe, run):
    server = JackServer("tarnwick_loss_%d_%d" % (os.getpid(), run))
    home = tempfile.mkdtemp(prefix="tarnwick-jack-loss-")
    os.makedirs(os.path.join(home, ".config"))
    with open(h.settings_path(home), "w") as f:
        f.write(SETTINGS)
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    # No display: the app runs its audio and MIDI without a window.
    env.update(server.env, HOME=home, DISPLAY=h.unused_display())
    log = open(os.path.join(home, "app.log"), "wb")
    app = subprocess.Popen([exe], env=env, stdout=log, stderr=log, cwd=home)
    ok = False
    try:
        if not check(server.wait_for_ports(["Tarnwick:out_1", "Tarnwick MIDI:midi_in"], h.START_DEADLINE),
                     "run %d: the app's JACK ports are open (JACK has: %s)" % (run, server.ports())):
            return False
        server.stop(clear_registration=False)
        code = server.process.returncode
        ok = check(code == 0, "run %d: the server stopped under the app exits cleanly (exit %s)" % (run, code))
        ok &= check(app.poll() is None, "run %d: the app keeps running after its server has gone (exit %s)"
                    % (run, app.returncode))
        if app.poll() is None:
            app.send_signal(signal.SIGTERM)
            try:
                app.wait(h.EXIT_DEADLINE)
            except subprocess.TimeoutExpired:
                pass
            ok &= check(app.returncode == 0, "run %d: then SIGTERM quits it cleanly (exit %s)" % (run, app.returncode))
            ok &= check("filterState" in h.read_settings(home), "run %d: and it saved its state" % run)
        return ok
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        log.close()
        server.stop()
        if not ok:
            with open(os.path.join(home, "app.log"), errors="replace") as f:
                print("app log:\n" + f.read()[-3000:])
            print("JACK server log:\n" + server.log_tail())


def main():
    use_private_tmp("tarnwick-jack-midi-test-")
    program, exe = sys.argv[1:3]
    ok = run_check(program)
    for run in range(1, LOSS_RUNS + 1):
        ok &= server_lost_under_app(exe, run)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
