#!/usr/bin/env python3
"""Sample queue server: the protocol peer of Callwarden for tests and for trying the program out.

Greets every client with "HELLO" and a version, checks the sign-in, pushes the lookup tables and
serves CDR downloads from generated, reproducible sample data. Switches make it misbehave the way
a real server or network can. Standard library only.
"""

import argparse
import datetime
import json
import os
import re
import signal
import socket
import sys
import threading
import time

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sample_data  # noqa: E402  (found next to this file)
import sample_traces  # noqa: E402

END_MARKER = b"^^"
_SIGN_IN = re.compile(r'(\d*),"(.*)","(\d*)"', re.DOTALL)
_TAG = re.compile(r"<[A-Z]+>")


_BLANKS = "".join(chr(code) for code in range(33))


def trim(text):
    """Removes characters with codes 0 to 32 from both ends, as the protocol's readers do."""
    return text.strip(_BLANKS)


class MessageLog:
    """One JSON line per received message, so tests can check what a client sent."""

    def __init__(self, path):
        self._lock = threading.Lock()
        self._file = open(path, "a", encoding="utf-8") if path else None

    def record(self, connection_id, peer, message):
        if not self._file:
            return
        line = json.dumps({"time": datetime.datetime.now().isoformat(timespec="milliseconds"),
                           "connection": connection_id, "peer": peer, "message": message})
        with self._lock:
            self._file.write(line + "\n")
            self._file.flush()


class Connection:
    """Framing over one socket: reads client messages up to the end marker, writes server messages.

    Writes come from several threads (requests, download, keep-alive), so each message is written
    whole under a lock; with split_bytes set it goes out in pieces of that size.
    """

    def __init__(self, sock, split_bytes, split_delay):
        self._sock = sock
        self._split_bytes = split_bytes
        self._split_delay = split_delay
        self._buffer = bytearray()
        self._send_lock = threading.Lock()

    def read_message(self):
        """The next non-empty trimmed message, or None when the peer has closed the connection."""
        while True:
            end = self._buffer.find(END_MARKER)
            if end >= 0:
                message = trim(self._buffer[:end].decode("utf-8", "replace"))
                del self._buffer[:end + len(END_MARKER)]
                if message:
                    return message
                continue
            chunk = self._sock.recv(65536)
            if not chunk:
                return None
            self._buffer += chunk

    def send(self, text, payload=b""):
        """Writes one message, and the raw bytes that follow it; False when the connection is gone."""
        data = text.encode("utf-8") + END_MARKER + payload
        pieces = [data]
        if self._split_bytes > 0:
            pieces = [data[i:i + self._split_bytes] for i in range(0, len(data), self._split_bytes)]
        try:
            with self._send_lock:
                for index, piece in enumerate(pieces):
                    if index and self._split_delay:
                        time.sleep(self._split_delay)
                    self._sock.sendall(piece)
            return True
        except OSError:
            return False

    def send_endless(self):
        """Writes one message that never ends, until the connection is gone."""
        chunk = b"x" * 65536
        try:
            with self._send_lock:
                self._sock.sendall(b"<MESSAGE>")
                while True:
                    self._sock.sendall(chunk)
        except OSError:
            pass

    def cut(self):
        """Ends the connection in both directions; a blocked read or write returns at once."""
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def close(self):
        self._sock.close()


class Download:
    """One CDR download on its own thread, so that a "<CANCEL>" read meanwhile can stop it."""

    def __init__(self, session, rows):
        self._session = session
        self._rows = rows
        self._stop = threading.Event()
        self._quit_wanted = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def running(self):
        return self._thread.is_alive()

    def cancel(self):
        """Stops the download and answers "<QUIT>"."""
        self._quit_wanted = True
        self._stop.set()

    def abandon(self):
        """Stops the download without an answer (the request was replaced or the client left)."""
        self._stop.set()
        self._thread.join()

    def _run(self):
        options = self._session.options
        send = self._session.connection.send
        size = max(1, options.rows_per_data)
        if not send("<RECORDS>%d" % len(self._rows)):
            return
        for sent, first in enumerate(range(0, len(self._rows), size), start=1):
            if self._stop.is_set():
                break
            rows = self._rows[first:first + size]
            if not send("<DATA>" + self._session.data.cdr_table_text(rows)):
                return
            if sent == options.cut_after_data:
                self._session.connection.cut()
                return
            self._stop.wait(options.data_delay)
        if self._stop.is_set() and not self._quit_wanted:
            return
        send("<QUIT>" if self._quit_wanted else "<DONE>")


class ClientSession:
    """The conversation with one client, read on its own thread."""

    def __init__(self, server, sock, connection_id, peer):
        self.options = server.options
        self.connection = Connection(sock, self.options.split, self.options.split_delay)
        self.data = server.data
        self._log = server.log
        self._id = connection_id
        self._peer = peer
        self._signed_in = False
        self._closed = threading.Event()
        self._download = None
        today = datetime.datetime.combine(server.now.date(), datetime.time(0))
        self._period_start = today
        self._period_end = today + datetime.timedelta(days=1)
        # Requests by tag; "<ANALYZE>" and "<MEMBERSTATE>" go here too.
        self._handlers = {
            "<ID>": self._on_sign_in,
            "<SETSTARTDATECDR>": self._on_period_start,
            "<SETENDDATECDR>": self._on_period_end,
            "<GETCDR>": self._on_get_cdr,
            "<CANCEL>": self._on_cancel,
            "<GETWAV>": self._on_get_wav,
            "<NEVERREMOVE>": self._on_never_remove,
            "<ANALYZE>": lambda payload: self.connection.send(
                sample_traces.analyze_answer(self.data, payload)),
            "<MEMBERSTATE>": lambda payload: self.connection.send(
                sample_traces.member_state_answer(self.data, payload)),
        }

    def run(self):
        keep_alive = None
        try:
            if not self.options.no_hello:
                self.connection.send("HELLO" + self.options.server_version)
            if self.options.cut_after_hello is not None:
                cut = threading.Timer(self.options.cut_after_hello, self.connection.cut)
                cut.daemon = True
                cut.start()
            if self.options.keepalive > 0:
                keep_alive = threading.Thread(target=self._send_keep_alives, daemon=True)
                keep_alive.start()
            self._read_requests()
        finally:
            self._closed.set()
            self.connection.cut()
            if self._download:
                self._download.abandon()
            if keep_alive:
                keep_alive.join()
            self.connection.close()

    def _read_requests(self):
        while True:
            try:
                message = self.connection.read_message()
            except OSError:
                return
            if message is None:
                return
            self._log.record(self._id, self._peer, message)
            self._dispatch(message)

    def _dispatch(self, message):
        match = _TAG.match(message)
        if not match:
            return
        tag = match.group()
        if tag == self.options.stop_on:
            self.connection.send("<STOP>")
            return
        if tag == self.options.endless_on:
            self.connection.send_endless()
            return
        handler = self._handlers.get(tag)
        # Nothing but the sign-in is served to a client that has not signed in.
        if handler and (self._signed_in or tag == "<ID>"):
            handler(message[len(tag):])

    def _send_keep_alives(self):
        while not self._closed.wait(self.options.keepalive):
            self.connection.send("<NULL>")

    # --- requests ---

    def _on_sign_in(self, payload):
        self._signed_in = not self.options.refuse_login and self._credentials_match(payload)
        if not self._signed_in:
            self.connection.send("<NOLOGINALLOWED>" + self.options.refusal_text)
            return
        for message in self._sign_in_answers():
            self.connection.send(message)
        if not self.options.no_initial_download:
            self._start_download("")

    def _credentials_match(self, payload):
        match = _SIGN_IN.fullmatch(payload)
        if not match:
            return False
        user, scrambled_codes = match.group(2), match.group(3)
        password = sample_data.unscramble(sample_data.char_codes_to_str(scrambled_codes))
        return user == self.options.user and password == sample_data.low_bytes_text(self.options.password)

    def _sign_in_answers(self):
        return (
            "<USERS>" + self.data.users_text(),
            "<GROUPS>" + self.data.groups_text(),
            "<CALLTYPES>" + self.data.call_types_text(),
            "<PROXY>" + self.options.proxy,
            "<CDRACCESS>0||",
            "<DBCAP>" + self.options.dbcap,
            "<INCLREC>1",
            "<INCLCALLTYPES>1",
            "<INCLQUEUES>1",
        )

    def _on_period_start(self, payload):
        start = sample_data.parse_wire_date_time(payload)
        if start:
            self._period_start = start

    def _on_period_end(self, payload):
        end = sample_data.parse_wire_date_time(payload)
        if end:
            self._period_end = end

    def _on_get_cdr(self, payload):
        self._start_download(payload)

    def _on_cancel(self, _payload):
        if self._download and self._download.running():
            self._download.cancel()

    def _on_get_wav(self, payload):
        """The call's recording as a file transfer, or "<NOACCESS>" / "<FILENOTFOUND>"."""
        call_id = trim(payload)
        answer = self._recording_answer(call_id)
        if self.options.wav_delay > 0:
            timer = threading.Timer(self.options.wav_delay, answer)
            timer.daemon = True
            timer.start()
        else:
            answer()

    def _recording_answer(self, call_id):
        if _listed(self.options.no_access, call_id):
            return lambda: self.connection.send("<NOACCESS>")
        row = self.data.row_by_call_id(call_id)
        if row is None or row["Size"] <= 0 or _listed(self.options.lost_recordings, call_id):
            return lambda: self.connection.send("<FILENOTFOUND>")
        name = "%s.wav" % row["CallID"]
        recording = sample_data.recording_wav(row["Size"])
        return lambda: self.connection.send("<FILE>%s,%d" % (name, len(recording)), recording)

    def _on_never_remove(self, payload):
        """Flag character then call ID; the row's NeverDelete changes, nothing is answered."""
        flag, call_id = payload[:1], payload[1:]
        if flag in ("0", "1"):
            self.data.set_never_delete(call_id, flag)

    def _start_download(self, search_text):
        if self._download:
            self._download.abandon()
        rows = self.data.cdr_rows(self._period_start, self._period_end, search_text)
        self._download = Download(self, rows)


def _listed(selection, call_id):
    """Whether a --no-access or --lost-recordings selection names the call: "all" or a comma list."""
    if not selection:
        return False
    return selection == "all" or call_id in selection.split(",")


class SampleQueueServer:
    """Listens and runs one session thread per client."""

    def __init__(self, options):
        self.options = options
        self.now = parse_now(options.now)
        self.data = sample_data.SampleData(options.seed, options.calls, options.days, self.now)
        self.log = MessageLog(options.log)
        self._listener = socket.create_server((options.host, options.port), backlog=16)
        self._next_id = 1

    def port(self):
        return self._listener.getsockname()[1]

    def serve_forever(self):
        while True:
            try:
                sock, address = self._listener.accept()
            except ConnectionError:  # the client left before it was accepted
                continue
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            session = ClientSession(self, sock, self._next_id, "%s:%d" % address[:2])
            self._next_id += 1
            threading.Thread(target=session.run, daemon=True).start()


def parse_now(text):
    if not text:
        return datetime.datetime.now().replace(microsecond=0)
    return datetime.datetime.fromisoformat(text)


def parse_options(argv):
    parser = argparse.ArgumentParser(
        description="Sample queue server for Callwarden: greets, checks the sign-in, pushes the "
                    "lookup tables and serves CDR downloads from generated sample data. Prints "
                    "'PORT <n>' as its first line of output once it listens.")
    listen = parser.add_argument_group("listening and sign-in")
    listen.add_argument("--host", default="127.0.0.1", help="address to bind (default %(default)s)")
    listen.add_argument("--port", type=int, default=60155,
                        help="port; 0 picks a free one (default %(default)s)")
    listen.add_argument("--server-version", default="8.1.3.3",
                        help="version sent after HELLO (default %(default)s)")
    listen.add_argument("--user", default="admin", help="user that may sign in (default %(default)s)")
    listen.add_argument("--password", default="admin", help="password of that user (default %(default)s)")
    listen.add_argument("--proxy", default=",,",
                        help="payload of <PROXY>: server,user,password (default none)")
    listen.add_argument("--dbcap", default="20480,7390",
                        help="payload of <DBCAP>: capacity,fill in MB (default %(default)s)")
    listen.add_argument("--log", help="append one JSON line per received message to this file")
    data = parser.add_argument_group("sample data")
    data.add_argument("--seed", type=int, default=1, help="seed of the generated data (default %(default)s)")
    data.add_argument("--calls", type=int, default=3000, help="number of CDR rows (default %(default)s)")
    data.add_argument("--days", type=int, default=28, help="days of history up to now (default %(default)s)")
    data.add_argument("--now", help="the server's 'now', ISO format (default: the current time); "
                                    "fixes the data for reproducible runs")
    data.add_argument("--rows-per-data", type=int, default=100, help="rows per <DATA> (default %(default)s)")
    data.add_argument("--no-initial-download", action="store_true",
                      help="do not send today's CDRs unasked after a sign-in")
    misbehave = parser.add_argument_group("misbehaviour")
    misbehave.add_argument("--refuse-login", action="store_true", help="refuse every sign-in")
    misbehave.add_argument("--refusal-text", default="",
                           help="text sent behind <NOLOGINALLOWED> (default: the bare tag)")
    misbehave.add_argument("--split", type=int, default=0, metavar="BYTES",
                           help="write every message in pieces of this many bytes")
    misbehave.add_argument("--split-delay", type=float, default=0.0, metavar="SECONDS",
                           help="pause between the pieces of a split message")
    misbehave.add_argument("--data-delay", type=float, default=0.0, metavar="SECONDS",
                           help="pause after every <DATA> of a download")
    misbehave.add_argument("--keepalive", type=float, default=0.0, metavar="SECONDS",
                           help="send <NULL> at this interval")
    misbehave.add_argument("--stop-on", metavar="TAG",
                           help="answer the request with this tag (e.g. '<GETCDR>') with <STOP> instead")
    misbehave.add_argument("--endless-on", metavar="TAG",
                           help="answer the request with this tag with a message that never ends")
    misbehave.add_argument("--no-hello", action="store_true",
                           help="accept connections but never greet them")
    misbehave.add_argument("--cut-after-hello", type=float, metavar="SECONDS",
                           help="drop every connection this long after its greeting")
    misbehave.add_argument("--cut-after-data", type=int, default=0, metavar="N",
                           help="drop the connection after the N-th <DATA> of a download")
    recordings = parser.add_argument_group("recordings")
    recordings.add_argument("--no-access", metavar="IDS",
                            help="answer <GETWAV> for these call IDs (comma-separated, or 'all') "
                                 "with <NOACCESS>")
    recordings.add_argument("--lost-recordings", metavar="IDS",
                            help="answer <GETWAV> for these call IDs (comma-separated, or 'all') with "
                                 "<FILENOTFOUND> although the calls have a recording")
    recordings.add_argument("--wav-delay", type=float, default=0.0, metavar="SECONDS",
                            help="answer every <GETWAV> this much later")
    return parser.parse_args(argv)


def main(argv=None):
    options = parse_options(argv)
    try:
        server = SampleQueueServer(options)
    except OSError as error:
        sys.exit("sample queue server: cannot listen on %s port %d: %s"
                 % (options.host, options.port, error.strerror))
    signal.signal(signal.SIGTERM, lambda _signum, _frame: sys.exit(0))
    print("PORT %d" % server.port(), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
