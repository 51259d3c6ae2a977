"""Tests of the sample queue server's call traces: derived from its CDRs, and served over the wire."""

import datetime
import pathlib
import sys
import unittest

TOOLS_DIR = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS_DIR))
import sample_data  # noqa: E402
import sample_traces  # noqa: E402
from test_sample_queue_server import NOW, ServerProcess, table  # noqa: E402

GROUP_MEMBERS = {queue: members for queue, _, _, members in sample_data.GROUPS}


def sample():
    return sample_data.SampleData(1, 3000, 28, datetime.datetime.fromisoformat(NOW))


class TraceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = sample()
        cls.queued = [row for row in cls.data.rows
                      if row["QueueID"] and row["MasterCallID"] == str(row["CallID"])]

    def test_steps_agree_with_the_queued_call(self):
        self.assertGreater(len(self.queued), 100)
        for row in self.queued:
            steps = sample_traces.trace_steps(row)
            members = GROUP_MEMBERS[row["QueueID"]]
            with self.subTest(call=row["CallID"]):
                self.assertTrue(steps)
                for step in steps:
                    self.assertEqual(int(step["CallId"]), row["CallID"])
                    self.assertTrue(step["CallId"].startswith("0"))
                    self.assertIn(step["ConnectTo"], members)
                    self.assertLessEqual(row["StartTime"], step["ChangeDate"])
                    self.assertLessEqual(step["ChangeDate"],
                                         row["StartTime"] + datetime.timedelta(seconds=row["WaitTime"]))
                accepted = [step["Accepted"] for step in steps if step["Accepted"]]
                self.assertEqual(accepted, [row["DeliveredTo"]] if row["DeliveredTo"] else [])
                if row["DeliveredTo"]:
                    self.assertEqual((steps[-1]["ConnectTo"], steps[-1]["RingConfirm"]),
                                     (row["DeliveredTo"], 1))
                self.assertEqual(len({step["ID"] for step in steps}), len(steps))

    def test_member_states_cover_the_group_at_the_step(self):
        for row in self.queued[:200]:
            for step in sample_traces.trace_steps(row):
                states = sample_traces.member_states(row, step)
                with self.subTest(step=step["ID"]):
                    self.assertEqual([s["Extension"] for s in states], list(GROUP_MEMBERS[row["QueueID"]]))
                    for state in states:
                        self.assertEqual((state["ID"], state["CallId"]), (step["ID"], step["CallId"]))
                        self.assertEqual(state["Status"], sample_traces.STATES[state["State"]])
                        delivered = state["Extension"] == step["ConnectTo"]
                        self.assertEqual(state["State"] == 1, delivered)
                        if state["State"] != 0:
                            self.assertIn(row["QueueID"], state["ActiveGroups"].split(","))

    def test_a_transfer_leg_is_traced_as_its_queued_call(self):
        leg = next(row for row in self.data.rows
                   if row["QueueID"] and row["MasterCallID"] != str(row["CallID"]))
        header, rows = table(sample_traces.callflow_text(self.data, str(leg["CallID"])))
        self.assertEqual(int(rows[0][header.index("CallId")]), int(leg["MasterCallID"]))

    def test_calls_without_a_trace_give_no_records(self):
        direct = next(row for row in self.data.rows if not row["QueueID"])
        for payload in (str(direct["CallID"]), "999999999", "abc", ""):
            with self.subTest(payload=payload):
                self.assertEqual(sample_traces.callflow_text(self.data, payload),
                                 ";".join(sample_traces.TRACE_FIELDS))
        for payload in ("0", "abc", "%d" % (self.queued[0]["CallID"] * 100 + 99)):
            with self.subTest(step=payload):
                self.assertEqual(sample_traces.member_details_text(self.data, payload),
                                 ";".join(sample_traces.MEMBER_FIELDS))


class WireTest(unittest.TestCase):
    def test_analyze_and_member_state_over_the_wire(self):
        row = next(row for row in sample().rows if row["QueueID"] and row["DeliveredTo"]
                   and row["MasterCallID"] == str(row["CallID"]))
        client = ServerProcess(self, "--no-initial-download").client(self)
        client.sign_in()
        client.send("<ANALYZE>%d" % row["CallID"])
        answer = client.read_until("<CALLFLOW>")[-1]
        header, steps = table(answer[len("<CALLFLOW>"):])
        self.assertEqual(header, list(sample_traces.TRACE_FIELDS))
        self.assertEqual(steps[-1][header.index("Accepted")], row["DeliveredTo"])
        step_id = steps[-1][header.index("ID")]
        client.send("<MEMBERSTATE>" + step_id)
        answer = client.read_until("<MEMBERDETAILS>")[-1]
        member_header, members = table(answer[len("<MEMBERDETAILS>"):])
        self.assertEqual({member[member_header.index("ID")] for member in members}, {step_id})
        self.assertIn(row["DeliveredTo"], [member[member_header.index("Extension")] for member in members])


if __name__ == "__main__":
    unittest.main()
