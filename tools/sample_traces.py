"""Call distribution traces of the sample queue server: how each queued call of the sample CDRs went
round its group's members, and the members' states at every step.

Traces are derived from the CDR rows alone, so the same sample data always gives the same traces, and
they agree with the rows: a queued call is tried on members of its group while the caller waits, and an
answered call ends with the step that its DeliveredTo member accepted. Standard library only.
"""

import datetime
import random

import sample_data

TRACE_FIELDS = ("ID", "CallId", "ChangeDate", "LoggedOn", "Available", "ConnectTo", "RingConfirm",
                "Accepted", "Reason")
MEMBER_FIELDS = ("ID", "CallId", "Extension", "ChangedDate", "Status", "AgentName", "State",
                 "ActiveGroups")
RING_SECONDS = 15  # how long a member is rung before the next step
_STEPS_PER_CALL = 100  # a step's ID is the call ID times this plus the step's number
CALL_ID_DIGITS = 8  # the server writes call IDs in traces with leading zeros

# Member state codes and the status texts that go with them.
STATES = {
    0: "Idle", -1: "Paused", 1: "Ringing", 2: "Talking", -2: "On a call", -3: "Wrap-up", -4: "Dialling",
    -5: "Reserved", -6: "Logged off", -7: "Do not disturb", -8: "Unavailable", -9: "Away",
    -10: "Out of office",
}
_BUSY_REASONS = ("No answer", "Busy", "Rejected")


def _group(queue_id):
    return next(group for group in sample_data.GROUPS if group[0] == str(queue_id))


def _groups_of(extension):
    return ",".join(queue for queue, _, _, members in sample_data.GROUPS if extension in members)


def _wire_call_id(call_id):
    return str(call_id).zfill(CALL_ID_DIGITS)


def _rng(*key):
    return random.Random(":".join(str(part) for part in key))


def traced_row(data, call_id_text):
    """The queued call a trace request names (the first leg of a transferred call), or None."""
    row = data.row_by_call_id(call_id_text.strip().lstrip("0") or "0")
    if row is None:
        return None
    master = data.row_by_call_id(row["MasterCallID"])
    row = master or row
    return row if row["QueueID"] else None


def trace_steps(row):
    """The distribution steps of a queued call, oldest first, as dicts of TRACE_FIELDS."""
    call_id = row["CallID"]
    rng = _rng("trace", call_id)
    _, _, _, members = _group(row["QueueID"])
    answered = bool(row["DeliveredTo"])
    count = max(1, min(_STEPS_PER_CALL - 1, row["WaitTime"] // RING_SECONDS + 1))
    steps = []
    for number in range(1, count + 1):
        last = number == count
        logged_on = [member for member in members if rng.random() < 0.85] or [members[0]]
        if last and answered and row["DeliveredTo"] not in logged_on:
            logged_on.append(row["DeliveredTo"])
        target = row["DeliveredTo"] if last and answered else rng.choice(logged_on)
        if last and answered:
            reason, rang, accepted = "Answered", 1, target
        elif last:
            reason, rang, accepted = ("Caller hung up" if row["State"] == "Abandoned" else row["State"],
                                      rng.choice((0, 1)), "")
        else:
            reason, rang, accepted = rng.choice(_BUSY_REASONS), rng.choice((0, 1)), ""
        seconds = min(row["WaitTime"], (number - 1) * RING_SECONDS)
        steps.append({
            "ID": call_id * _STEPS_PER_CALL + number,
            "CallId": _wire_call_id(call_id),
            "ChangeDate": row["StartTime"] + datetime.timedelta(seconds=seconds),
            "LoggedOn": ",".join(logged_on),
            "Available": "Yes" if (last and answered) or rng.random() < 0.85 else "No",
            "ConnectTo": target,
            "RingConfirm": rang,
            "Accepted": accepted,
            "Reason": reason,
        })
    return steps


def member_states(row, step):
    """The state of every member of the call's group at the step, as dicts of MEMBER_FIELDS."""
    rng = _rng("members", step["ID"])
    _, _, _, members = _group(row["QueueID"])
    names = dict(sample_data.USERS)
    logged_on = step["LoggedOn"].split(",")
    states = []
    for extension in members:
        if extension == step["ConnectTo"]:
            code = 1
        elif extension in logged_on:
            code = rng.choice((0, 0, 0, -1, -2, -3, -4, -5))
        else:
            code = rng.choice((-6, -7, -8, -9, -10))
        active_groups = _groups_of(extension)
        if code == 0 and rng.random() < 0.2:  # idle, but logged off from this group
            active_groups = ",".join(q for q in active_groups.split(",") if q != row["QueueID"])
        states.append({
            "ID": step["ID"],
            "CallId": step["CallId"],
            "Extension": extension,
            "ChangedDate": step["ChangeDate"] - datetime.timedelta(seconds=rng.randint(0, 3600)),
            "Status": STATES[code],
            "AgentName": names[extension],
            "State": code,
            "ActiveGroups": active_groups,
        })
    return states


def callflow_text(data, payload):
    """The table text of "<CALLFLOW>" for the call ID of an "<ANALYZE>"; no records for a call that was
    not queued or is unknown."""
    row = traced_row(data, _trim(payload))
    return sample_data.table_text(TRACE_FIELDS, trace_steps(row) if row else [])


def member_details_text(data, payload):
    """The table text of "<MEMBERDETAILS>" for the step ID of a "<MEMBERSTATE>"; no records for an
    unknown step."""
    text = _trim(payload)
    if not text.isdigit():
        return sample_data.table_text(MEMBER_FIELDS, [])
    call_id, number = divmod(int(text), _STEPS_PER_CALL)
    row = traced_row(data, str(call_id))
    steps = trace_steps(row) if row else []
    if not 1 <= number <= len(steps):
        return sample_data.table_text(MEMBER_FIELDS, [])
    return sample_data.table_text(MEMBER_FIELDS, member_states(row, steps[number - 1]))


def _trim(text):
    """Removes characters with codes 0 to 32 from both ends, as the protocol's readers do."""
    return text.strip("".join(chr(code) for code in range(33)))


def analyze_answer(data, payload):
    """The answer to "<ANALYZE>"."""
    return "<CALLFLOW>" + callflow_text(data, payload)


def member_state_answer(data, payload):
    """The answer to "<MEMBERSTATE>"."""
    return "<MEMBERDETAILS>" + member_details_text(data, payload)
