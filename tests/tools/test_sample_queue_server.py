"""Tests of the sample queue server: started as a real process, spoken to over a raw socket."""

import datetime
import io
import json
import os
import pathlib
import re
import selectors
import socket
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

TOOLS_DIR = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS_DIR))
import sample_data  # noqa: E402

WAIT = 30  # generous upper bound for anything the server should do at once
NOW = "2026-12-17T10:30:00"
WHOLE_HISTORY = ("12-30-1899", "12-18-2026")
ADMIN_SIGN_IN = '<ID>0,"admin","027196254094026"'  # "admin" scrambled with the sign-in key


class ServerProcess:
    """The sample queue server on an ephemeral port, ended when the test ends."""

    def __init__(self, test, *options, log=None):
        arguments = [sys.executable, "-B", str(TOOLS_DIR / "sample_queue_server.py"), "--port", "0",
                     "--now", NOW]
        if log:
            arguments += ["--log", log]
        self.process = subprocess.Popen(arguments + list(options), stdout=subprocess.PIPE, text=True)
        test.addCleanup(self._end)
        self.port = self._read_port()

    def _read_port(self):
        with selectors.DefaultSelector() as selector:
            selector.register(self.process.stdout, selectors.EVENT_READ)
            if not selector.select(WAIT):
                raise AssertionError("the server printed no port")
        line = self.process.stdout.readline().split()
        if line[:1] != ["PORT"]:
            raise AssertionError("unexpected first line: %r" % line)
        return int(line[1])

    def client(self, test):
        return Client(test, self.port)

    def _end(self):
        self.process.terminate()
        self.process.wait(WAIT)
        self.process.stdout.close()


class Client:
    """A raw protocol client: writes messages as Callwarden does, reads up to the end marker."""

    def __init__(self, test, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        test.addCleanup(self.sock.close)
        self._buffer = b""

    def send(self, *messages):
        self.sock.sendall(b"".join(message.encode("utf-8") + b"^^\r\n" for message in messages))

    def read(self):
        """The next message; None when the server closed the connection."""
        while b"^^" not in self._buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"^^", 1)
        return message.decode("utf-8").strip()

    def read_bytes(self, count):
        """Exactly count raw bytes, as after a file transfer's header."""
        while len(self._buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("connection closed %d bytes short" % (count - len(self._buffer)))
            self._buffer += chunk
        data, self._buffer = self._buffer[:count], self._buffer[count:]
        return data

    def read_until(self, *tags):
        """All messages up to and including the first that starts with one of the tags."""
        messages = []
        while True:
            message = self.read()
            if message is None:
                raise AssertionError("connection closed after %r" % messages[-3:])
            messages.append(message)
            if message.startswith(tags):
                return messages

    def sign_in(self, sign_in=ADMIN_SIGN_IN, must_succeed=True):
        self.read_until("HELLO")
        self.send(sign_in)
        answers = self.read_until("<INCLQUEUES>", "<NOLOGINALLOWED>")
        if must_succeed and answers[-1] != "<INCLQUEUES>1":
            raise AssertionError("sign-in refused: %r" % answers[-1])
        return answers

    def download(self, start, end, search=""):
        self.send("<SETSTARTDATECDR>" + start, "<SETENDDATECDR>" + end, "<GETCDR>" + search)
        return self.read_until("<DONE>", "<QUIT>")


def table(payload):
    """Header and rows of a table text (records split at <@>, values at ';')."""
    records = [record.split(";") for record in payload.split("<@>")]
    return records[0], records[1:]


def cdr_rows(messages):
    rows = []
    for message in messages:
        if message.startswith("<DATA>"):
            header, data_rows = table(message[len("<DATA>"):])
            rows += [dict(zip(header, row)) for row in data_rows]
    return rows


class WireFormatTest(unittest.TestCase):
    def test_char_codes(self):
        cases = [("A", "065"), ("\n", "010"), ("\u00c8", "200"), ("ABC", "065066067"), ("", "")]
        for text, codes in cases:
            with self.subTest(text=text):
                self.assertEqual(sample_data.str_to_char_codes(text), codes)
                self.assertEqual(sample_data.char_codes_to_str(codes), text)
        for codes, text in [("06506", "A\x06"), ("hello", "hello"), ("065abc", "abc"), ("000", "\x00")]:
            with self.subTest(codes=codes):
                self.assertEqual(sample_data.char_codes_to_str(codes), text)

    def test_scrambler_round_trip_keeps_low_bytes(self):
        cases = [("", ""), ("admin", "admin"), ("p\u00e4ss;word", "p\u00e4ss;word"), ("\u20ac", "\xac")]
        for text, expected in cases:
            with self.subTest(text=text):
                scrambled = sample_data.scramble(text)
                self.assertEqual(len(scrambled), len(text))
                self.assertEqual(sample_data.unscramble(scrambled), expected)

    def test_wire_date_time(self):
        cases = [(datetime.datetime(2024, 3, 5, 14, 7, 9, 123000), "03-05-2024 14:07:09.123"),
                 (datetime.datetime(2024, 3, 5), "03-05-2024"),
                 (datetime.datetime(1899, 12, 30), "12-30-1899"),
                 (datetime.datetime(2024, 12, 31, 0, 0, 0, 1000), "12-31-2024 00:00:00.001"),
                 (datetime.datetime(5, 1, 2, 8), "01-02-0005 08:00:00.000")]
        for value, text in cases:
            with self.subTest(text=text):
                self.assertEqual(sample_data.format_wire_date_time(value), text)
                self.assertEqual(sample_data.parse_wire_date_time(text), value)
        self.assertEqual(sample_data.parse_wire_date_time("12-15-2024 02:30 PM"),
                         datetime.datetime(2024, 12, 15, 14, 30))
        for bad in ["2024-03-05", "13-45-2024", "", "03-05-2024 x"]:
            with self.subTest(bad=bad):
                self.assertIsNone(sample_data.parse_wire_date_time(bad))

    def test_table_text_escapes_values_but_not_date_times(self):
        text = sample_data.table_text(("Name", "StartTime", "Size"), [
            {"Name": "Brant; Leeds\r\nUK", "StartTime": datetime.datetime(2024, 3, 5, 8), "Size": None}])
        self.assertEqual(text, "Name;StartTime;Size<@>Brant\u00a4 Leeds#13#10UK;03-05-2024 08:00:00.000;")

    def test_cdr_records_are_kept_until_their_row_changes(self):
        data = sample_data.SampleData(3, 200, 5, datetime.datetime.fromisoformat(NOW))
        rows = data.rows[:60]
        for attempt in ("rendered", "kept"):
            with self.subTest(attempt=attempt):
                self.assertEqual(data.cdr_table_text(rows), sample_data.table_text(sample_data.CDR_FIELDS, rows))
        call = str(rows[0]["CallID"])
        flag = "1" if rows[0]["NeverDelete"] == "0" else "0"
        self.assertTrue(data.set_never_delete(call, flag))
        self.assertEqual(rows[0]["NeverDelete"], flag)
        self.assertEqual(data.cdr_table_text(rows), sample_data.table_text(sample_data.CDR_FIELDS, rows))
        self.assertFalse(data.set_never_delete("99", "1"))


class SignInTest(unittest.TestCase):
    def test_greeting_carries_the_version(self):
        for options, greeting in [((), "HELLO8.1.3.3"), (("--server-version", "8.2.0.0"), "HELLO8.2.0.0")]:
            with self.subTest(greeting=greeting):
                self.assertEqual(ServerProcess(self, *options).client(self).read(), greeting)

    def test_sign_in_pushes_the_tables_then_todays_calls(self):
        client = ServerProcess(self, "--calls", "300").client(self)
        answers = client.sign_in()
        tags = [message[:message.index(">") + 1] for message in answers]
        self.assertEqual(tags, ["<USERS>", "<GROUPS>", "<CALLTYPES>", "<PROXY>", "<CDRACCESS>", "<DBCAP>",
                                "<INCLREC>", "<INCLCALLTYPES>", "<INCLQUEUES>"])
        headers = {message[:message.index(">") + 1]: table(message[message.index(">") + 1:])
                   for message in answers[:3]}
        self.assertEqual(headers["<USERS>"][0], ["Extension", "Name"])
        self.assertEqual(headers["<GROUPS>"][0], ["Queue", "Name"])
        self.assertEqual(headers["<CALLTYPES>"][0], ["CallTypeID", "CallType"])
        self.assertTrue(all(len(rows) >= 5 for _, rows in headers.values()))
        self.assertEqual(answers[3:], ["<PROXY>,,", "<CDRACCESS>0||", "<DBCAP>20480,7390", "<INCLREC>1",
                                       "<INCLCALLTYPES>1", "<INCLQUEUES>1"])

        download = client.read_until("<DONE>")
        rows = cdr_rows(download)
        self.assertEqual(download[0], "<RECORDS>%d" % len(rows))
        self.assertGreater(len(rows), 0)
        self.assertTrue(all(row["StartTime"].startswith("12-17-2026 ") for row in rows))

    def test_sign_in_is_checked(self):
        scrambled = sample_data.str_to_char_codes(sample_data.scramble("s3cret\u00e9"))
        refused = "<NOLOGINALLOWED>"
        cases = [
            ((), ADMIN_SIGN_IN, "<INCLQUEUES>1"),
            ((), '<ID>0,"admin","027196254094027"', refused),
            ((), '<ID>0,"Admin","027196254094026"', refused),
            ((), '<ID>0,admin,027196254094026', refused),
            ((), "<ID>", refused),
            (("--user", 'op "x"', "--password", "s3cret\u00e9"), '<ID>0,"op "x"","%s"' % scrambled,
             "<INCLQUEUES>1"),
            (("--refuse-login",), ADMIN_SIGN_IN, refused),
            (("--refuse-login", "--refusal-text", "Licence expired"), ADMIN_SIGN_IN,
             refused + "Licence expired"),
        ]
        for options, sign_in, last in cases:
            with self.subTest(options=options, sign_in=sign_in):
                client = ServerProcess(self, "--no-initial-download", *options).client(self)
                self.assertEqual(client.sign_in(sign_in, must_succeed=False)[-1], last)

    def test_refused_client_may_sign_in_again_and_is_served_nothing_before(self):
        client = ServerProcess(self, "--no-initial-download").client(self)
        client.read_until("HELLO")
        client.send("<GETCDR>", '<ID>0,"admin","000"')
        self.assertEqual(client.read(), "<NOLOGINALLOWED>")
        client.send(ADMIN_SIGN_IN)
        client.read_until("<INCLQUEUES>")
        self.assertEqual(client.download(*WHOLE_HISTORY)[-1], "<DONE>")


class DownloadTest(unittest.TestCase):
    def setUp(self):
        self.client = ServerProcess(self, "--no-initial-download", "--calls", "250",
                                    "--rows-per-data", "40").client(self)
        self.client.sign_in()

    def test_whole_history_comes_in_announced_data_messages(self):
        messages = self.client.download(*WHOLE_HISTORY)
        self.assertEqual(messages[0], "<RECORDS>250")
        self.assertEqual(messages[-1], "<DONE>")
        data = messages[1:-1]
        self.assertEqual(len(data), 7)
        for message in data:
            header, rows = table(message[len("<DATA>"):])
            self.assertEqual(tuple(header), sample_data.CDR_FIELDS)
            self.assertTrue(all(len(row) == len(header) for row in rows))
        call_ids = [int(row["CallID"]) for row in cdr_rows(data)]
        self.assertEqual(call_ids, sorted(set(call_ids)))
        self.assertEqual(len(call_ids), 250)

    def test_period_limits_the_rows(self):
        rows = cdr_rows(self.client.download("12-14-2026 08:00:00.000", "12-14-2026 23:59:59.000"))
        self.assertGreater(len(rows), 0)
        for row in rows:
            start = sample_data.parse_wire_date_time(row["StartTime"])
            self.assertTrue(datetime.datetime(2026, 12, 14, 8) <= start < datetime.datetime(2026, 12, 15),
                            start)

    def test_number_search(self):
        everything = cdr_rows(self.client.download(*WHOLE_HISTORY))
        number = next(row["OriginationNumber"] for row in everything if row["OriginationNumber"][0] == "+")
        cases = [(number, re.escape(number)), ("+491054*", r"\+491054.*"), ("+4411%4960*", r"\+4411.*4960.*")]
        for search, expected_pattern in cases:
            with self.subTest(search=search):
                found = cdr_rows(self.client.download(*WHOLE_HISTORY, search=search))
                self.assertGreater(len(found), 0)
                self.assertEqual(found, [row for row in everything if any(
                    re.fullmatch(expected_pattern, row[field])
                    for field in ("OriginationNumber", "DestinationNumber", "CalledNumber"))])

    def test_empty_period_announces_zero_and_sends_no_data(self):
        self.assertEqual(self.client.download("01-01-2000", "01-02-2000"), ["<RECORDS>0", "<DONE>"])


class CancelTest(unittest.TestCase):
    def test_cancel_stops_the_download_with_quit(self):
        client = ServerProcess(self, "--no-initial-download", "--calls", "400", "--rows-per-data", "1",
                               "--data-delay", "0.05").client(self)
        client.sign_in()
        client.send("<SETSTARTDATECDR>" + WHOLE_HISTORY[0], "<SETENDDATECDR>" + WHOLE_HISTORY[1], "<GETCDR>")
        self.assertEqual(client.read_until("<DATA>")[0], "<RECORDS>400")
        client.send("<CANCEL>")
        messages = client.read_until("<DONE>", "<QUIT>")
        self.assertEqual(messages[-1], "<QUIT>")
        self.assertLess(len(messages), 399)

        client.send("<CANCEL>")
        self.assertEqual(client.download("01-01-2000", "01-02-2000"), ["<RECORDS>0", "<DONE>"],
                         "a cancel without a running download gets no answer")


class MisbehaviourTest(unittest.TestCase):
    def test_split_writes_arrive_in_pieces_and_read_back_whole(self):
        slow = ServerProcess(self, "--split", "4", "--split-delay", "0.3").client(self)
        first_piece = slow.sock.recv(100)
        self.assertLess(len(first_piece), len("HELLO8.1.3.3^^"))

        whole = ServerProcess(self, "--calls", "100").client(self)
        split = ServerProcess(self, "--calls", "100", "--split", "3").client(self)
        self.assertEqual(split.sign_in() + split.read_until("<DONE>"),
                         whole.sign_in() + whole.read_until("<DONE>"))

    def test_keep_alives(self):
        client = ServerProcess(self, "--keepalive", "0.05").client(self)
        self.assertEqual(client.read(), "HELLO8.1.3.3")
        self.assertEqual(client.read(), "<NULL>")
        self.assertEqual(client.read(), "<NULL>")

    def test_stop_instead_of_the_request(self):
        client = ServerProcess(self, "--no-initial-download", "--stop-on", "<GETCDR>").client(self)
        client.sign_in()
        client.send("<GETCDR>")
        self.assertEqual(client.read(), "<STOP>")

    def test_cut_after_data_drops_the_connection(self):
        server = ServerProcess(self, "--no-initial-download", "--rows-per-data", "10",
                               "--cut-after-data", "2")
        client = server.client(self)
        client.sign_in()
        client.send("<SETSTARTDATECDR>" + WHOLE_HISTORY[0], "<GETCDR>")
        self.assertEqual([client.read()[:6] for _ in range(3)], ["<RECOR", "<DATA>", "<DATA>"])
        self.assertIsNone(client.read())
        self.assertEqual(server.client(self).read(), "HELLO8.1.3.3")

    def test_endless_message_instead_of_the_request(self):
        client = ServerProcess(self, "--no-initial-download", "--endless-on", "<GETCDR>").client(self)
        client.sign_in()
        client.send("<GETCDR>")
        received = b""
        while len(received) < 4 * 1024 * 1024:
            received += client.sock.recv(65536)
        self.assertTrue(received.startswith(b"<MESSAGE>xxxx"))
        self.assertNotIn(b"^^", received)

    def test_no_greeting(self):
        client = ServerProcess(self, "--no-hello").client(self)
        client.sock.settimeout(0.5)
        self.assertRaises(socket.timeout, client.sock.recv, 100)

    def test_cut_after_hello(self):
        client = ServerProcess(self, "--cut-after-hello", "0").client(self)
        self.assertEqual(client.read(), "HELLO8.1.3.3")
        self.assertIsNone(client.read())


class RobustnessTest(unittest.TestCase):
    def test_clients_vanishing_mid_download_leave_the_server_serving(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "received.jsonl")
            server = ServerProcess(self, "--calls", "2000", "--rows-per-data", "5", "--data-delay", "0.01",
                                   log=log)
            for _ in range(3):
                leaving = server.client(self)
                leaving.sign_in()
                leaving.read_until("<DATA>")
                leaving.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                leaving.sock.close()

            first, second = server.client(self), server.client(self)
            first.sign_in()
            first.read_until("<DONE>")
            second.sign_in()
            self.assertEqual(first.download(*WHOLE_HISTORY)[0], "<RECORDS>2000")
            self.assertEqual(second.read_until("<DONE>")[-1], "<DONE>")

            with open(log, encoding="utf-8") as lines:
                received = [json.loads(line) for line in lines]
        by_connection = {}
        for entry in received:
            by_connection.setdefault(entry["connection"], []).append(entry["message"])
        self.assertEqual(sorted(by_connection), [1, 2, 3, 4, 5])
        self.assertEqual(by_connection[1], [ADMIN_SIGN_IN])
        self.assertEqual(by_connection[4], [ADMIN_SIGN_IN, "<SETSTARTDATECDR>" + WHOLE_HISTORY[0],
                                            "<SETENDDATECDR>" + WHOLE_HISTORY[1], "<GETCDR>"])


class RecordingTest(unittest.TestCase):
    def start(self, *options):
        client = ServerProcess(self, "--no-initial-download", "--calls", "200", *options).client(self)
        client.sign_in()
        rows = cdr_rows(client.download(*WHOLE_HISTORY))
        recorded = [row for row in rows if int(row["Size"]) > 0]
        unrecorded = [row for row in rows if int(row["Size"]) <= 0]
        self.assertTrue(recorded and unrecorded)
        return client, recorded, unrecorded

    def test_recording_comes_as_a_wav_file_of_the_calls_length(self):
        client, recorded, unrecorded = self.start()
        for row in recorded[:3]:
            with self.subTest(call=row["CallID"]):
                client.send("<GETWAV>" + row["CallID"])
                name, size = client.read()[len("<FILE>"):].split(",")
                self.assertEqual(name, row["CallID"] + ".wav")
                self.assertEqual(int(size), int(row["Size"]))
                with wave.open(io.BytesIO(client.read_bytes(int(size)))) as recording:
                    self.assertEqual((recording.getnchannels(), recording.getsampwidth(),
                                      recording.getframerate()), (1, 2, 8000))
                    self.assertEqual(recording.getnframes(), int(row["Speaktime"]) * 8000)
                    samples = recording.readframes(800)
                self.assertGreater(max(samples), 0, "the recording holds sound, not silence")
        client.send("<GETWAV>" + unrecorded[0]["CallID"], "<GETWAV>999999999", "<GETWAV>")
        self.assertEqual([client.read() for _ in range(3)], ["<FILENOTFOUND>"] * 3,
                         "calls without a recording, unknown and missing call IDs")

    def test_refusals_on_request(self):
        cases = [
            (("--no-access", "all"), "<NOACCESS>", "<NOACCESS>"),
            (("--lost-recordings", "all"), "<FILENOTFOUND>", "<FILENOTFOUND>"),
            (("--no-access", "FIRST"), "<NOACCESS>", "<FILE>"),
        ]
        for options, first_answer, second_answer in cases:
            with self.subTest(options=options):
                recorded = self.start()[1]
                first, second = recorded[0]["CallID"], recorded[1]["CallID"]
                options = tuple(first if option == "FIRST" else option for option in options)
                client, _, _ = self.start(*options)
                client.send("<GETWAV>" + first, "<GETWAV>" + second)
                self.assertEqual(client.read(), first_answer)
                self.assertTrue(client.read().startswith(second_answer))

    def test_slow_recording_lets_other_requests_pass(self):
        client, recorded, _ = self.start("--wav-delay", "0.5")
        client.send("<GETWAV>" + recorded[0]["CallID"])
        self.assertEqual(client.download("01-01-2000", "01-02-2000"), ["<RECORDS>0", "<DONE>"])
        self.assertTrue(client.read().startswith("<FILE>%s.wav," % recorded[0]["CallID"]))

    def test_never_remove_is_recorded_without_an_answer(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "received.jsonl")
            client = ServerProcess(self, "--no-initial-download", "--calls", "50", log=log).client(self)
            client.sign_in()
            call = cdr_rows(client.download(*WHOLE_HISTORY))[0]["CallID"]
            for flag in ("1", "0", "1"):
                with self.subTest(flag=flag):
                    client.send("<NEVERREMOVE>" + flag + call)
                    rows = cdr_rows(client.download(*WHOLE_HISTORY))
                    self.assertEqual(next(row for row in rows if row["CallID"] == call)["NeverDelete"], flag)
            with open(log, encoding="utf-8") as lines:
                received = [json.loads(line)["message"] for line in lines]
        self.assertEqual([m for m in received if m.startswith("<NEVERREMOVE>")],
                         ["<NEVERREMOVE>1" + call, "<NEVERREMOVE>0" + call, "<NEVERREMOVE>1" + call])


class ReproducibilityTest(unittest.TestCase):
    def download(self, *options):
        client = ServerProcess(self, "--no-initial-download", "--calls", "500", *options).client(self)
        client.sign_in()
        return client.download(*WHOLE_HISTORY)

    def test_same_seed_same_rows(self):
        first = self.download("--seed", "7")
        self.assertEqual(self.download("--seed", "7"), first)
        self.assertNotEqual(self.download("--seed", "8"), first)


if __name__ == "__main__":
    unittest.main()
