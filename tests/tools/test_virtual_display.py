"""The demo's virtual display (scripts/virtual_display) as another local user meets it: the X display
admits only holders of its cookie, the VNC server listens on 127.0.0.1 alone and asks for a password, no
secret shows on a command line, and a busy port stops the start with a message."""

import os
import pathlib
import socket
import subprocess
import tempfile
import unittest

LIBRARY = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "virtual_display"
START = 'source "$1"; trap stop_virtual_display EXIT; start_virtual_display "$2" "$3" || exit 1; ' \
        'echo "$DISPLAY"; read -r _'


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start(runtime, port):
    return subprocess.Popen(["bash", "-c", START, "bash", str(LIBRARY), runtime, str(port)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


def x_client_succeeds(display, authority):
    environment = dict(os.environ, DISPLAY=display, XAUTHORITY=authority)
    return subprocess.run(["xdotool", "getdisplaygeometry"], env=environment, capture_output=True,
                          timeout=30).returncode == 0


def rfb_security_types(port):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        version = connection.recv(12)
        connection.sendall(version)
        count = connection.recv(1)[0]
        return set(connection.recv(count))


class VirtualDisplayTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="virtual-display-")
        self.runtime = self.folder.name
        self.port = free_port()
        self.shell = start(self.runtime, self.port)
        self.display = self.shell.stdout.readline().strip()
        self.assertTrue(self.display.startswith(":"), self.shell.stderr.read() if not self.display else "")
        self.authority = os.path.join(self.runtime, "Xauthority")

    def tearDown(self):
        self.shell.stdin.close()
        self.shell.wait(timeout=30)
        self.shell.stdout.close()
        self.shell.stderr.close()
        self.folder.cleanup()

    def test_display_admits_only_holders_of_its_cookie(self):
        self.assertTrue(x_client_succeeds(self.display, self.authority))
        self.assertFalse(x_client_succeeds(self.display, "/dev/null"))
        self.assertEqual(os.stat(self.authority).st_mode & 0o777, 0o600)

    def test_vnc_asks_for_a_password_on_loopback_only(self):
        self.assertEqual(rfb_security_types(self.port), {2})  # VNC authentication, never "none"
        self.assertEqual(os.stat(os.path.join(self.runtime, "vnc.passwd")).st_mode & 0o777, 0o600)
        with socket.socket(socket.AF_INET6) as other_address:
            self.assertNotEqual(other_address.connect_ex(("::1", self.port)), 0)

    def test_no_secret_on_a_command_line(self):
        listing = subprocess.run(["xauth", "-f", self.authority, "list"], capture_output=True, text=True,
                                 check=True).stdout
        cookie = listing.split()[-1]
        for cmdline in pathlib.Path("/proc").glob("[0-9]*/cmdline"):
            try:
                arguments = cmdline.read_bytes().decode(errors="replace")
            except OSError:  # the process has ended meanwhile
                continue
            self.assertNotIn(cookie, arguments)
            self.assertNotIn("-passwd\0", arguments)


class BusyPortTest(unittest.TestCase):
    def test_a_busy_vnc_port_stops_the_start(self):
        with socket.socket() as listener, tempfile.TemporaryDirectory() as runtime:
            listener.bind(("127.0.0.1", 0))
            listener.listen()
            shell = start(runtime, listener.getsockname()[1])
            output, errors = shell.communicate(timeout=60)
            self.assertEqual(shell.returncode, 1)
            self.assertEqual(output, "")
            self.assertIn("cannot be used", errors)


if __name__ == "__main__":
    unittest.main()
