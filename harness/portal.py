"""A private D-Bus session bus and, on it, a stand-in of the freedesktop settings portal that
knows one setting: org.freedesktop.appearance color-scheme.

    with SessionBus() as bus, Portal(bus, color_scheme=1) as portal:
        ... start the program with bus.env() ...
        portal.set_color_scheme(2)      # changes it and announces SettingChanged

Run as a script (python3 portal.py ADDRESS VALUE [silent]), it is the portal process itself:
it owns org.freedesktop.portal.Desktop on the bus at ADDRESS, prints "ready", and takes one
command a line on stdin: "set N" changes the value and emits SettingChanged, then prints
"set N". A silent portal never answers a call (a hung one), but still announces changes.
"""
import os
import subprocess
import sys

from harness.helper_process import HelperProcess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# No service directories: nothing on this bus can be started on demand, so a name that the
# test did not put there has no owner, and a call to it fails at once.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

PORTAL_XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>
"""

PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"


class SessionBus:
    """A dbus-daemon of its own, in a temporary directory; stop() ends it."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="murmel-bus-")
        config = os.path.join(self._dir.name, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % self._dir.name)
        self.proc = subprocess.Popen(["dbus-daemon", "--nofork", "--print-address", "--config-file", config],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            self.stop()
            raise RuntimeError("dbus-daemon did not start")

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        self._dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Portal(HelperProcess):
    """The stand-in portal process on BUS, answering COLOR_SCHEME until told otherwise (or,
    with answer=False, holding every call unanswered)."""

    def __init__(self, bus, color_scheme, answer=True):
        mode = [] if answer else ["silent"]
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), bus.address, str(color_scheme), *mode],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        if self.proc.stdout.readline().strip() != "ready":
            self.stop()
            raise RuntimeError("the stand-in portal did not start")

    def set_color_scheme(self, value):
        """Changes the setting; returns once SettingChanged has been emitted."""
        self._command(f"set {value}")

    def burst(self, count):
        """Announces COUNT changes at once, dark (1) and light (2) in turn, ending with dark;
        returns once all have been emitted."""
        self._command(f"burst {count}")

    def _command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        if self.proc.stdout.readline().strip() != line:
            raise RuntimeError("the stand-in portal did not take: " + line)


def serve(address, value, answer):
    from gi.repository import Gio, GLib

    state = {"value": value}
    held = []
    connection = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    interface = Gio.DBusNodeInfo.new_for_xml(PORTAL_XML).interfaces[0]

    def on_call(conn, sender, path, iface, method, params, invocation):
        if not answer:
            held.append(invocation)
            return
        space, key = params.unpack()
        if (space, key) != ("org.freedesktop.appearance", "color-scheme"):
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
            return
        inner = GLib.Variant("u", state["value"])
        # Read gives the value wrapped in one more variant than ReadOne, as the real one does.
        value = GLib.Variant("v", inner) if method == "Read" else inner
        invocation.return_value(GLib.Variant("(v)", (value,)))

    connection.register_object(PORTAL_PATH, interface, on_call, None, None)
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
        command, number = line.split()
        values = [int(number)] if command == "set" else [1 if n % 2 == 0 else 2 for n in range(int(number))][::-1]
        for v in values:
            state["value"] = v
            connection.emit_signal(None, PORTAL_PATH, SETTINGS, "SettingChanged",
                                   GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                          GLib.Variant("u", state["value"]))))
        connection.flush_sync(None)
        print(line.strip(), flush=True)
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_line)
    loop.run()


if __name__ == "__main__":
    serve(sys.argv[1], int(sys.argv[2]), answer=sys.argv[3:] != ["silent"])
