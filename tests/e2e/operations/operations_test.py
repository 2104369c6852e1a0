"""What an operator meets running the real service: a warning when another program answers on
the metrics port, a warning when the open-file limit holds the connection cap far below
HTTP_MAX_CONNECTIONS, neither on a normal start, and app.log reopened on SIGHUP after a rename,
with no line lost or split between the files.

Usage: /usr/bin/python3 operations_test.py (QUORREL_API_BINARY, QUORREL_TEST_DATABASE_URL)
"""

import http.server
import json
import os
import resource
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support", "py"))
import quorrel_service as qs  # noqa: E402


class OtherProgram(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"other_program_metric 1\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def check_metrics_port(f, db):
    # A normal start: the port read back is this service's, and nothing is said.
    plain = qs.Service(db.url)
    try:
        ready = plain.wait_for_log_entries("✅ Server is ready")
        f.check(ready, "no ready entry")
        f.check(not plain.log_entries("Another program answers")
                and not plain.log_entries("METRICS_PORT")
                and not plain.log_entries("Cannot listen on METRICS_PORT"),
                f"a normal start warned about its metrics port: {plain.stdout()[-600:]}")
        f.check(not plain.log_entries("The open-file limit"),
                "a normal start warned about the open-file limit")
    finally:
        plain.stop()

    # Another program holds the metrics port.
    port = qs.free_port()
    other = http.server.ThreadingHTTPServer(("0.0.0.0", port), OtherProgram)
    thread = threading.Thread(target=other.serve_forever, daemon=True)
    thread.start()
    taken = qs.Service(db.url, environment={"METRICS_PORT": str(port)})
    try:
        warned = taken.wait_for_log_entries("Another program answers on METRICS_PORT")
        f.check(len(warned) == 1, f"no warning for a taken metrics port: {taken.stdout()[-800:]}")
        if warned:
            w = warned[0]
            f.check(w["level"] == "warning", f"level {w['level']}")
            f.check(w.get("metrics_port") == str(port), f"metrics_port {w.get('metrics_port')}")
            f.check(w.get("answer", "").startswith("HTTP/1.0 200"), f"answer {w.get('answer')}")
            f.check("address already in use" in w.get("error", ""), f"error {w.get('error')}")
        # The API still serves.
        health = taken.client().request("GET", "/health")
        f.check(health.status == 200, f"health with a taken metrics port: {health.status}")
    finally:
        taken.stop()
        other.shutdown()
        other.server_close()


def check_descriptor_cap(f, db):
    def low_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))

    capped = qs.Service(db.url, environment={"HTTP_THREADS": "2", "DB_CONNECTIONS_PER_THREAD": "2"},
                        preexec=low_limit)
    try:
        warned = capped.wait_for_log_entries("The open-file limit holds the connection cap")
        f.check(len(warned) == 1, f"no warning with ulimit -n 256: {capped.stdout()[-800:]}")
        if warned:
            w = warned[0]
            # 256 descriptors less the reserve (2 threads x (4 + 2) + 256) leave one connection.
            f.check(w.get("max_connections") == 1, f"max_connections {w.get('max_connections')}")
            f.check(w.get("http_max_connections") == 10000, f"{w.get('http_max_connections')}")
            f.check(w.get("descriptor_limit") == 256, f"descriptor_limit {w.get('descriptor_limit')}")
            f.check(w.get("reserved_descriptors") == 268, f"reserved {w.get('reserved_descriptors')}")
            f.check(w["level"] == "warning", f"level {w['level']}")
    finally:
        capped.stop()


def check_log_reopen(f, db):
    service = qs.Service(db.url)
    try:
        log = os.path.join(service.dir, "logs", "app.log")
        stop = threading.Event()
        sent = [0]

        def load():
            client = service.client()
            while not stop.is_set():
                client.request("GET", f"/health?n={sent[0]}")
                sent[0] += 1
            client.close()

        threads = [threading.Thread(target=load) for _ in range(4)]
        for t in threads:
            t.start()
        time.sleep(0.3)
        rotated = []
        for r in range(1, 4):
            os.rename(log, f"{log}.{r}")
            rotated.append(f"{log}.{r}")
            service.signal(signal.SIGHUP)
            time.sleep(0.3)
        stop.set()
        for t in threads:
            t.join()
        f.check(service.process.poll() is None, "SIGHUP ended the service")
        reopened = service.wait_for_log_entries("Log file reopened")
        f.check(len(reopened) == 3, f"{len(reopened)} reopen entries for 3 SIGHUPs")
        # Everything on standard output is in exactly one of the files, in the same order.
        deadline = time.monotonic() + 10
        while True:
            stdout_entries = [l for l in service.stdout().splitlines() if l.startswith("{")]
            files = []
            for path in rotated + [log]:
                with open(path, errors="replace") as fh:
                    text = fh.read()
                f.check(text == "" or text.endswith("\n"), f"{path} ends inside a line")
                files.append(text.splitlines())
            joined = [l for lines in files for l in lines]
            if joined == stdout_entries or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        f.check(joined == stdout_entries,
                f"the files hold {len(joined)} lines, standard output {len(stdout_entries)} entries")
        for path, lines in zip(rotated + [log], files):
            f.check(len(lines) > 0, f"{path} got no line")
            for line in lines:
                try:
                    json.loads(line)
                except ValueError:
                    f.check(False, f"{path}: a split line: {line[:80]}")
                    break
        f.check(any(json.loads(l)["message"] == "Log file reopened" for l in files[-1]),
                "the new app.log holds no reopen entry")
        print(f"operations: {sent[0]} requests across 3 rotations, {len(joined)} log lines")
    finally:
        service.stop()


def main():
    qs.run_checks("operations: passed", check_metrics_port, check_descriptor_cap, check_log_reopen)


if __name__ == "__main__":
    main()
