"""/metrics of the installed lockgated read by Prometheus' own text-format
parser after a known set of requests: every family parses, the request and
encoder counts are exact and the duration histograms are cumulative."""

import datetime
import socket
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import installed_console  # noqa: E402

if __name__ == "__main__":
    installed_console.skip_unless_importable("prometheus_client")

from prometheus_client.parser import text_string_to_metric_families  # noqa: E402

# Every family the console writes without the FIAS link or an encoder host,
# with its type (the parser drops a counter's _total from the family name).
EXPECTED_FAMILIES = {
    "lockgate_listener_up": "gauge",
    "lockgate_connections_open": "gauge",
    "lockgate_connections_refused": "counter",
    "lockgate_connections_timed_out": "counter",
    "lockgate_fias_link_up": "gauge",
    "lockgate_records_pending": "gauge",
    "lockgate_log_entries_pending": "gauge",
    "lockgate_log_entries_lost": "counter",
    "lockgate_uptime_seconds": "gauge",
    "lockgate_requests": "counter",
    "lockgate_request_duration_seconds": "histogram",
    "lockgate_encoder_operation_duration_seconds": "histogram",
    "lockgate_encoder_busy": "counter",
    "lockgate_fias_key_records": "counter",
}


def issue_card_request():
    today = datetime.date.today()
    return (f'<?xml version="1.0" encoding="UTF-8"?><DoorRequest type="IssueCard"><RequestID>7</RequestID><RegisterId>R7</RegisterId><RoomBuildingCode>00</RoomBuildingCode>'
            f'<RoomFloorCode>01</RoomFloorCode><RoomNo>0101</RoomNo><GuestName>张三</GuestName>'
            f'<CheckInDate>{today}</CheckInDate><CheckInTime>14:00:00</CheckInTime>'
            f'<CheckOutDate>{today + datetime.timedelta(days=1)}</CheckOutDate><CheckOutTime>12:00:00</CheckOutTime>'
            f'<IsCopy>0</IsCopy></DoorRequest>').encode() + b"\0"


READ_CARD = b'<DoorRequest type="ReadCard"></DoorRequest>\0'
# Cut off inside a tag: no answer, the connection closes.
MALFORMED = b'<DoorRequest type="Rea\0'


def exchange(port, request):
    """Sends one request and reads until the server closes the connection:
    it closes once the handler is done, and so counted on /metrics."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(request)
        answer = b""
        while chunk := connection.recv(4096):
            answer += chunk
        return answer


def histogram_count(test, family):
    """Checks that a histogram's buckets rise to +Inf and are cumulative, and
    that +Inf, _count and _sum agree; returns the count."""
    buckets = [(float(s.labels["le"]), s.value) for s in family.samples if s.name.endswith("_bucket")]
    bounds = [bound for bound, _ in buckets]
    counts = [count for _, count in buckets]
    test.assertEqual(bounds, sorted(bounds), family.name)
    test.assertEqual(bounds[-1], float("inf"), family.name)
    test.assertEqual(counts, sorted(counts), f"{family.name}: buckets are cumulative")
    totals = {s.name: s.value for s in family.samples if not s.name.endswith("_bucket")}
    test.assertEqual(totals[family.name + "_count"], counts[-1], family.name)
    test.assertEqual(totals[family.name + "_sum"] > 0, counts[-1] > 0, family.name)
    return counts[-1]


class MetricsTest(unittest.TestCase):
    def test_counts_after_known_requests(self):
        with installed_console.InstalledConsole() as console:
            answers = [exchange(console.port, issue_card_request())]
            answers += [exchange(console.port, READ_CARD) for _ in range(3)]
            answers.append(exchange(console.port, MALFORMED))
            for answer in answers[:4]:
                self.assertIn(b"<ResultCode>200</ResultCode>", answer)
            self.assertEqual(answers[4], b"")
            status, headers, text = console.request("/metrics")

        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/plain; version=0.0.4"))
        families = {family.name: family for family in text_string_to_metric_families(text)}
        self.assertEqual({name: family.type for name, family in families.items()}, EXPECTED_FAMILIES)

        requests = {(s.labels["kind"], s.labels["result"]): s.value for s in families["lockgate_requests"].samples}
        self.assertEqual(requests, {("IssueCard", "ok"): 1, ("ReadCard", "ok"): 3,
                                    ("malformed", "unanswered"): 1})

        self.assertEqual(histogram_count(self, families["lockgate_request_duration_seconds"]), 5)
        # The encoder: the connect at start, then one operation per card request.
        self.assertEqual(histogram_count(self, families["lockgate_encoder_operation_duration_seconds"]), 5)
        self.assertEqual(families["lockgate_encoder_busy"].samples[0].value, 0)
        self.assertEqual(families["lockgate_fias_key_records"].samples, [], "the FIAS link is off")

        gauges = {name: families[name].samples[0].value
                  for name in ("lockgate_listener_up", "lockgate_connections_open", "lockgate_fias_link_up")}
        self.assertEqual(gauges, {"lockgate_listener_up": 1, "lockgate_connections_open": 0,
                                  "lockgate_fias_link_up": 0})
        refused = {s.labels["reason"]: s.value for s in families["lockgate_connections_refused"].samples}
        self.assertEqual(refused, {"over_cap": 0, "peer_not_allowed": 0})


if __name__ == "__main__":
    unittest.main()
