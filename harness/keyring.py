"""The desktop's keyring for the tests, on a private session bus (portal.SessionBus):

    with SessionBus() as bus, Keyring(bus, folder) as keyring:
        ... start the program with bus.env() ...
        keyring.lookup()        # the key murmel keeps there, or None
        keyring.lock()          # the login collection locked, as after the screen lock

Keyring is GNOME Keyring's own daemon (secrets only), with its files in a folder of the test's
and its login collection made and unlocked with a test password. SilentSecrets owns the
Secret Service's name and never answers a call (a hung keyring). Run as a script
(python3 keyring.py ADDRESS), this file is that silent service: it prints "ready" once it
owns the name.
"""
import os
import subprocess
import sys

from harness.helper_process import HelperProcess
from harness.patience import PATIENCE

SECRETS_NAME = "org.freedesktop.secrets"
# The item murmel keeps the key in: its schema and attribute.
ATTRIBUTES = ["xdg:schema", "org.murmel.Murmel", "kind", "gemini-api-key"]
PASSWORD = "test"


def _name_owned(bus, name):
    reply = subprocess.run(["gdbus", "call", "--address", bus.address, "--dest", "org.freedesktop.DBus",
                            "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                            name], capture_output=True, text=True, timeout=PATIENCE)
    return reply.stdout.strip() == "(true,)"


class Keyring(HelperProcess):
    def __init__(self, bus, folder):
        home = os.path.join(str(folder), "keyring-home")
        os.makedirs(os.path.join(home, "run"), mode=0o700, exist_ok=True)
        self.env = {**os.environ, **bus.env(), "HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
                    "XDG_RUNTIME_DIR": os.path.join(home, "run")}
        self._bus = bus
        # --unlock reads the login collection's password from stdin (and makes the collection).
        self.proc = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                     env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.proc.stdin.write(PASSWORD.encode())
        self.proc.stdin.close()
        # Owning the name is the daemon's own sign that it serves; nothing else says so.
        import time
        deadline = time.monotonic() + PATIENCE
        while not _name_owned(bus, SECRETS_NAME):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("gnome-keyring-daemon did not start")
            time.sleep(0.02)

    def _tool(self, *args, secret=None):
        return subprocess.run(["secret-tool", *args], env=self.env, input=secret, capture_output=True, text=True,
                              timeout=PATIENCE)

    def lookup(self):
        """The key in murmel's item, or None when there is none."""
        found = self._tool("lookup", *ATTRIBUTES)
        return found.stdout if found.returncode == 0 else None

    def items(self):
        """The labels of murmel's items (secret-tool search), in the order listed."""
        found = self._tool("search", "--all", *ATTRIBUTES)
        return [line.split(" = ", 1)[1] for line in found.stdout.splitlines() if line.startswith("label = ")]

    def store(self, key):
        stored = self._tool("store", "--label=murmel: Gemini API key", *ATTRIBUTES, secret=key)
        if stored.returncode != 0:
            raise RuntimeError("secret-tool could not store: " + stored.stderr)

    def lock(self):
        subprocess.run(["gdbus", "call", "--address", self._bus.address, "--dest", SECRETS_NAME,
                        "--object-path", "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                        "['/org/freedesktop/secrets/collection/login']"], check=True, capture_output=True,
                       timeout=PATIENCE)


class SilentSecrets(HelperProcess):
    def __init__(self, bus):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), bus.address],
                                     stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            self.stop()
            raise RuntimeError("the silent Secret Service did not start")


SERVICE_XML = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg type="s" name="algorithm" direction="in"/>
      <arg type="v" name="input" direction="in"/>
      <arg type="v" name="output" direction="out"/>
      <arg type="o" name="result" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" name="attributes" direction="in"/>
      <arg type="ao" name="unlocked" direction="out"/>
      <arg type="ao" name="locked" direction="out"/>
    </method>
  </interface>
</node>
"""


def serve_silently(address):
    from gi.repository import Gio, GLib

    held = []
    connection = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    interface = Gio.DBusNodeInfo.new_for_xml(SERVICE_XML).interfaces[0]
    connection.register_object("/org/freedesktop/secrets", interface,
                               lambda conn, sender, path, iface, method, params, invocation: held.append(invocation),
                               None, None)
    owned = GLib.MainLoop()
    Gio.bus_own_name_on_connection(connection, SECRETS_NAME, Gio.BusNameOwnerFlags.NONE, lambda *a: owned.quit(), None)
    owned.run()
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    serve_silently(sys.argv[1])
