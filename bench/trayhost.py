#!/usr/bin/python3
"""A tray host for the benches: owns the status item watcher's name on the
session bus and, as a desktop's panel does, reads the item's icon name and
folder at each NewIcon signal and then the icon's file. Without a host the
item falls back to drawing a status icon of its own, which is not what a
desktop with a tray measures.

    bench/trayhost.py

Prints "ready" once the name is owned, and at the end of its standard input
(or on SIGTERM) the icons it read: "icons N", then ends.
"""
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""
ITEM = "org.kde.StatusNotifierItem"

loop = GLib.MainLoop()
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
items = []
icons = 0


def read_icon(sender, path):
    """Reads the icon as a panel does: its name and folder, then its file."""
    global icons
    try:
        props = bus.call_sync(sender, path, "org.freedesktop.DBus.Properties", "GetAll",
                              GLib.Variant("(s)", (ITEM,)), None, Gio.DBusCallFlags.NONE,
                              5000, None).unpack()[0]
    except GLib.Error:
        return
    name, folder = props.get("IconName", ""), props.get("IconThemePath", "")
    if name and folder:
        try:
            with open(f"{folder}/{name}.png", "rb") as f:
                f.read()
            icons += 1
        except OSError:
            pass


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        item = params.unpack()[0]
        # The item names its object path, or its bus name with the usual path.
        item_path = item if item.startswith("/") else "/StatusNotifierItem"
        # An item registers again whenever it sees the watcher anew; it is
        # followed once.
        if (sender, item_path) not in items:
            items.append((sender, item_path))
            bus.signal_subscribe(sender, ITEM, "NewIcon", item_path, None,
                                 Gio.DBusSignalFlags.NONE,
                                 lambda *_: read_icon(sender, item_path))
        read_icon(sender, item_path)
    invocation.return_value(None)


def on_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [f"{sender}{path}" for sender, path in items])
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def finish(*_):
    print(f"icons {icons}", flush=True)
    loop.quit()
    return False


info = Gio.DBusNodeInfo.new_for_xml(WATCHER)
bus.register_object("/StatusNotifierWatcher", info.interfaces[0], on_call, on_get, None)
Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                               lambda *_: print("ready", flush=True), None)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, finish)
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN,
                  lambda fd, cond: finish() if not sys.stdin.readline() else True)
loop.run()
