"""A private JACK server on the dummy driver for one test, and the test's verdicts."""
import glob
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from scratch import use_private_tmp  # noqa: E402,F401  (for the tests that import this)

SKIP = 77   # CTest's SKIP_RETURN_CODE for these tests
START_DEADLINE = 120


def skip(why):
    print("SKIPPED: " + why, flush=True)
    sys.exit(SKIP)


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    return bool(condition)


class JackServer:
    """jackd -d dummy under a name of its own, so that tests running at once do not meet.

    Synchronous mode with a long client timeout: on a busy machine a slow cycle waits for
    every client instead of dropping one, so the recording stays whole."""

    def __init__(self, name, rate=48000, period=256):
        self.name = name
        self.env = dict(os.environ, JACK_NO_AUDIO_RESERVATION="1", JACK_DEFAULT_SERVER=name)
        jackd = shutil.which("jackd")
        if jackd is None:
            skip("jackd is not installed (Debian package jackd2), so no JACK server can start")
        self.log_path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "jackd-%s.log" % name)
        self.log = open(self.log_path, "w+")
        self.args = [jackd, "-n", name, "-S", "-t", "5000", "-d", "dummy", "-r", str(rate), "-p", str(period)]
        self.process = subprocess.Popen(self.args, env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        self.cleared = False
        # A start on a loaded 2-core machine can take long; a skip here would hide the test.
        deadline = time.time() + START_DEADLINE
        while time.time() < deadline:
            if self.process.poll() is not None:
                self.log.seek(0)
                skip("the JACK server did not start (jackd exited with %d): %s"
                     % (self.process.returncode, self.log.read().strip()[-600:]))
            if subprocess.run(["jack_lsp"], env=self.env, capture_output=True).returncode == 0:
                return
            time.sleep(0.2)
        self.stop()
        skip("the JACK server did not answer within %d seconds" % START_DEADLINE)

    def log_tail(self, chars=2000):
        """The end of the server's log, for failure messages."""
        with open(self.log_path, errors="replace") as f:
            return f.read()[-chars:]

    def ports(self):
        result = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True)
        return result.stdout.split("\n")

    def wait_for_ports(self, wanted, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            present = self.ports()
            if all(p in present for p in wanted):
                return True
            time.sleep(0.2)
        return False

    def stop(self, clear_registration=True):
        """Stops the server; pass clear_registration=False while its clients still run, and
        call stop() again once they have gone."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        if clear_registration and self.process.returncode != 0 and not self.cleared:
            self.cleared = True
            self._clear_registration()
        if clear_registration:
            self._remove_semaphores()

    def _remove_semaphores(self):
        """libjack keeps a semaphore file in /dev/shm for each client of this server, and a client
        whose server went away, or that was killed, leaves its own behind. Once the server and its
        clients have gone, nothing opens them again."""
        for path in glob.glob("/dev/shm/jack_sem.%d_%s_*" % (os.getuid(), self.name)):
            try:
                os.remove(path)
            except OSError:
                pass

    def _clear_registration(self):
        """A jackd that did not exit cleanly leaves its name in JACK's server registry, which
        holds only a few (later servers then fail with "Too many servers already active").
        A clean run under the same name takes the entry back and clears it."""
        again = subprocess.Popen(self.args, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline and again.poll() is None:
            if subprocess.run(["jack_lsp"], env=self.env, capture_output=True).returncode == 0:
                break
            time.sleep(0.2)
        if again.poll() is None:
            again.terminate()
            try:
                again.wait(5)
            except subprocess.TimeoutExpired:
                again.kill()
                again.wait()
