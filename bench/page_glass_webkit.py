#!/usr/bin/python3
"""CPU of the WebKitGTK web process showing the main window's page while the
connection glass moves, while the window is hidden and under reduced motion.

The built page is served on loopback and shown in a WebKitGTK view with
hardware acceleration off (the machines without a GPU), under a fake bridge
that answers the page's start-up calls; the program's events are sent into the
page as it would send them. Prints figures; never fails on them.

    bench/page_glass_webkit.py DIST [seconds per phase]
"""
import functools
import http.server
import json
import os
import sys
import threading
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

from procs import tree  # noqa: E402

dist = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
ticks_per_second = os.sysconf("SC_CLK_TCK")

status = {
    "state": "disconnected",
    "serviceVersion": "0.81.4",
    "server": "https://tarnbrook.example",
    "serverReachable": True,
    "address": "",
}
work = {"id": "p1", "name": "Work", "active": True, "server": "https://tarnbrook.example",
        "email": "", "demo": False, "first": True}
answers = {
    "Connection.Status": status,
    "Connection.Activity": "",
    "Profiles.List": {"profiles": [work], "problem": ""},
    "Profiles.Locks": {"profiles": False, "server": False},
    "Profiles.SignInOptions": {"method": "", "microsoft": False},
    "Profiles.TakeLink": {"link": None, "space": None, "widget": None, "refusal": ""},
    "Demo.State": {"profileId": "", "active": False, "role": None, "endsAt": None,
                   "minutes": 60, "ended": False},
    "Updates.Current": {"version": "", "enforced": False, "installing": False},
    "Updates.Channel": {"supported": False, "releaseCandidates": False},
    "Preferences.Languages": [{"code": "en", "name": "English"}],
    "Preferences.Get": {},
    "Preferences.ComputerLanguage": "en",
    "Preferences.Units": {"choice": {"system": "site"}},
    "Preferences.Language": "en",
    "About.Versions": {"app": "0.81.4"},
    "Computer.GetOpenAtLogin": {"supported": True, "on": False},
    "ReleaseNotes.TakeUpdated": {"from": "", "to": ""},
}

bridge = """
(() => {
  const answers = %s;
  window.tarnbrook = Object.freeze({
    call(service, method) {
      const name = service + "." + method;
      return name in answers
        ? Promise.resolve(structuredClone(answers[name]))
        : Promise.reject(new Error(name + " is not bound"));
    },
    on(name, handler) {
      const listener = (e) => handler(e.detail === null ? undefined : e.detail);
      window.addEventListener(name, listener);
      return () => window.removeEventListener(name, listener);
    },
  });
  window.__emit = (name, detail) => window.dispatchEvent(new CustomEvent(name, { detail }));
})();
""" % json.dumps(answers)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve():
    handler = functools.partial(Quiet, directory=dist)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def web_process_ticks():
    total = 0
    for pid in tree(os.getpid())[1:]:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"WebKitWebProcess" not in f.read():
                    continue
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total


server = serve()
window = Gtk.Window()
window.set_default_size(1100, 760)
view = WebKit2.WebView()
view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
view.get_user_content_manager().add_script(WebKit2.UserScript(
    bridge, WebKit2.UserContentInjectedFrames.TOP_FRAME,
    WebKit2.UserScriptInjectionTime.START, None, None))
window.add(view)
window.show_all()
view.load_uri(f"http://127.0.0.1:{server.server_address[1]}/")


def emit(name, detail):
    view.evaluate_javascript(f"window.__emit({json.dumps(name)}, {json.dumps(detail)})",
                             -1, None, None, None, None, None)


def connected():
    expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 8 * 3600))
    emit("tarnbrook:status", dict(status, state="connected", sessionExpiresAt=expires))


def no_animations():
    # As the program hands the page its look: the page follows its root
    # element's attribute, whatever WebKit makes of GTK's setting.
    Gtk.Settings.get_default().set_property("gtk-enable-animations", False)
    view.evaluate_javascript('document.documentElement.dataset.motion = "reduce"',
                             -1, None, None, None, None, None)


phases = [
    ("disconnected, glass still", lambda: None),
    ("connected, surface sloshing", connected),
    ("connecting, bolts chasing", lambda: emit("tarnbrook:activity", "starting")),
    ("connecting, window hidden", window.hide),
    ("connecting, reduced motion", lambda: (window.show_all(), no_animations())),
]


def run(index):
    if index == len(phases):
        Gtk.main_quit()
        return False
    name, enter = phases[index]
    enter()

    def start():
        before = web_process_ticks()
        began = time.monotonic()

        def finish():
            used = (web_process_ticks() - before) / ticks_per_second
            share = 100 * used / (time.monotonic() - began)
            print(f"{name:34} web process {share:5.1f} % of one core", flush=True)
            run(index + 1)
            return False

        GLib.timeout_add(int(seconds * 1000), finish)
        return False

    GLib.timeout_add(2000, start)
    return False


# The page's first load settles before the first phase.
GLib.timeout_add(3000, lambda: run(0))
Gtk.main()
server.shutdown()
