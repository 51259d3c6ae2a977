"""The lock that keeps a second demo (scripts/run) from overwriting a running one's runtime files
(scripts/demo_lock): the second start names the running demo and ends, the running one's description
stays, and the lock is free again once the running demo has ended."""

import pathlib
import subprocess
import tempfile
import unittest

LIBRARY = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "demo_lock"
# Takes the lock, says so and holds it until its input ends.
HOLD = 'source "$1"; take_demo_lock "$2" "$3" || exit 1; echo locked; read -r _'


def start(folder, description):
    return subprocess.Popen(["bash", "-c", HOLD, "bash", str(LIBRARY), folder, description],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def end(holder):
    holder.stdin.close()
    holder.wait(timeout=30)
    holder.stdout.close()
    holder.stderr.close()


class DemoLockTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="demo-lock-")
        self.running = start(self.folder.name, "sample queue server on 127.0.0.1 port 60155")
        self.assertEqual(self.running.stdout.readline(), "locked\n")

    def tearDown(self):
        end(self.running)
        self.folder.cleanup()

    def test_a_second_demo_names_the_running_one_and_ends(self):
        second = start(self.folder.name, "sample queue server on 127.0.0.1 port 60156")
        output, errors = second.communicate(timeout=30)
        self.assertEqual(second.returncode, 1)
        self.assertEqual(output, "")
        self.assertIn("Another demo is running from " + self.folder.name, errors)
        self.assertIn("process %d of " % self.running.pid, errors)
        self.assertIn("port 60155", errors)
        description = (pathlib.Path(self.folder.name) / "demo.lock").read_text()
        self.assertIn("process %d of " % self.running.pid, description)

    def test_the_lock_is_free_once_the_running_demo_has_ended(self):
        end(self.running)
        self.running = start(self.folder.name, "the next demo")
        self.assertEqual(self.running.stdout.readline(), "locked\n")
        description = (pathlib.Path(self.folder.name) / "demo.lock").read_text()
        self.assertIn("process %d of " % self.running.pid, description)
        self.assertIn("the next demo", description)


if __name__ == "__main__":
    unittest.main()
