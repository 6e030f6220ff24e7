"""Real Kodi 20 for tests and benchmarks: Kodi under Xvfb with software rendering and a PulseAudio
null sink (without a sound card Kodi plays at a fraction of real speed), a private home, its
JSON-RPC web server on a free port with a password made for the run, add-ons installed into that
home, and the local stand-in of the service.

Sockets (PulseAudio's) live in a short private folder under /tmp, never under the work folder:
a Unix socket's path holds at most 107 bytes and a checkout may sit deep."""

import base64
import glob
import json
import os
import re
import secrets
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
import zipfile
from xml.sax.saxutils import escape

KODI_BINARY = "/usr/lib/x86_64-linux-gnu/kodi/kodi.bin"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def kodi_in_system(system, *shared):
    """The command that starts the Kodi of a Debian system folder made by scripts/debian-system:
    chrooted, with this machine's /tmp and network, `shared` folders at the same paths. The
    command ends as kodi.bin itself, so the process started is Kodi (for a system of another
    architecture, Kodi under qemu-user, started by scripts/qemu-namespace)."""
    command = ["bash", os.path.join(ROOT, "scripts", "debian-system"), "run", system]
    for folder in shared:
        command += ["--share", folder]
    binaries = glob.glob(os.path.join(system, "usr", "lib", "*", "kodi", "kodi.bin"))
    binary = binaries[0][len(system.rstrip("/")):] if binaries else KODI_BINARY
    return command + ["--", binary]
YES_NO_DIALOG = 10100
BUILTIN_RUNNER = "script.zarvo.builtin"


class HarnessError(Exception):
    pass


def kodi_zip(build, given=None):
    """The add-on zip for Kodi: `given`, else the newest that the build's kodi-zip target makes."""
    if given:
        return given
    subprocess.run(["cmake", "--build", build, "--target", "kodi-zip"], check=True,
                   stdout=subprocess.DEVNULL)
    return max((os.path.join(build, f) for f in os.listdir(build)
                if f.startswith("pvr.zarvo.tv-") and "-kodi" in f and f.endswith(".zip")),
               key=os.path.getmtime)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# How long a wait for an event goes on before it means "stuck", not "slow": Kodi on a machine
# loaded at twice its cores, or under qemu, is slow.
STUCK = 120


def wait_for(predicate, timeout, what, interval=0.2):
    """Polls `predicate` until it answers something true; that answer is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def stop_process(proc, timeout=10):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout)


def settings_xml(values):
    """A user's settings file in Kodi's current format; no text between the lines (Kodi has been
    seen to crash on it)."""
    lines = ['<settings version="2">']
    for key, value in values.items():
        if isinstance(value, bool):
            value = "true" if value else "false"
        lines.append('    <setting id="%s">%s</setting>' % (key, escape(str(value))))
    lines.append("</settings>")
    return "\n".join(lines) + "\n"


class Emulator:
    """The stand-in service (zarvo-emulator) on a loopback port, with its small API client."""

    def __init__(self, binary, *args, login="demo", password="demo"):
        self.login, self.password = login, password
        env = dict(os.environ, ZARVO_EMULATOR_PASSWORD=password)
        self.proc = subprocess.Popen([binary, "--quiet", "--login", login] + list(args),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                                     text=True)
        line = self.proc.stdout.readline()
        match = re.search(r"(http://127\.0\.0\.1:\d+)", line)
        if not match:
            stop_process(self.proc)
            raise HarnessError("the stand-in did not print its address: %r" % line)
        self.url = match.group(1)
        self._sid = None

    def close(self):
        stop_process(self.proc)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def api(self, function, **params):
        if self._sid is None and function != "login":
            reply = self.api("login", login=self.login, **{"pass": self.password})
            self._sid = (reply["sid_name"], reply["sid"])
        url = "%s/v2.0/json/%s?%s" % (self.url, function, urllib.parse.urlencode(params))
        request = urllib.request.Request(url)
        if self._sid and function != "login":
            request.add_header("Cookie", "%s=%s" % self._sid)
        with urllib.request.urlopen(request, timeout=60) as reply:
            body = json.loads(reply.read().decode("utf-8"))
        if "error" in body:
            raise HarnessError("stand-in %s: %s" % (function, body["error"]))
        return body

    def stream_types(self, cid, limit=1 << 20):
        """The elementary stream types that a channel's stream announces (from its PMT)."""
        url = self.api("get_url", cid=cid)["url"].split(" ")[0].replace("http/ts://", "http://", 1)
        pmt_pid, data = None, b""
        with urllib.request.urlopen(url, timeout=10) as stream:
            while len(data) < limit:
                chunk = stream.read(188 * 64)
                if not chunk:
                    break
                data += chunk
                for at in range(0, len(data) - 187, 188):
                    packet = data[at:at + 188]
                    if packet[0] != 0x47 or not packet[1] & 0x40:  # only section starts
                        continue
                    pid = (packet[1] & 0x1F) << 8 | packet[2]
                    body = packet[4:]
                    if packet[3] & 0x20:  # adaptation field
                        body = body[1 + body[0]:]
                    section = body[1 + body[0]:]
                    if pid == 0 and pmt_pid is None and len(section) >= 12:
                        pmt_pid = (section[10] & 0x1F) << 8 | section[11]
                    elif pid == pmt_pid and len(section) >= 12:
                        end = 3 + ((section[1] & 0x0F) << 8 | section[2]) - 4
                        at_es = 12 + ((section[10] & 0x0F) << 8 | section[11])
                        types = []
                        while at_es + 5 <= min(end, len(section)):
                            types.append(section[at_es])
                            at_es += 5 + ((section[at_es + 3] & 0x0F) << 8 | section[at_es + 4])
                        return types
        return []

    def channels(self):
        """{id: (name, icon path, group names)} from the catalogue."""
        out = {}
        for group in self.api("channel_list")["groups"]:
            for c in group["channels"]:
                cid = int(c["id"])
                name, icon, groups = out.get(cid, (c["name"], c["icon"], []))
                groups.append(group["name"])
                out[cid] = (name, icon, groups)
        return out

    def guide(self, start, hours):
        """{channel id: [(start, title)]} for `hours` from `start`, in 24-hour spans (a programme
        that crosses from one span into the next comes in both)."""
        out = {}
        while hours > 0:
            span = min(24, hours)
            reply = self.api("epg3", dtime=int(start), period=span)["epg3"]
            for cid, entry in reply.items():
                for p in entry["epg"]:
                    out.setdefault(int(cid), []).append((int(p["ut_start"]), p["progname"]))
            start += span * 3600
            hours -= span
        return {cid: sorted(set(programmes)) for cid, programmes in out.items()}


class Kodi:
    """One run of Kodi in a fresh home under `work_dir`.

    `command` runs Kodi (its program, or e.g. one entering another system's root with Kodi's
    program last, for another Kodi version: see kodi_in_system) and `wrapper` is put before it
    (e.g. taskset); `env` is added to Kodi's environment. Kodi's home is passed as HOME, so a
    wrapper must keep the environment and the paths under `work_dir`, and exec Kodi so that the
    process is Kodi's."""

    def __init__(self, work_dir, env=None, log=print, command=(KODI_BINARY,), wrapper=(),
                 gui_settings=None):
        self.work_dir = os.path.abspath(work_dir)
        self.home = os.path.join(self.work_dir, "home")
        self.kodi_dir = os.path.join(self.home, ".kodi")
        self.userdata = os.path.join(self.kodi_dir, "userdata")
        self.extra_env = dict(env or {})
        self.command = list(command)
        self.wrapper = list(wrapper)
        self.gui_settings = dict(gui_settings or {})  # over the harness's own
        self.log = log
        self._socket_dir = None
        self.port = None
        self.display = None
        self._auth = None
        self._xvfb = self._pulse = self.proc = None
        self.exit_code = None
        if os.path.exists(self.work_dir):
            shutil.rmtree(self.work_dir)
        os.makedirs(self.userdata)

    # --- preparing the home

    def install_addon_folder(self, folder):
        """Copies an add-on folder into the home, as Kodi keeps user-installed add-ons."""
        dest = os.path.join(self.kodi_dir, "addons", os.path.basename(folder.rstrip("/")))
        shutil.copytree(folder, dest, symlinks=True)
        return dest

    def install_addon_zip(self, zip_path):
        """Unpacks an add-on zip where "Install from zip file" puts it."""
        addons = os.path.join(self.kodi_dir, "addons")
        os.makedirs(addons, exist_ok=True)
        with zipfile.ZipFile(zip_path) as z:
            tops = {name.split("/")[0] for name in z.namelist()}
            if len(tops) != 1:
                raise HarnessError("%s holds %d top folders, not one" % (zip_path, len(tops)))
            for info in z.infolist():
                target = z.extract(info, addons)
                mode = info.external_attr >> 16
                if mode:
                    os.chmod(target, mode & 0o777)
        return os.path.join(addons, tops.pop())

    def seed_settings(self, addon_id, values):
        folder = os.path.join(self.userdata, "addon_data", addon_id)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.xml"), "w", encoding="utf-8") as f:
            f.write(settings_xml(values))

    def addon_data(self, addon_id, name=""):
        return os.path.join(self.userdata, "addon_data", addon_id, name)

    # --- running

    def start(self, timeout=90):
        self.port = free_port()
        password = secrets.token_hex(12)
        self._auth = "Basic " + base64.b64encode(("kodi:" + password).encode()).decode()
        with open(os.path.join(self.userdata, "guisettings.xml"), "w") as f:
            f.write(settings_xml(dict({
                "services.webserver": True,
                "services.webserverport": self.port,
                "services.webserverauthentication": True,
                "services.webserverusername": "kodi",
                "services.webserverpassword": password,
                "services.zeroconf": False,
                "services.upnp": False,
                "services.esenabled": False,
                "services.wsdiscovery": False,
                "general.addonupdates": 2,  # never
                "general.addonnotifications": False,
            }, **self.gui_settings)))
        self._start_xvfb()
        self._start_pulse()
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "DISPLAY": self.display,
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "PULSE_SERVER": "unix:" + self._pulse_socket,
            "KODI_AE_SINK": "PULSE",
            "TZ": "UTC",
        })
        env.update(self.extra_env)
        self._kodi_out = open(os.path.join(self.work_dir, "kodi.out"), "w")
        self.started_at = time.monotonic()
        self.proc = subprocess.Popen(self.wrapper + self.command + ["--windowing=x11"], env=env,
                                     stdout=self._kodi_out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, cwd=self.work_dir)
        wait_for(self._answers, timeout, "Kodi's JSON-RPC server")
        self.log("kodi: JSON-RPC up after %.1f s (port %d, display %s)"
                 % (time.monotonic() - self.started_at, self.port, self.display))
        self.close_dialogs()

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x720x24", "-nolisten",
             "tcp", "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.work_dir, "xvfb.log"), "w"))
        os.close(write_end)
        with os.fdopen(read_end) as r:
            number = r.readline().strip()
        if not number.isdigit():
            raise HarnessError("Xvfb did not start (see xvfb.log)")
        self.display = ":" + number

    def _start_pulse(self):
        self._socket_dir = tempfile.mkdtemp(prefix="kodi-", dir="/tmp")  # mode 0700
        pulse_home = self._socket_dir
        self._pulse_socket = os.path.join(pulse_home, "native")
        env = dict(os.environ, HOME=pulse_home, XDG_RUNTIME_DIR=pulse_home,
                   XDG_CONFIG_HOME=pulse_home)
        env.pop("DISPLAY", None)
        self._pulse = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--load=module-null-sink",
             "--load=module-native-protocol-unix socket=%s auth-anonymous=1" % self._pulse_socket],
            env=env, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.work_dir, "pulse.log"), "w"))
        wait_for(lambda: os.path.exists(self._pulse_socket) or self._pulse.poll() is not None,
                 15, "PulseAudio's socket")
        if self._pulse.poll() is not None:
            raise HarnessError("PulseAudio did not start (see pulse.log)")

    def _answers(self):
        if self.proc.poll() is not None:
            raise HarnessError("Kodi exited during start with code %d" % self.proc.returncode)
        try:
            return self.rpc("JSONRPC.Ping", timeout=2) == "pong"
        except (OSError, HarnessError):
            return False

    def rpc(self, method, params=None, timeout=30):
        body = {"jsonrpc": "2.0", "id": 1, "method": method}
        if params is not None:
            body["params"] = params
        request = urllib.request.Request(
            "http://127.0.0.1:%d/jsonrpc" % self.port, data=json.dumps(body).encode(),
            headers={"Content-Type": "application/json", "Authorization": self._auth})
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            answer = json.loads(reply.read().decode("utf-8"))
        if "error" in answer:
            raise HarnessError("%s: %s" % (method, answer["error"]))
        return answer["result"]

    def info_labels(self, *labels):
        return self.rpc("XBMC.GetInfoLabels", {"labels": list(labels)})

    def current_window(self):
        return self.rpc("GUI.GetProperties", {"properties": ["currentwindow"]})["currentwindow"]

    def close_dialogs(self, settle=2.0, limit=40):
        """Kodi asks once per disabled system add-on at first start; each asks yes or no."""
        quiet_since = time.monotonic()
        closed = 0
        while time.monotonic() - quiet_since < settle and closed < limit:
            if self.current_window()["id"] == YES_NO_DIALOG:
                self.rpc("Input.Back")
                closed += 1
                quiet_since = time.monotonic()
            time.sleep(0.2)
        return closed

    def enable_addon(self, addon_id):
        self.rpc("Addons.SetAddonEnabled", {"addonid": addon_id, "enabled": True})

    def addon_version(self, addon_id):
        """The installed version of an add-on; None when it is not installed."""
        try:
            reply = self.rpc("Addons.GetAddonDetails",
                             {"addonid": addon_id, "properties": ["version", "enabled"]})
        except HarnessError:
            return None
        return reply["addon"]["version"]

    def install_builtin_runner(self):
        """A small script add-on that runs the Kodi built-in it is given (JSON-RPC has no call for
        built-ins such as UpdateAddonRepos or InstallAddon); run it with run_builtin."""
        folder = os.path.join(self.kodi_dir, "addons", BUILTIN_RUNNER)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "addon.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                    '<addon id="%s" name="Built-in runner" version="1.0.0" provider-name="tests">\n'
                    '  <requires><import addon="xbmc.python" version="3.0.0"/></requires>\n'
                    '  <extension point="xbmc.python.script" library="run.py"/>\n'
                    '  <extension point="xbmc.addon.metadata"><platform>all</platform>'
                    '</extension>\n</addon>\n' % BUILTIN_RUNNER)
        with open(os.path.join(folder, "run.py"), "w") as f:
            f.write("import sys\nimport xbmc\nxbmc.executebuiltin(sys.argv[1])\n")

    def run_builtin(self, builtin):
        self.rpc("Addons.ExecuteAddon", {"addonid": BUILTIN_RUNNER, "params": [builtin]})

    def screenshot(self, path):
        """What the virtual screen shows, as a PNG."""
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                        "1280x720", "-i", self.display, "-frames:v", "1", path], check=True,
                       timeout=30)
        return path

    def log_text(self):
        try:
            with open(os.path.join(self.kodi_dir, "temp", "kodi.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def quit(self, timeout=60):
        """Asks Kodi to quit and waits; the exit code is kept in exit_code."""
        if self.proc is not None and self.proc.poll() is None:
            try:
                self.rpc("Application.Quit", timeout=10)
            except (OSError, HarnessError):
                pass
            try:
                self.exit_code = self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.exit_code = None
        elif self.proc is not None:
            self.exit_code = self.proc.returncode
        self.close()
        return self.exit_code

    def close(self):
        stop_process(self.proc)
        stop_process(self._pulse)
        stop_process(self._xvfb)
        if getattr(self, "_kodi_out", None):
            self._kodi_out.close()
            self._kodi_out = None
        if self._socket_dir:
            shutil.rmtree(self._socket_dir, ignore_errors=True)
            self._socket_dir = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
