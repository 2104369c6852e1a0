"""Stopping the real service with SIGTERM and SIGINT: requests in flight (held up by a locked
table, or by a client that reads slowly) are finished, new ones are refused, idle connections
are closed, the stop entry is the last line of both outputs and the exit status is 0; a second
signal ends the process at once; the timeout cuts what is left and says how many; a signal
while the database is still being reached ends the start cleanly.

Usage: /usr/bin/python3 shutdown_test.py (QUORREL_API_BINARY, QUORREL_TEST_DATABASE_URL)
"""

import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support", "py"))
import quorrel_service as qs  # noqa: E402

BIG = 16 << 20  # more than the socket buffers of both ends hold


class TableLock:
    """Holds counters locked in a transaction of its own, so that every statement that reads it
    waits."""

    def __init__(self, url):
        self.psql = subprocess.Popen(["psql", "-X", "-q", "-tA", "-d", url],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.psql.stdin.write("BEGIN; LOCK TABLE counters IN ACCESS EXCLUSIVE MODE; "
                              "SELECT 'locked';\n")
        self.psql.stdin.flush()
        assert self.psql.stdout.readline().strip() == "locked"

    def release(self):
        if self.psql.poll() is None:
            self.psql.stdin.write("COMMIT;\n\\q\n")
            self.psql.stdin.flush()
            self.psql.wait(30)


def waiting_statements(db):
    return int(qs.psql(db.admin, "SELECT count(*) FROM pg_stat_activity WHERE "
                                 f"datname = '{db.name}' AND wait_event_type = 'Lock'"))


def send(port, method, path, token=None, headers=()):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    lines = [f"{method} {path} HTTP/1.1", "Host: test"]
    if token:
        lines.append(f"Authorization: Bearer {token}")
    lines.extend(headers)
    s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    return s


def read_all(s):
    """Everything until the server closes."""
    data = b""
    try:
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                return data
            data += chunk
    except OSError:
        return data


def read_answer(s):
    """The answer, read until the server closes: (status, headers, body)."""
    head, _, body = read_all(s).partition(b"\r\n\r\n")
    if not head:
        return None, {}, b""
    lines = head.decode(errors="replace").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:])}
    return int(lines[0].split()[1]), headers, body


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return False
    except ConnectionRefusedError:
        return True


def closed_by_peer(s, within=5.0):
    s.settimeout(within)
    try:
        return s.recv(1) == b""
    except (socket.timeout, OSError):
        return False


def lines_of(text):
    return text.split("\n")[:-1] if text.endswith("\n") else None


def check_outputs(f, service, message, what):
    """Both outputs end with a whole line, every entry is a whole JSON object, and the last
    entry is `message`; returns that entry."""
    out = lines_of(service.stdout())
    log = lines_of(open(os.path.join(service.dir, "logs", "app.log")).read())
    if not f.check(out is not None and log is not None, f"{what}: an output ends mid-line"):
        return {}
    entries = [l for l in out if l.startswith("{")]
    f.check(entries == log, f"{what}: the outputs hold different entries")
    last = {}
    for line in log:
        try:
            last = json.loads(line)
        except ValueError:
            f.check(False, f"{what}: not a whole entry: {line[:100]!r}")
    f.check(out[-1] == log[-1], f"{what}: standard output does not end with the last entry")
    f.check(last.get("message") == message, f"{what}: last entry {last}")
    return last


def token_for(service):
    now = int(time.time())
    return qs.sign_token(service.secret, {"exp": now + 3600, "iat": now, "user_id": 1,
                                          "username": "someone"})


def start(db, timeout=None, files=None):
    env = {"ENVIRONMENT": "production", "HTTP_THREADS": "2"}
    if timeout is not None:
        env["SHUTDOWN_TIMEOUT_SECONDS"] = str(timeout)
    service = qs.Service(db.url, environment=env, files=files)
    # The account of token_for, stored directly (tokens of users without a row are refused).
    qs.psql(db.url, "INSERT INTO users (id, username, email, password) VALUES"
                    " (1, 'someone', 'someone@example.com', 'x') ON CONFLICT DO NOTHING")
    return service


def wait_until(condition, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def drain_finishes_what_was_accepted(f, db):
    what = "drain"
    big = os.urandom(BIG)
    # A timeout no load on the machine reaches: here nothing may be cut.
    service = start(db, timeout=120, files={"frontend/build/index.html": "page\n",
                               "frontend/build/static/big.bin": big})
    try:
        token = token_for(service)
        idle = send(service.port, "GET", "/health")
        f.check(idle.recv(4096).startswith(b"HTTP/1.1 200"), f"{what}: /health")
        # Slow readers: each has its answer's head and some of the body, and takes the rest
        # only after the signal.
        readers = []
        for _ in range(3):
            s = send(service.port, "GET", "/static/big.bin")
            first = s.recv(1 << 14)
            f.check(first.startswith(b"HTTP/1.1 200"), f"{what}: big file: {first[:40]!r}")
            readers.append((s, first))
        # Requests held up by the database.
        lock = TableLock(db.url)
        held = [send(service.port, "GET", "/api/v1/counters", token) for _ in range(6)]
        f.check(wait_until(lambda: waiting_statements(db) > 0), f"{what}: nothing waits")
        time.sleep(1.0)  # every request has been read by now

        service.signal(signal.SIGTERM)
        f.check(closed_by_peer(idle), f"{what}: the idle keep-alive connection stayed open")
        f.check(wait_until(lambda: refused(service.port), 5), f"{what}: still accepting")
        f.check(service.process.poll() is None, f"{what}: ended before its requests")

        lock.release()
        rest = [None] * len(readers)

        def take(i):
            rest[i] = read_all(readers[i][0])

        takers = [threading.Thread(target=take, args=(i,)) for i in range(len(readers))]
        for t in takers:
            t.start()
        for s in held:
            status, headers, body = read_answer(s)
            f.check(status == 200 and body == b"null", f"{what}: held request: {status} {body!r}")
            f.check(headers.get("connection") == "close", f"{what}: no Connection: close")
        for t in takers:
            t.join()
        for (s, first), more in zip(readers, rest):
            whole = first.partition(b"\r\n\r\n")[2] + more
            f.check(whole == big, f"{what}: big file cut at {len(whole)} of {len(big)} bytes")
        code = service.wait(30)
        f.check(code == 0, f"{what}: exit status {code}")
        last = check_outputs(f, service, "🛑 Server stopped", what)
        f.check("requests_cut" not in last, f"{what}: requests cut: {last}")
        entries = [json.loads(l) for l in open(os.path.join(service.dir, "logs", "app.log"))]
        answered = [e for e in entries if e.get("message") == "HTTP Request"
                    and e.get("path") in ("/api/v1/counters", "/static/big.bin")]
        f.check(len(answered) == 9, f"{what}: {len(answered)} request entries, 9 expected")
    finally:
        service.stop()


def timeout_cuts_the_rest(f, db):
    what = "timeout"
    service = start(db, timeout=1)
    lock = TableLock(db.url)
    try:
        token = token_for(service)
        held = [send(service.port, "GET", "/api/v1/counters", token) for _ in range(3)]
        f.check(wait_until(lambda: waiting_statements(db) > 0), f"{what}: nothing waits")
        time.sleep(1.0)
        began = time.monotonic()
        service.signal(signal.SIGTERM)
        code = service.wait(30)
        took = time.monotonic() - began
        f.check(code == 0, f"{what}: exit status {code}")
        f.check(took < 10, f"{what}: took {took:.1f} s with a timeout of 1 s")
        for s in held:
            status, _, _ = read_answer(s)
            f.check(status is None, f"{what}: a cut request was answered {status}")
        last = check_outputs(f, service, "🛑 Server stopped", what)
        f.check(last.get("requests_cut") == 3, f"{what}: stop entry {last}")
    finally:
        lock.release()
        service.stop()


def second_signal_ends_at_once(f, db):
    what = "second signal"
    service = start(db, timeout=60)
    lock = TableLock(db.url)
    try:
        held = [send(service.port, "GET", "/api/v1/counters", token_for(service))
                for _ in range(2)]
        f.check(wait_until(lambda: waiting_statements(db) > 0), f"{what}: nothing waits")
        service.signal(signal.SIGINT)
        time.sleep(0.5)
        f.check(service.process.poll() is None, f"{what}: the first signal ended it")
        began = time.monotonic()
        service.signal(signal.SIGTERM)
        try:
            code = service.wait(5)
        except subprocess.TimeoutExpired:
            code = None
        f.check(code == 1, f"{what}: exit status {code} after {time.monotonic() - began:.1f} s")
        check_outputs(f, service, "🛑 Server stopped at once by a second signal", what)
        for s in held:
            f.check(read_answer(s)[0] is None, f"{what}: a held request was answered")
    finally:
        lock.release()
        service.stop()


def signal_while_connecting(f, db):
    """A database address that accepts connections and never answers keeps start-up waiting."""
    what = "start-up"
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)
    url = f"postgres://postgres@127.0.0.1:{silent.getsockname()[1]}/x?sslmode=disable"
    service = qs.Service(url, environment={"ENVIRONMENT": "production"}, wait=False)
    try:
        f.check(wait_until(lambda: "Logger initialized" in service.stdout(), 20),
                f"{what}: the logger never started")
        time.sleep(0.5)
        service.signal(signal.SIGTERM)
        try:
            code = service.wait(5)
        except subprocess.TimeoutExpired:
            code = None
        f.check(code == 0, f"{what}: exit status {code}")
        check_outputs(f, service, "🛑 Server stopped", what)
    finally:
        service.stop()
        silent.close()


def main():
    f = qs.Failures()
    for case in [drain_finishes_what_was_accepted, timeout_cuts_the_rest,
                 second_signal_ends_at_once, signal_while_connecting]:
        db = qs.FreshDatabase()
        try:
            # The schema exists before the first instance, so that a lock can be taken on it.
            qs.Service(db.url).stop()
            case(f, db)
        finally:
            db.drop()
    f.finish("shutdown: passed")


if __name__ == "__main__":
    main()
