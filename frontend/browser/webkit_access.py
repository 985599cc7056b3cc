#!/usr/bin/python3
"""What a screen reader finds in the page as WebKitGTK shows it: the page in a
WebKitGTK view under a fake bridge, walked through a plan of steps, then its
accessibility tree read over the session's accessibility bus by a process of
its own (the view's process must keep answering while it is read).

    webkit_access.py URL BRIDGE_JS PLAN_JSON OUT   writes the tree's lines and what the
                                                   plan kept to OUT as JSON
    webkit_access.py --read PID OUT                the reader: writes the lines of PID's tree

PLAN_JSON is a list of steps, each a script to run ("run") and a condition
("until") the page must meet before the next step, and optionally an
expression whose value, once the condition is met, the plan keeps ("keep");
the plan has a minute. OUT holds {"tree": lines, "kept": values}.
Needs a display and a session bus.
"""
import json
import os
import sys

import gi

# The roles a line is made for, and the states it tells.
ROLES = {"push button", "toggle button", "radio button", "page tab list", "page tab", "image"}
STATES = ("checked", "selected")


def read(pid, out_path):
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    lines = []

    def visit(node):
        role = node.get_role_name()
        if role in ROLES:
            states = node.get_state_set()
            told = [s for s in STATES if states.contains(getattr(Atspi.StateType, s.upper()))]
            lines.append({"role": role, "name": node.get_name(), "description": node.get_description(),
                          "states": told, "children": node.get_child_count()})
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                visit(child)

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            visit(app)
    with open(out_path, "w") as f:
        json.dump(lines, f)


def show(url, bridge, plan, out_path):
    gi.require_version("Gtk", "3.0")
    gi.require_version("WebKit2", "4.1")
    from gi.repository import GLib, Gtk, WebKit2

    manager = WebKit2.UserContentManager()
    manager.add_script(WebKit2.UserScript(
        bridge, WebKit2.UserContentInjectedFrames.TOP_FRAME,
        WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView(user_content_manager=manager,
                           web_context=WebKit2.WebContext.new_ephemeral())
    window = Gtk.Window(title="page")
    window.set_default_size(1100, 800)
    window.add(view)
    window.show_all()
    outcome = {"code": 1}
    steps = list(plan)
    kept = []
    # Each step has a minute of its own from the moment it is the next one: a
    # loaded machine's WebKit takes most of one to start and draw the page.
    deadline = {"at": 0}

    def next_step_from_now():
        deadline["at"] = GLib.get_monotonic_time() + 60 * 1_000_000

    def finish(code, text=""):
        if text:
            print(text, file=sys.stderr)
        outcome["code"] = code
        Gtk.main_quit()

    def read_tree():
        pid, *_ = GLib.spawn_async(
            [sys.executable, __file__, "--read", str(os.getpid()), out_path],
            flags=GLib.SpawnFlags.DO_NOT_REAP_CHILD)

        def done(_, status):
            GLib.spawn_close_pid(pid)
            if status != 0:
                finish(1, "webkit_access: the reader failed")
                return
            with open(out_path) as f:
                tree = json.load(f)
            with open(out_path, "w") as f:
                json.dump({"tree": tree, "kept": kept}, f)
            finish(0)

        GLib.child_watch_add(GLib.PRIORITY_DEFAULT, pid, done)

    def check(script, then):
        def answered(source, result):
            try:
                value = view.evaluate_javascript_finish(result).to_boolean()
            except GLib.Error:
                value = False
            then(value)
        view.evaluate_javascript(script, -1, None, None, None, answered)

    def keep(expression):
        def answered(source, result):
            try:
                kept.append(json.loads(view.evaluate_javascript_finish(result).to_string()))
            except GLib.Error as e:
                finish(1, f"webkit_access: {json.dumps(expression)} failed: {e.message}")
                return
            GLib.timeout_add(250, advance)
        view.evaluate_javascript(f"JSON.stringify({expression})", -1, None, None, None, answered)

    # A step's script runs again at each look until the page meets its
    # condition: a click made before the page drew its target did nothing.
    def advance():
        if not steps:
            read_tree()
            return False
        if GLib.get_monotonic_time() > deadline["at"]:
            finish(1, f"webkit_access: the page did not reach {json.dumps(steps[0]['until'])}")
            return False

        def met(value):
            if value:
                step = steps.pop(0)
                next_step_from_now()
                if step.get("keep"):
                    keep(step["keep"])
                    return
            elif steps[0].get("run"):
                view.evaluate_javascript(steps[0]["run"], -1, None, None, None, None)
            GLib.timeout_add(250, advance)

        check(f"Boolean({steps[0]['until']})", met)
        return False

    def loaded(_, event):
        if event == WebKit2.LoadEvent.FINISHED:
            next_step_from_now()
            GLib.timeout_add(250, advance)

    view.connect("load-changed", loaded)
    view.load_uri(url)
    Gtk.main()
    return outcome["code"]


if __name__ == "__main__":
    if sys.argv[1] == "--read":
        read(int(sys.argv[2]), sys.argv[3])
    else:
        with open(sys.argv[2]) as f:
            bridge_script = f.read()
        with open(sys.argv[3]) as f:
            steps_plan = json.load(f)
        sys.exit(show(sys.argv[1], bridge_script, steps_plan, sys.argv[4]))
