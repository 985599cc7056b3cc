#!/usr/bin/python3
"""The program's status item in xfce4-panel's status tray through its states.

xfce4-panel runs its status tray plugin in a process of its own, which reads
each item's menu through libdbusmenu. Two menus handed to it a few
milliseconds apart have crashed that process; after its second crash the
panel leaves the tray gone. This runs the real panel, with that plugin alone,
on an X server and a session bus of its own (xfconfd started here, reading
the panel's settings from a temporary folder), and the program against the
development service, through cycles of:

    idle, sign-in, trouble (the service stopped, then started again),
    connecting, connected, the menu's Disconnect, the menu's Connect

each step waited for until the item's menu shows it, then given a moment, as
a user's changes come. The menu's items are clicked through the bus as the
plugin sends a click.

Prints, for each cycle, the menu layouts the item announced (LayoutUpdated)
and at the end the fewest milliseconds between two of them, the plugin's
process at the start and the end, and what the panel and its plugin wrote
about crashes. Ends 0 when the plugin is the same process at the end, still
the tray, and every step showed; 1 otherwise.

    bench/xfcetray.py [build] [cycles]

Defaults: build, 8 cycles. TB_BENCH_PAUSE sets the moment after each step
(seconds, default 0.7); TB_BENCH_PROGRAM runs another build's tarnbrook (copy
app/tarnbrook, tarnbrook-window and tarnbrook-resident.so aside), against the
development service of this one. Needs xfce4-panel and xfconf (scripts/apt). Only
processes started here are signalled.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from procs import Launch, folders, in_session, read

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"
# One panel along the top, holding the status tray alone.
PANEL_XML = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""
# What the panel, its plugin's process or GLib write when that process
# breaks or is started again.
CRASH_WORDS = ("corrupted", "invalid unclassed pointer", "free():", "malloc", "restarted",
               "crashed", "Segmentation", "CRITICAL")

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
args = sys.argv[1:]
build = args[0] if len(args) > 0 else "build"
cycles = int(args[1]) if len(args) > 1 else 8
pause = float(os.environ.get("TB_BENCH_PAUSE", "0.7"))
if not os.path.isabs(build):
    build = os.path.join(root, build)
program = os.environ.get("TB_BENCH_PROGRAM") or os.path.join(build, "app", "tarnbrook")
devservice = os.path.join(build, "tools", "devservice", "devservice")
for needed in (program, devservice):
    if not os.access(needed, os.X_OK):
        sys.exit(f"no {needed}: build first")
for needed in ("xfce4-panel", XFCONFD):
    if not shutil.which(needed):
        sys.exit(f"no {needed}: install xfce4-panel and xfconf (scripts/apt/desktop.txt)")
in_session(root, __file__)


class Bus:
    """The session bus as the panel sees it: who holds a name, the item's
    properties and menu, and the menu's LayoutUpdated signals, each stamped
    as it arrives (on GDBus's thread, so a slow loop here moves no stamp)."""

    def __init__(self):
        self.conn = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.lock = threading.Lock()
        self.layouts = []  # arrival times
        self.menu = None  # (bus name, path) counted
        self.conn.add_filter(self._filter)

    def _filter(self, conn, message, incoming):
        if (incoming and message.get_message_type() == Gio.DBusMessageType.SIGNAL and
                message.get_interface() == MENU and message.get_member() == "LayoutUpdated"):
            with self.lock:
                if self.menu and message.get_path() == self.menu[1]:
                    self.layouts.append(time.monotonic())
        return message

    def call(self, dest, path, iface, method, params, timeout=5000):
        return self.conn.call_sync(dest, path, iface, method, params, None,
                                   Gio.DBusCallFlags.NONE, timeout, None).unpack()

    def pid_of(self, name):
        try:
            return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                             GLib.Variant("(s)", (name,)))[0]
        except GLib.Error:
            return None

    def prop(self, dest, path, iface, name):
        return self.call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (iface, name)))[0]

    def watch(self, dest, path):
        # Each LayoutUpdated the item sends is counted from here on.
        self.conn.signal_subscribe(dest, MENU, "LayoutUpdated", path, None,
                                   Gio.DBusSignalFlags.NONE, lambda *_: None)
        with self.lock:
            self.menu = (dest, path)

    def stamps(self):
        with self.lock:
            return list(self.layouts)

    def items(self):
        """The menu's top items: [(id, label, enabled, visible)]."""
        dest, path = self.menu
        _, (_, _, children) = self.call(dest, path, MENU, "GetLayout",
                                        GLib.Variant("(iias)", (0, 1, [])))
        out = []
        for cid, props, _ in children:
            out.append((cid, props.get("label", ""), props.get("enabled", True),
                        props.get("visible", True)))
        return out

    def click(self, label):
        dest, path = self.menu
        for cid, text, enabled, visible in self.items():
            if text == label and enabled and visible:
                self.call(dest, path, MENU, "Event",
                          GLib.Variant("(isvu)", (cid, "clicked", GLib.Variant("i", 0), 0)))
                return True
        return False


def until(check, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            got = check()
        except GLib.Error:
            got = None
        if got:
            return got
        time.sleep(0.05)
    return None


def shown(bus):
    """What the menu's first shown item says: the state."""
    items = [i for i in bus.items() if i[3]]
    return items[0][1] if items else ""


def main():
    tmp = tempfile.mkdtemp(prefix="tb-xfcetray-")
    env = folders(tmp)
    env["LANGUAGE"] = "en"
    env["LANG"] = "C.UTF-8"
    started = []
    logs = {}

    def start(name, command, **kw):
        logs[name] = os.path.join(tmp, name + ".log")
        proc = subprocess.Popen(command, env=env, stdout=open(logs[name], "w"),
                                stderr=subprocess.STDOUT, **kw)
        started.append(proc)
        return proc

    conf = os.path.join(env["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
    os.makedirs(conf)
    with open(os.path.join(conf, "xfce4-panel.xml"), "w") as f:
        f.write(PANEL_XML)
    bus = Bus()
    ok = True
    program_run = None
    plugin = None
    try:
        # The panel's bus is this one, which starts no service: its
        # settings store is started here, with the folders above.
        start("xfconfd", [XFCONFD])
        if not until(lambda: bus.pid_of("org.xfce.Xfconf"), 10):
            sys.exit("xfconfd did not take its name:\n" + read(logs["xfconfd"]))
        start("panel", ["xfce4-panel", "--disable-wm-check"])
        plugin = until(lambda: bus.pid_of(WATCHER), 30)
        if not plugin:
            sys.exit("no status tray took the watcher's name:\n" + read(logs["panel"]))
        print(f"the status tray plugin: pid {plugin} "
              f"({read(f'/proc/{plugin}/comm').strip()})", flush=True)

        sock = os.path.join(tmp, "service.sock")
        service = start("service", [devservice, "--socket", sock, "--server",
                                    "https://manage.example.test", "--signed-in"],
                        stdin=subprocess.PIPE, text=True)
        if not until(lambda: "listening" in read(logs["service"]), 10):
            sys.exit("the development service did not start:\n" + read(logs["service"]))

        def tell(command):
            service.stdin.write(command + "\n")
            service.stdin.flush()

        program_run = Launch([program, "--daemon-addr", f"unix://{sock}", "--log-level",
                              "debug"], env)

        def item():
            names = bus.prop(WATCHER, "/StatusNotifierWatcher", WATCHER,
                             "RegisteredStatusNotifierItems")
            for entry in names:
                dest, _, path = entry.partition("/")
                if bus.pid_of(dest) == program_run.proc.pid:
                    return dest, "/" + path
            return None

        found = until(item, 30)
        if not found:
            sys.exit("the program's item never reached the tray")
        menu_path = bus.prop(found[0], found[1], ITEM, "Menu")
        bus.watch(found[0], menu_path)

        steps = [
            ("idle", lambda: tell("status Idle"), "Not connected"),
            ("sign-in", lambda: tell("status NeedsLogin"), "Sign-in needed"),
            ("trouble", lambda: tell("stop"), "Service not running"),
            ("back", lambda: tell("start"), "Sign-in needed"),
            ("connecting", lambda: tell("status Connecting"), "Connecting…"),
            ("connected", lambda: tell("status Connected"), "Connected"),
            ("Disconnect", lambda: bus.click("Disconnect"), "Not connected"),
            ("Connect", lambda: bus.click("Connect"), "Connected"),
        ]
        for cycle in range(1, cycles + 1):
            before = len(bus.stamps())
            for name, act, want in steps:
                act()
                if not until(lambda: shown(bus) == want, 30):
                    print(f"cycle {cycle}: {name} never showed \"{want}\" "
                          f"(shows \"{shown(bus)}\")", flush=True)
                    ok = False
                    break
                time.sleep(pause)
            stamps = bus.stamps()
            alive = bus.pid_of(WATCHER)
            print(f"cycle {cycle}: {len(stamps) - before} layouts for {len(steps)} steps; "
                  f"the tray is pid {alive}", flush=True)
            if not ok or alive != plugin:
                ok = False
                break
        stamps = bus.stamps()
        gaps = [(b - a) * 1000 for a, b in zip(stamps, stamps[1:])]
        print(f"layouts in all: {len(stamps)}; fewest ms between two: "
              f"{min(gaps):.0f}" if gaps else f"layouts in all: {len(stamps)}")
    finally:
        end = bus.pid_of(WATCHER)
        if program_run:
            program_run.stop()
        for proc in reversed(started):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        said = [line for line in read(logs.get("panel", "/dev/null")).splitlines()
                if any(word in line for word in CRASH_WORDS)]
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"the status tray plugin at the start: pid {plugin}; at the end: "
          f"{'pid ' + str(end) if end else 'none'}")
    for line in said:
        print("panel: " + line)
    same = end == plugin
    print("the same plugin process throughout" if same and ok else "FAILED", flush=True)
    return 0 if same and ok else 1


sys.exit(main())
