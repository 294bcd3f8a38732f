"""PipeWire as a Debian 12 desktop runs it (pipewire, wireplumber and pipewire-pulse, on a
session bus of their own), on a private runtime folder, with a graph laid out like a
desktop's: the card's sink and source under one name, "Built-in Audio Analog Stereo".

The nodes are ALSA nodes on ALSA's "null" device, so their ports are what a real card's
are: the sink's physical "playback_*" inputs and its "monitor_*" outputs (a copy of what
it plays), the source's physical "capture_*" outputs. JACK programs reach it through
PipeWire's libjack (`pw-jack`).
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time

from jack_server import skip

CARD = "Built-in Audio Analog Stereo"
START_DEADLINE = 120

_NODE = """    {{ factory = adapter
        args = {{
            factory.name     = api.alsa.pcm.{kind}
            node.name        = "{name}"
            node.description = "{card}"
            media.class      = {media_class}
            api.alsa.path    = "null"
            audio.channels   = 2
            audio.position   = [ FL FR ]
        }}
    }}
"""

LAYOUTS = {
    # A card with speakers and a microphone.
    "desktop": [("sink", "alsa_output.pci-0000_00_1f.3.analog-stereo", "Audio/Sink"),
                ("source", "alsa_input.pci-0000_00_1f.3.analog-stereo", "Audio/Source")],
    # Speakers only (HDMI, a desktop without a microphone): the card's only outputs are monitors.
    "sink only": [("sink", "alsa_output.pci-0000_00_1f.3.analog-stereo", "Audio/Sink")],
}

_START = """set -e
pipewire > "$LOGS/pipewire.log" 2>&1 &
echo $! > "$LOGS/pids"
for i in $(seq 1 200); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
wireplumber > "$LOGS/wireplumber.log" 2>&1 &
echo $! >> "$LOGS/pids"
pipewire-pulse > "$LOGS/pipewire-pulse.log" 2>&1 &
echo $! >> "$LOGS/pids"
wait
"""


class PipeWireDesktop:
    def __init__(self, layout):
        for program in ("pipewire", "wireplumber", "pipewire-pulse", "pw-jack", "dbus-run-session"):
            if shutil.which(program) is None:
                skip("%s is not installed (Debian packages pipewire, pipewire-jack, pipewire-pulse, "
                     "wireplumber, dbus), so no PipeWire desktop can start" % program)
        self.root = tempfile.mkdtemp(prefix="tarnwick-pipewire-")
        self.runtime = os.path.join(self.root, "run")
        self.config = os.path.join(self.root, "config")
        self.logs = os.path.join(self.root, "logs")
        for folder in (self.runtime, self.logs, os.path.join(self.config, "pipewire", "pipewire.conf.d")):
            os.makedirs(folder, mode=0o700)
        nodes = "".join(_NODE.format(kind=kind, name=name, card=CARD, media_class=media_class)
                        for kind, name, media_class in LAYOUTS[layout])
        with open(os.path.join(self.config, "pipewire", "pipewire.conf.d", "desktop.conf"), "w") as f:
            f.write("context.objects = [\n" + nodes + "]\n")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "JACK_", "PIPEWIRE_", "DBUS_"))}
        self.env.update(XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=self.config, LOGS=self.logs)
        self.session = subprocess.Popen(["dbus-run-session", "--", "sh", "-c", _START], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.logs, "session.log"), "w"),
                                        start_new_session=True)
        wanted = [CARD + ":playback_FL", CARD + ":monitor_FL"] + ([CARD + ":capture_FL"] if layout == "desktop" else [])
        if not self.wait_for_ports(wanted, START_DEADLINE):
            ports = self.ports()
            logs = self.log_tail()
            self.stop()
            skip("PipeWire did not show the ports %s within %d s (it has %s): %s" % (wanted, START_DEADLINE, ports, logs))

    def jack(self, args, **kw):
        """Runs a JACK program on this PipeWire through its libjack."""
        return subprocess.run(["pw-jack"] + list(args), env=self.env, capture_output=True, text=True, **kw)

    def popen(self, args, **kw):
        return subprocess.Popen(["pw-jack"] + list(args), env=dict(self.env, **kw.pop("env", {})), **kw)

    def ports(self):
        try:
            return [p for p in self.jack(["jack_lsp"], timeout=30).stdout.split("\n") if p]
        except subprocess.TimeoutExpired:
            return []

    def connections(self):
        """{port: [ports it is connected to]} from jack_lsp -c."""
        try:
            out = self.jack(["jack_lsp", "-c"], timeout=30).stdout
        except subprocess.TimeoutExpired:
            return {}
        result, current = {}, None
        for line in out.split("\n"):
            if not line.strip():
                continue
            if line.startswith((" ", "\t")):
                result.setdefault(current, []).append(line.strip())
            else:
                current = line
                result.setdefault(current, [])
        return result

    def wait_for_ports(self, wanted, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.session.poll() is not None:
                return False
            present = self.ports()
            if all(p in present for p in wanted):
                return True
            time.sleep(0.3)
        return False

    def log_tail(self, chars=1500):
        text = []
        for name in sorted(os.listdir(self.logs)):
            if name.endswith(".log"):
                with open(os.path.join(self.logs, name), errors="replace") as f:
                    text.append("%s: %s" % (name, f.read()[-chars:]))
        return "\n".join(text)

    def stop(self):
        """Ends the daemons this test started, by their process ids, then the session bus."""
        try:
            with open(os.path.join(self.logs, "pids")) as f:
                pids = [int(p) for p in f.read().split()]
        except OSError:
            pids = []
        for pid in reversed(pids):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if self.session.poll() is None:
            try:
                self.session.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.session.pid, signal.SIGKILL)
                self.session.wait(10)
        shutil.rmtree(self.root, ignore_errors=True)
