"""The real quorrel-api process for tests written in Python: a fresh database on the cluster
of the test command (QUORREL_TEST_DATABASE_URL), a temporary working directory, free ports, and
a small HTTP client that keeps its connection alive.

Run these tests with /usr/bin/python3, which sees Debian's Python modules."""

import base64
import contextlib
import hashlib
import hmac
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.parse
import uuid


def admin_url():
    url = os.environ.get("QUORREL_TEST_DATABASE_URL", "")
    if not url:
        raise SystemExit("QUORREL_TEST_DATABASE_URL is not set (run the suite with scripts/test)")
    return url


def with_database(url, name):
    parts = urllib.parse.urlsplit(url)
    return urllib.parse.urlunsplit(parts._replace(path="/" + name))


def psql(url, sql):
    """Runs SQL through psql and returns what it printed (unaligned, tuples only)."""
    done = subprocess.run(["psql", "-X", "-q", "-tA", "-v", "ON_ERROR_STOP=1", "-d", url, "-c", sql],
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError(f"psql failed: {done.stderr.strip()}")
    return done.stdout.strip()


class FreshDatabase:
    def __init__(self):
        self.admin = admin_url()
        self.name = "quorrel_py_" + uuid.uuid4().hex[:16]
        psql(self.admin, f'CREATE DATABASE "{self.name}"')
        self.url = with_database(self.admin, self.name)

    def drop(self):
        psql(self.admin, f'DROP DATABASE IF EXISTS "{self.name}" WITH (FORCE)')


def free_port():
    """A port nothing listens on right now, below the ephemeral range so that no outgoing
    connection takes it before the service binds it."""
    low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
    for _ in range(200):
        port = int.from_bytes(os.urandom(2), "big") % (low - 20000) + 20000
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        return port
    raise RuntimeError("no free port")


def wait_for_port(port, timeout=30.0, process=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            return False
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), 0.2):
            return True
        time.sleep(0.05)
    return False


def api_binary():
    binary = os.environ.get("QUORREL_API_BINARY", "")
    if not binary or not os.access(binary, os.X_OK):
        raise SystemExit("QUORREL_API_BINARY does not name the quorrel-api executable")
    return binary


class Service:
    """One quorrel-api process in a working directory of its own; its outputs go to files there."""

    def __init__(self, database_url, environment=None, files=None, secret="py-test-secret",
                 wait=True, preexec=None):
        self.dir = tempfile.mkdtemp(prefix="quorrel-py-")
        self.port = free_port()
        self.metrics_port = free_port()
        for path, content in (files or {}).items():
            full = os.path.join(self.dir, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(content if isinstance(content, bytes) else content.encode())
        env = {"PATH": "/usr/bin:/bin", "JWT_SECRET": secret, "DATABASE_URL": database_url,
               "PORT": str(self.port), "METRICS_PORT": str(self.metrics_port), "LOG_DIR": "logs",
               "SERVER_MODE": "release", "HTTP_THREADS": "2", "BCRYPT_THREADS": "2"}
        env.update(environment or {})
        self.secret = env["JWT_SECRET"]
        self.stdout_path = os.path.join(self.dir, "stdout.txt")
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([api_binary()], cwd=self.dir, env=env, stdout=out,
                                            stderr=err, stdin=subprocess.DEVNULL,
                                            preexec_fn=preexec)
        if wait and not wait_for_port(self.port, process=self.process):
            self.stop()
            raise RuntimeError(f"quorrel-api did not listen on {self.port}:\n{self.stderr()}")

    def stdout(self):
        with open(self.stdout_path, errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def log_entries(self, message=None):
        """The JSON log entries on standard output so far, those whose message starts with
        `message` if given."""
        found = []
        for line in self.stdout().splitlines():
            if not line.startswith("{"):
                continue
            entry = json.loads(line)
            if message is None or entry.get("message", "").startswith(message):
                found.append(entry)
        return found

    def wait_for_log_entries(self, message, timeout=10):
        """The entries of log_entries(message) once there is one, or [] after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.log_entries(message)
            if found:
                return found
            time.sleep(0.05)
        return []

    def client(self):
        return Client(self.port)

    def signal(self, number=signal.SIGTERM):
        self.process.send_signal(number)

    def wait(self, timeout=60):
        return self.process.wait(timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # lower-case name -> list of values
        self.body = body

    def header(self, name):
        values = self.headers.get(name.lower())
        return values[0] if values else None

    def json(self):
        return json.loads(self.body)


class Client:
    """HTTP/1.1 on one keep-alive connection, reopened when the server closed it."""

    def __init__(self, port, host="127.0.0.1", timeout=60):
        self.port, self.host, self.timeout = port, host, timeout
        self.conn = None

    def request(self, method, path, body=None, token=None, headers=None):
        sent = dict(headers or {})
        if token is not None:
            sent["Authorization"] = "Bearer " + token
        if isinstance(body, (dict, list, int)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode()
        if body is not None:
            sent.setdefault("Content-Type", "application/json")
        for attempt in range(2):
            if self.conn is None:
                self.conn = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
            try:
                self.conn.request(method, path, body=body, headers=sent)
                reply = self.conn.getresponse()
                data = reply.read()
            except (ConnectionError, http.client.RemoteDisconnected, http.client.BadStatusLine):
                self.close()
                if attempt == 1:
                    raise
                continue
            names = {}
            for name, value in reply.getheaders():
                names.setdefault(name.lower(), []).append(value)
            if reply.will_close:
                self.close()
            return Response(reply.status, names, data)
        raise AssertionError("unreachable")

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None


def _b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def sign_token(secret, claims):
    """An HS256 token over `claims`, the way the service signs its own."""
    head = _b64(json.dumps({"alg": "HS256", "typ": "JWT"}, separators=(",", ":")).encode())
    body = _b64(json.dumps(claims, separators=(",", ":")).encode())
    mac = hmac.new(secret.encode(), f"{head}.{body}".encode(), hashlib.sha256).digest()
    return f"{head}.{body}.{_b64(mac)}"


class Failures:
    """Collects failed checks so that one run reports all of them."""

    def __init__(self):
        self.items = []

    def check(self, condition, message):
        if not condition:
            self.items.append(message)
        return condition

    def finish(self, passed_label):
        if self.items:
            for item in self.items:
                print("FAIL:", item)
            print(f"{len(self.items)} check(s) failed")
            raise SystemExit(1)
        print(passed_label)


def run_checks(passed_label, *checks):
    """Runs each check(failures, database) in turn on one fresh database, drops it, and reports
    every failed check, or `passed_label` when there was none."""
    f = Failures()
    db = FreshDatabase()
    try:
        for check in checks:
            check(f, db)
    finally:
        db.drop()
    f.finish(passed_label)
