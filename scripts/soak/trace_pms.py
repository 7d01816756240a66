#!/usr/bin/env python3
"""A PMS for the trace soak scripts: sends door-lock requests to lockgate,
one connection per request, and writes one line per request to a results
file as soon as its answer (or failure) is known (a client stops when its
connection is refused):

    <register id> <result code or "-" when no answer> <card number> <seconds>

Usage: trace_pms.py --port P --out FILE [--kind IssueCard|ReadCard|EraseCard]
                    [--requests N] [--clients C] [--prefix TEXT] [--timeout S]
"""
import argparse
import re
import socket
import threading
import time


def request_text(kind, register_id, index):
    if kind != "IssueCard":
        return '<Request type="%s"/>' % kind
    room = "%03d" % (100 + index % 50)
    children = ["soak", register_id, "01", "02", room, "Soak Guest", "2026-12-16", "14:00:00",
                "2026-12-18", "12:00:00", "0", "0"]
    body = "".join("<P%d>%s</P%d>" % (i, v, i) for i, v in enumerate(children))
    return '<Request type="IssueCard">%s</Request>' % body


def exchange(port, text, timeout):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as conn:
        conn.settimeout(timeout)
        conn.sendall(text.encode("utf-8") + b"\0")
        answer = b""
        while not answer.endswith(b"\0"):
            chunk = conn.recv(4096)
            if not chunk:
                return None
            answer += chunk
        return answer[:-1].decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--kind", default="IssueCard")
    parser.add_argument("--requests", type=int, default=100)
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--prefix", default="SOAK")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()

    lock = threading.Lock()
    next_index = [0]
    out = open(args.out, "a", buffering=1)

    def worker():
        while True:
            with lock:
                index = next_index[0]
                next_index[0] += 1
            if index >= args.requests:
                return
            register_id = "%s-%d" % (args.prefix, index)
            started = time.monotonic()
            refused = False
            try:
                answer = exchange(args.port, request_text(args.kind, register_id, index), args.timeout)
            except ConnectionRefusedError:
                answer, refused = None, True
            except OSError:
                answer = None
            elapsed = time.monotonic() - started
            code, card = "-", "0"
            if answer is not None:
                found = re.search(r"<ResultCode>([^<]*)</ResultCode>", answer)
                code = found.group(1) if found else "?"
                found = re.search(r"<CardNo>([^<]*)</CardNo>", answer)
                card = found.group(1) if found else "0"
            with lock:
                out.write("%s %s %s %.3f\n" % (register_id, code, card, elapsed))
            if refused:  # nothing listens any more
                return

    threads = [threading.Thread(target=worker) for _ in range(args.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


if __name__ == "__main__":
    main()
