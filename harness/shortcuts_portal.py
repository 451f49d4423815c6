"""A stand-in of the freedesktop GlobalShortcuts portal (and of the host registry that
xdg-desktop-portal 1.20 and later has) on a private session bus (harness.portal.SessionBus).

    with SessionBus() as bus, ShortcutsPortal(bus, trigger="Ctrl+Alt+M") as portal:
        ... start the program with bus.env() ...
        portal.wait_for_call("BindShortcuts")   # the call's arguments, as JSON values
        portal.activate("token-1")              # Activated for the bound shortcut

It answers CreateSession and BindShortcuts through Response signals on the request objects the
caller named, as the real portal does. mode "refuse" answers each request with code 2 (the
portal's "other error"); "silent" never answers a call (a hung portal). registry=False leaves
out org.freedesktop.host.portal.Registry (portals before 1.20). Every call it takes is written
down, in order, with its arguments.

Run as a script (python3 shortcuts_portal.py ADDRESS MODE REGISTRY TRIGGER), it is the portal
process: it prints "ready", then one JSON line a call it takes ({"call": NAME, "args": [...],
"sender": UNIQUE_NAME}),
and takes "activate TOKEN" or "activate -" (no token) on stdin, answering "activated".
"""
import json
import os
import queue
import subprocess
import sys
import threading

from harness.helper_process import HelperProcess

PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"

XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/><arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
    </method>
  </interface>
</node>
"""
SESSION_XML = """
<node><interface name="org.freedesktop.portal.Session"><method name="Close"/></interface></node>
"""


class ShortcutsPortal(HelperProcess):
    def __init__(self, bus, mode="answer", registry=True, trigger="Ctrl+Alt+M"):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), bus.address, mode,
                                      "1" if registry else "0", trigger],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
                                     env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(__file__))))
        if self.proc.stdout.readline().strip() != "ready":
            self.stop()
            raise RuntimeError("the stand-in shortcuts portal did not start")
        self.calls = []
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self._lines.put(line.strip())
        self._lines.put(None)

    def _next(self, timeout):
        line = self._lines.get(timeout=timeout)
        if line is None:
            raise RuntimeError("the stand-in shortcuts portal ended")
        return line

    def wait_for_call(self, name, timeout=30):
        """The arguments of the first call of NAME, waiting for it when it has not come yet."""
        while True:
            for call in self.calls:
                if call["call"] == name:
                    return call["args"]
            line = self._next(timeout)
            if line.startswith("{"):
                self.calls.append(json.loads(line))

    def activate(self, token=None, timeout=30):
        """Sends Activated for the bound shortcut; returns once it has gone out."""
        self.proc.stdin.write(f"activate {token or '-'}\n")
        self.proc.stdin.flush()
        while True:
            line = self._next(timeout)
            if line == "activated":
                return
            if line.startswith("{"):
                self.calls.append(json.loads(line))


def serve(address, mode, registry, trigger):
    from gi.repository import Gio, GLib

    connection = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    session_node = Gio.DBusNodeInfo.new_for_xml(SESSION_XML)
    state = {"session": None, "held": []}

    def sender_part(sender):
        return sender.lstrip(":").replace(".", "_")

    def respond(path, code, results):
        connection.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (code, results)))

    def on_session_call(conn, sender, path, iface, method, params, invocation):
        print(json.dumps({"call": "Session." + method, "args": [path]}), flush=True)
        invocation.return_value(None)

    def on_call(conn, sender, path, iface, method, params, invocation):
        args = params.unpack()
        print(json.dumps({"call": method, "args": args, "sender": sender}, default=str), flush=True)
        if mode == "silent":
            state["held"].append(invocation)
            return
        if method == "Register":
            invocation.return_value(None)
            return
        options = args[0] if method == "CreateSession" else args[3]
        request = f"{PORTAL_PATH}/request/{sender_part(sender)}/{options['handle_token']}"
        invocation.return_value(GLib.Variant("(o)", (request,)))
        if mode == "refuse":
            respond(request, 2, {})
            return
        if method == "CreateSession":
            session = f"{PORTAL_PATH}/session/{sender_part(sender)}/{options['session_handle_token']}"
            state["session"] = session
            connection.register_object(session, session_node.interfaces[0], on_session_call, None, None)
            respond(request, 0, {"session_handle": GLib.Variant("s", session)})
        else:
            bound = [(shortcut_id, {"description": GLib.Variant("s", props.get("description", "")),
                                    "trigger_description": GLib.Variant("s", trigger)})
                     for shortcut_id, props in args[1]]
            respond(request, 0, {"shortcuts": GLib.Variant("a(sa{sv})", bound)})

    connection.register_object(PORTAL_PATH, node.interfaces[0], on_call, None, None)
    if registry:
        connection.register_object(PORTAL_PATH, node.interfaces[1], on_call, None, None)
    owned = GLib.MainLoop()
    Gio.bus_own_name_on_connection(connection, PORTAL_NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda *a: owned.quit(), None)
    owned.run()
    print("ready", flush=True)

    def on_line(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        _, token = line.split()
        options = {} if token == "-" else {"activation_token": GLib.Variant("s", token)}
        connection.emit_signal(None, PORTAL_PATH, SHORTCUTS, "Activated",
                               GLib.Variant("(osta{sv})", (state["session"] or "/", "toggle", 0, options)))
        connection.flush_sync(None)
        print("activated", flush=True)
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_line)
    loop.run()


if __name__ == "__main__":
    serve(sys.argv[1], sys.argv[2], sys.argv[3] == "1", sys.argv[4])
