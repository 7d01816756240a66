#!/usr/bin/env python3
"""PMS-side clients for the listener soak scripts (see the *.sh beside it).

  soakclient.py trickle PORT PID CLIENTS SECONDS
      CLIENTS connections each send one byte a second and never finish their
      request; runs until the server has closed them all or SECONDS pass.
  soakclient.py idle PORT PID CONNECTIONS
      Opens CONNECTIONS idle connections, then tries a ReadCard at the cap
      and again after one idle connection has gone.

Prints one line of key=value pairs. PID is lockgate's, for its thread count.
"""
import select
import socket
import sys
import time

READ_CARD = b'<Request type="ReadCard"/>\0'


def threads(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return -1


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.setblocking(False)
    return s


def closed_by_server(s):
    """True when the server has closed s (end of stream or reset)."""
    try:
        return s.recv(4096) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def read_card(port, timeout=10.0):
    """('answered', ms), ('refused', ms) when closed without an answer, or ('hung', ms)."""
    start = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    except OSError:
        return "refused", (time.monotonic() - start) * 1000
    with s:
        s.settimeout(timeout)
        data = b""
        try:
            s.sendall(READ_CARD)
            while b"\0" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    return "refused", (time.monotonic() - start) * 1000
                data += chunk
        except socket.timeout:
            return "hung", (time.monotonic() - start) * 1000
        except OSError:
            return "refused", (time.monotonic() - start) * 1000
    ok = b"<ResultCode>" in data
    return ("answered" if ok else "garbled"), (time.monotonic() - start) * 1000


def trickle(port, pid, clients, seconds):
    start = time.monotonic()
    opened = {}
    for _ in range(clients):
        s = connect(port)
        opened[s] = time.monotonic()
    closed_after = []
    peak = threads(pid)
    probe = None
    next_send = time.monotonic()
    while opened and time.monotonic() - start < seconds:
        now = time.monotonic()
        if now >= next_send:
            for s in list(opened):
                try:
                    s.send(b"x")
                except OSError:
                    closed_after.append(now - opened.pop(s))
                    s.close()
            next_send = now + 1.0
            peak = max(peak, threads(pid))
            if probe is None and now - start >= 2.0:
                probe = read_card(port)  # served while the trickle goes on
        poller = select.poll()
        by_fd = {s.fileno(): s for s in opened}
        for fd in by_fd:
            poller.register(fd, select.POLLIN)
        for fd, _ in poller.poll(50):
            s = by_fd[fd]
            if closed_by_server(s):
                closed_after.append(time.monotonic() - opened.pop(s))
                s.close()
    time.sleep(0.5)
    left = len(opened)
    for s in opened:
        s.close()
    probe = probe or read_card(port)
    print(f"clients={clients} closed_by_server={len(closed_after)} still_open={left} "
          f"first_close_s={min(closed_after, default=-1):.1f} last_close_s={max(closed_after, default=-1):.1f} "
          f"threads_peak={peak} threads_after={threads(pid)} readcard={probe[0]} readcard_ms={probe[1]:.0f}")


def idle(port, pid, connections):
    held = []
    for _ in range(connections):
        try:
            held.append(connect(port))
        except OSError:
            break
    time.sleep(1.0)
    open_ = [s for s in held if not closed_by_server(s)]
    refused = len(held) - len(open_)
    at_cap = read_card(port)
    open_.pop().close()
    time.sleep(0.3)
    after = read_card(port)
    print(f"attempted={connections} held={len(open_) + 1} refused={refused} threads={threads(pid)} "
          f"readcard_at_cap={at_cap[0]} readcard_at_cap_ms={at_cap[1]:.0f} "
          f"readcard_one_free={after[0]} readcard_one_free_ms={after[1]:.0f}")
    for s in open_:
        s.close()


if __name__ == "__main__":
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "trickle" and len(sys.argv) == 6:
        trickle(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
    elif mode == "idle" and len(sys.argv) == 5:
        idle(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit(__doc__)
