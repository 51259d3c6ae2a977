"""Wire formats of the queue server's tagged protocol and the generated sample data it serves.

Standard library only, so that the sample queue server runs on any machine with Python 3.
"""

import array
import datetime
import io
import math
import random
import re
import sys
import threading
import wave

# The sign-in password scrambler: running 16-bit key, advanced with every scrambled byte.
SIGN_IN_START_KEY = 31415
SCRAMBLE_MULTIPLIER = 52845
SCRAMBLE_ADDEND = 22719

CDR_FIELDS = (
    "NeverDelete", "CallID", "Size", "StartTime", "OriginationNumber", "OriginationName",
    "DestinationNumber", "DestinationName", "CalledNumber", "CalledName", "EndTime", "State",
    "TransferredToCallId", "QueueID", "Speaktime", "WaitTime", "DeliveredTo", "CallType", "Pin",
    "MasterCallID", "ProjectNumber", "CalltypeID", "Memo",
)
DATE_TIME_FIELDS = ("StartTime", "EndTime")
_CDR_HEADER = ";".join(CDR_FIELDS)

# --- char-code text and the password scrambler ---------------------------------------------------


def str_to_char_codes(text):
    """Three decimal digits per UTF-16 code unit."""
    units = text.encode("utf-16-le")
    return "".join("%03d" % int.from_bytes(units[i:i + 2], "little") for i in range(0, len(units), 2))


def char_codes_to_str(codes):
    """Reads three-digit groups; a group that is no number ends decoding with the rest as result."""
    units = []
    rest = codes
    while rest:
        group = rest[:3]
        if not group.isdigit():
            return rest
        units.append(int(group) & 0xFFFF)
        rest = rest[3:]
    return b"".join(unit.to_bytes(2, "little") for unit in units).decode("utf-16-le", "replace")


def _low_bytes(text):
    units = text.encode("utf-16-le")
    return [units[i] for i in range(0, len(units), 2)]


def scramble(text, key=SIGN_IN_START_KEY):
    result = []
    for byte in _low_bytes(text):
        out = byte ^ (key >> 8)
        key = ((key + out) * SCRAMBLE_MULTIPLIER + SCRAMBLE_ADDEND) & 0xFFFF
        result.append(chr(out))
    return "".join(result)


def unscramble(text, key=SIGN_IN_START_KEY):
    result = []
    for byte in _low_bytes(text):
        result.append(chr(byte ^ (key >> 8)))
        key = ((key + byte) * SCRAMBLE_MULTIPLIER + SCRAMBLE_ADDEND) & 0xFFFF
    return "".join(result)


def low_bytes_text(text):
    """The text as the scrambler sees it: only the low byte of each code unit survives."""
    return "".join(chr(byte) for byte in _low_bytes(text))


# --- wire date-time format and table text -------------------------------------------------------

_WIRE_DATE_TIME = re.compile(
    r"(\d{1,2})-(\d{1,2})-(\d{4})"
    r"(?: (\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d{1,3}))?)?(?: ?(AM|PM))?)?")


def format_wire_date_time(value):
    """mm-dd-yyyy, then a blank and hh:nn:ss.zzz unless the time is exactly midnight."""
    date = "%02d-%02d-%04d" % (value.month, value.day, value.year)
    if not (value.hour or value.minute or value.second or value.microsecond):
        return date
    return "%s %02d:%02d:%02d.%03d" % (date, value.hour, value.minute, value.second, value.microsecond // 1000)


def parse_wire_date_time(text):
    """The date-time of a wire text, or None when the text is not in the wire format."""
    match = _WIRE_DATE_TIME.fullmatch(text.strip())
    if not match:
        return None
    month, day, year, hour, minute, second, millis, half = match.groups()
    hour = int(hour or 0)
    if half == "PM" and hour < 12:
        hour += 12
    elif half == "AM" and hour == 12:
        hour = 0
    try:
        return datetime.datetime(int(year), int(month), int(day), hour, int(minute or 0),
                                 int(second or 0), int((millis or "0").ljust(3, "0")) * 1000)
    except ValueError:
        return None


def escape_table_value(value):
    """The table text's escapes for the characters the format itself uses."""
    return value.replace(";", "\u00a4").replace("\r", "#13").replace("\n", "#10")


def table_text(fields, rows):
    """Header record, then one record per row; records separated by <@>, values by ';'."""
    return "<@>".join([";".join(fields)] + [table_record(fields, row) for row in rows])


def table_record(fields, row):
    """One row's record of table text."""
    return ";".join(_table_value(field, row.get(field)) for field in fields)


def _table_value(field, value):
    if value is None:
        return ""
    if isinstance(value, datetime.datetime):
        return format_wire_date_time(value)
    if field in DATE_TIME_FIELDS:
        return str(value)
    return escape_table_value(str(value))


def number_pattern(search_text):
    """A number search: '*' and '%' stand for any run of characters, the rest is literal."""
    parts = re.split(r"[*%]", search_text)
    return re.compile(".*".join(re.escape(part) for part in parts))


# --- sample data --------------------------------------------------------------------------------

USERS = (
    ("200", "Reception Desk"), ("201", "Anna Becker"), ("202", "Tom Hallam"), ("203", "Priya Natarajan"),
    ("204", "Lukas Vogel"), ("205", "Sofia Marquez"), ("206", "James O'Connor"), ("207", "Mei Lin"),
    ("208", "Oskar Lindqvist"), ("209", "Fatima Haddad"), ("210", "Daniel Kowalski"), ("211", "Grace Mensah"),
    ("212", "Henrik Nielsen"),
)
GROUPS = (
    ("1", "Sales", "+441134960100", ("201", "202", "203", "204")),
    ("2", "Support", "+441134960200", ("205", "206", "207", "208", "209")),
    ("3", "Billing", "+441134960300", ("210", "211")),
    ("4", "Reception", "+441134960000", ("200", "212")),
    ("5", "Dispatch", "+441134960500", ("204", "208", "212")),
)
CALL_TYPES = (
    ("1", "Incoming queue call"), ("2", "Incoming direct call"), ("3", "Outgoing call"),
    ("4", "Internal call"), ("5", "Callback"),
)
_CALLER_NAMES = (
    "Hartley Logistics", "Brant & Sons; Leeds", "Northgate Dental", "M. Okafor", "Riverside Bakery",
    "Clarke Engineering", "Westfield Council", "P. Schneider", "Greenway Motors", "Kestrel Insurance",
    "Amberley Hotel", "L. Moreau", "Fenwick & Hale; Solicitors", "Sunrise Florists", "Dr. A. Rahman",
    "Pennine Plumbing", "Harbour Freight", "J. Svensson", "Oakridge School", "Marlow Pharmacy",
)
# Number ranges set aside for fiction and tests, so the sample numbers reach nobody.
_EXTERNAL_RANGES = (("+441134960", 3), ("+442079460", 3), ("+441614960", 3), ("+441174960", 3),
                    ("+120255501", 2), ("+491054", 6))
_MEMOS = (
    "Customer asked for a callback tomorrow morning.",
    "Complaint about late delivery.\r\nEscalated to team lead.",
    "Quote sent by e-mail.",
    "Wrong number; caller was looking for the council.",
    "Invoice 2291 disputed.\r\nCredit note promised.",
    "Follow-up on ticket 7781.",
)
_UNANSWERED_STATES = ("Abandoned", "No answer", "Busy")
_WAV_RATE = 8000  # recordings are 8 kHz, 16-bit, mono PCM
_WAV_BYTES_PER_SECOND = _WAV_RATE * 2
_WAV_HEADER_BYTES = 44
_FIRST_CALL_ID = 100001


# --- recordings -----------------------------------------------------------------------------------


def recording_wav(size):
    """A WAV file of size bytes (header included, cut to whole frames), as long as the call's Size says:
    a 440 Hz tone as 8 kHz, 16-bit mono PCM. A second holds whole periods, so the tone repeats seamlessly."""
    frames = max(0, size - _WAV_HEADER_BYTES) // 2
    second = array.array("h", (int(8000 * math.sin(2 * math.pi * 440 * i / _WAV_RATE))
                               for i in range(_WAV_RATE)))
    if sys.byteorder == "big":
        second.byteswap()
    pcm = second.tobytes() * (frames // _WAV_RATE + 1)
    out = io.BytesIO()
    with wave.open(out, "wb") as recording:
        recording.setnchannels(1)
        recording.setsampwidth(2)
        recording.setframerate(_WAV_RATE)
        recording.writeframes(pcm[:frames * 2])
    return out.getvalue()


class SampleData:
    """A reproducible set of phone users, queue groups, call types and CDR rows.

    The same seed, size and 'now' always give the same rows. Calls fall on the days before 'now'
    (weekdays busier than weekends), within office hours, and never after 'now'.
    """

    def __init__(self, seed, row_count, days, now):
        self._rng = random.Random(seed)
        self._now = now
        self._days = max(1, days)
        self._day_weights = [1 if (now.date() - datetime.timedelta(days=d)).weekday() >= 5 else 5
                             for d in range(self._days)]
        self._callers = self._make_callers()
        self.rows = self._make_rows(row_count)
        self._by_call_id = {str(row["CallID"]): row for row in self.rows}
        # Each CDR row's record of table text, made when first sent and kept until the row changes:
        # rendering is most of the cost of a download, and a client asks for the same rows again and again.
        self._cdr_records = {}
        self._cdr_records_lock = threading.Lock()  # sessions send and change rows on their own threads

    def users_text(self):
        return table_text(("Extension", "Name"), [{"Extension": e, "Name": n} for e, n in USERS])

    def groups_text(self):
        return table_text(("Queue", "Name"), [{"Queue": q, "Name": n} for q, n, _, _ in GROUPS])

    def call_types_text(self):
        rows = [{"CallTypeID": i, "CallType": n} for i, n in CALL_TYPES]
        return table_text(("CallTypeID", "CallType"), rows)

    def row_by_call_id(self, call_id):
        """The row of a call ID text, or None."""
        return self._by_call_id.get(call_id.strip())

    def cdr_table_text(self, rows):
        """The table text of CDR rows, as table_text(CDR_FIELDS, rows) gives it."""
        records = [_CDR_HEADER]
        with self._cdr_records_lock:
            for row in rows:
                record = self._cdr_records.get(row["CallID"])
                if record is None:
                    record = self._cdr_records[row["CallID"]] = table_record(CDR_FIELDS, row)
                records.append(record)
        return "<@>".join(records)

    def set_never_delete(self, call_id, flag):
        """Sets the never-remove flag ("0" or "1") of a call; False when there is no such call."""
        row = self.row_by_call_id(call_id)
        if row is None:
            return False
        with self._cdr_records_lock:
            row["NeverDelete"] = flag
            self._cdr_records.pop(row["CallID"], None)
        return True

    def cdr_rows(self, start, end, search_text=""):
        """Rows whose StartTime lies in [start, end]; with a search text only those whose
        origination, destination or called number matches it."""
        rows = [row for row in self.rows if start <= row["StartTime"] <= end]
        if not search_text:
            return rows
        pattern = number_pattern(search_text)
        return [row for row in rows if any(pattern.fullmatch(row[field] or "") for field in
                                           ("OriginationNumber", "DestinationNumber", "CalledNumber"))]

    # --- generation ---

    def _make_callers(self):
        callers = []
        for index in range(160):
            prefix, digits = self._rng.choice(_EXTERNAL_RANGES)
            number = prefix + "".join(self._rng.choice("0123456789") for _ in range(digits))
            name = _CALLER_NAMES[index % len(_CALLER_NAMES)] if self._rng.random() < 0.6 else ""
            callers.append((number, name))
        return callers

    def _make_rows(self, row_count):
        rows = []
        while len(rows) < row_count:
            call = self._make_call()
            rows.append(call)
            if call["State"] == "Transferred" and len(rows) < row_count:
                rows.append(self._make_transfer_leg(call))
        rows.sort(key=lambda row: row["StartTime"])
        for offset, row in enumerate(rows):
            row["CallID"] = _FIRST_CALL_ID + offset
        for row in rows:
            master = row.pop("_master", None)
            row["MasterCallID"] = str(master["CallID"] if master else row["CallID"])
            second_leg = row.pop("_second_leg", None)
            row["TransferredToCallId"] = second_leg["CallID"] if second_leg else None
        return rows

    def _call_start(self):
        while True:
            days_back = self._rng.choices(range(self._days), self._day_weights)[0]
            day = self._now.date() - datetime.timedelta(days=days_back)
            seconds = self._rng.uniform(7.5 * 3600, 18.5 * 3600)
            start = datetime.datetime.combine(day, datetime.time(0)) + datetime.timedelta(seconds=seconds)
            start = start.replace(microsecond=start.microsecond // 1000 * 1000)
            if start <= self._now:
                return start

    def _make_call(self):
        rng = self._rng
        kind = rng.choices(("queue", "direct", "outgoing", "internal"), (55, 15, 20, 10))[0]
        caller_number, caller_name = rng.choice(self._callers)
        agent_extension, agent_name = rng.choice(USERS)
        queue_id, queue_name, queue_number, members = rng.choice(GROUPS)
        row = {field: None for field in CDR_FIELDS}
        if kind == "queue":
            agent_extension = rng.choice(members)
            agent_name = dict(USERS)[agent_extension]
            row.update(OriginationNumber=caller_number, OriginationName=caller_name,
                       CalledNumber=queue_number, CalledName=queue_name, QueueID=queue_id,
                       CallType="In", CalltypeID="1")
        elif kind == "direct":
            row.update(OriginationNumber=caller_number, OriginationName=caller_name,
                       CalledNumber="+44113496" + agent_extension.rjust(4, "0"), CalledName=agent_name,
                       CallType="In", CalltypeID="2")
        elif kind == "outgoing":
            row.update(OriginationNumber=agent_extension, OriginationName=agent_name,
                       CalledNumber=caller_number, CalledName=caller_name, CallType="Out",
                       CalltypeID=rng.choice(("3", "3", "3", "5")))
        else:
            other_extension, other_name = rng.choice(USERS)
            row.update(OriginationNumber=agent_extension, OriginationName=agent_name,
                       CalledNumber=other_extension, CalledName=other_name, CallType="Internal",
                       CalltypeID="4")
            agent_extension, agent_name = other_extension, other_name
        answered = rng.random() < (0.8 if kind == "queue" else 0.88)
        self._fill_outcome(row, kind, answered, agent_extension, agent_name)
        return row

    def _fill_outcome(self, row, kind, answered, agent_extension, agent_name):
        rng = self._rng
        start = self._call_start()
        wait = rng.randint(2, 180) if kind == "queue" else rng.randint(0, 25)
        speak = int(rng.expovariate(1 / 180)) + 5 if answered else 0
        if answered:
            state = "Transferred" if kind in ("queue", "direct") and rng.random() < 0.08 else "Answered"
        else:
            state = rng.choice(_UNANSWERED_STATES)
        recorded = answered and kind != "internal" and rng.random() < 0.9
        row.update(
            StartTime=start,
            EndTime=None if rng.random() < 0.005 else start + datetime.timedelta(seconds=wait + speak),
            State=state,
            DestinationNumber=row["CalledNumber"] if kind == "outgoing" else agent_extension,
            DestinationName=row["CalledName"] if kind == "outgoing" else agent_name,
            DeliveredTo=agent_extension if answered and kind != "outgoing" else "",
            WaitTime=wait,
            Speaktime=speak,
            Size=_WAV_HEADER_BYTES + speak * _WAV_BYTES_PER_SECOND if recorded else rng.choice((0, -1)),
            NeverDelete="1" if recorded and rng.random() < 0.03 else "0",
            Pin="%04d" % rng.randint(0, 9999) if recorded and rng.random() < 0.05 else "",
            ProjectNumber="PRJ-%04d" % rng.randint(1, 60) if rng.random() < 0.15 else "",
            Memo=str_to_char_codes(rng.choice(_MEMOS)) if rng.random() < 0.08 else "",
        )

    def _make_transfer_leg(self, first):
        rng = self._rng
        extension, name = rng.choice(USERS)
        start = first["EndTime"] or first["StartTime"]
        speak = int(rng.expovariate(1 / 150)) + 5
        leg = dict(first)
        leg.update(
            StartTime=start, EndTime=start + datetime.timedelta(seconds=speak + 3), State="Answered",
            DestinationNumber=extension, DestinationName=name, DeliveredTo=extension, WaitTime=3,
            Speaktime=speak, Size=_WAV_HEADER_BYTES + speak * _WAV_BYTES_PER_SECOND, NeverDelete="0",
            Pin="", Memo="", _master=first)
        first["_second_leg"] = leg
        return leg
