"""Login throughput and a third user's login latency under a login flood, for two builds of the
service in turn (paired rounds). Run by bench/credentials/logins against a started cluster.

For each round and each binary (the order alternating between rounds), on a fresh database:
  throughput  THROUGHPUT_CLIENTS clients, each from its own loopback address, log one user in
              with the right password again and again for SECONDS: logins/s and p50.
  flood       64 connections from one address (127.0.0.2) log one user in again and again for
              SECONDS, while a third user logs in once a second from 127.0.0.3: the flood's
              answers per second by status, and the third user's p50, p99 and maximum.
Prints one table of medians over the rounds per binary, then every round's figures."""

import argparse
import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SECRET = "bench-secret-not-for-use"


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, process, seconds=30):
    import socket
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), 0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def psql(psql_bin, url, sql):
    subprocess.run([psql_bin, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", url, "-c", sql],
                   check=True, capture_output=True)


def with_database(url, name):
    head, _, query = url.partition("?")
    return head.rsplit("/", 1)[0] + "/" + name + ("?" + query if query else "")


class Service:
    def __init__(self, binary, url):
        self.dir = tempfile.mkdtemp(prefix="quorrel-bench-logins.")
        self.port = free_port()
        env = {"PATH": "/usr/bin:/bin", "JWT_SECRET": SECRET, "SERVER_MODE": "release",
               "ENVIRONMENT": "production", "DATABASE_URL": url, "PORT": str(self.port),
               "METRICS_PORT": str(free_port()), "LOG_DIR": os.path.join(self.dir, "logs")}
        for name in ("HTTP_THREADS", "BCRYPT_THREADS", "DB_CONNECTIONS_PER_THREAD"):
            if os.environ.get(name):
                env[name] = os.environ[name]
        self.stderr = open(os.path.join(self.dir, "stderr"), "wb")
        self.process = subprocess.Popen([binary], cwd=self.dir, env=env, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr)
        if not wait_port(self.port, self.process):
            self.stop()
            sys.exit(f"bench/credentials: {binary} did not start")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def login_once(conn, name):
    body = json.dumps({"username": name, "password": name + "-password"})
    started = time.perf_counter()
    conn.request("POST", "/api/v1/auth/login", body=body,
                 headers={"Content-Type": "application/json"})
    reply = conn.getresponse()
    reply.read()
    return reply.status, time.perf_counter() - started


def register(port, name):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    conn.request("POST", "/api/v1/auth/register",
                 body=json.dumps({"username": name, "email": name + "@example.com",
                                  "password": name + "-password"}),
                 headers={"Content-Type": "application/json"})
    reply = conn.getresponse()
    reply.read()
    conn.close()
    if reply.status != 201:
        sys.exit(f"bench/credentials: registering {name} answered {reply.status}")


def hammer(port, name, source, until, statuses, latencies, lock):
    """Logs `name` in from `source` on one keep-alive connection until `until`."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120, source_address=(source, 0))
    while time.monotonic() < until:
        try:
            status, seconds = login_once(conn, name)
        except (OSError, http.client.HTTPException):
            conn.close()
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120,
                                              source_address=(source, 0))
            status, seconds = 0, 0.0
        with lock:
            statuses[status] = statuses.get(status, 0) + 1
            if status == 200:
                latencies.append(seconds)
    conn.close()


def run_clients(port, name, sources, seconds):
    statuses, latencies, lock = {}, [], threading.Lock()
    until = time.monotonic() + seconds
    threads = [threading.Thread(target=hammer,
                                args=(port, name, s, until, statuses, latencies, lock))
               for s in sources]
    for t in threads:
        t.start()
    return threads, statuses, latencies


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def one_round(binary, admin_url, psql_bin, seconds, clients, index):
    name = f"bench_logins_{os.getpid()}_{index}"
    psql(psql_bin, admin_url, f'CREATE DATABASE "{name}"')
    service = Service(binary, with_database(admin_url, name))
    try:
        for user in ("runner", "flooder", "third"):
            register(service.port, user)
        # Throughput: one client per address, so that no per-address bound applies.
        sources = [f"127.0.0.{10 + i}" for i in range(clients)]
        threads, statuses, latencies = run_clients(service.port, "runner", sources, seconds)
        for t in threads:
            t.join()
        throughput = statuses.get(200, 0) / seconds
        runner_p50 = percentile(latencies, 0.5)

        # The flood, with the third user's logins beside it (started a second in).
        threads, flood, _ = run_clients(service.port, "flooder", ["127.0.0.2"] * 64, seconds)
        time.sleep(1)
        third = []
        conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=120,
                                          source_address=("127.0.0.3", 0))
        deadline = time.monotonic() + seconds - 2
        while time.monotonic() < deadline:
            started = time.monotonic()
            status, took = login_once(conn, "third")
            if status == 200:
                third.append(took)
            time.sleep(max(0.0, 1 - (time.monotonic() - started)))
        conn.close()
        for t in threads:
            t.join()
        return {"throughput": throughput, "runner_p50": runner_p50,
                "flood_ok": flood.get(200, 0) / seconds, "flood_429": flood.get(429, 0) / seconds,
                "flood_other": sum(v for k, v in flood.items() if k not in (200, 429)) / seconds,
                "third_p50": percentile(third, 0.5), "third_p99": percentile(third, 0.99),
                "third_max": max(third) if third else float("nan"), "third_n": len(third)}
    finally:
        service.stop()
        psql(psql_bin, admin_url, f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binaries", nargs=2, required=True, metavar=("BEFORE", "AFTER"))
    p.add_argument("--db", required=True)
    p.add_argument("--psql", required=True)
    p.add_argument("--seconds", type=float, default=20)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--clients", type=int, default=16)
    a = p.parse_args()
    labels = ["before", "after"]
    results = {label: [] for label in labels}
    index = 0
    for r in range(a.rounds):
        order = [0, 1] if r % 2 == 0 else [1, 0]
        for i in order:
            index += 1
            load = open("/proc/loadavg").read().split()[0]
            got = one_round(a.binaries[i], a.db, a.psql, a.seconds, a.clients, index)
            got["load"] = float(load)
            results[labels[i]].append(got)
            print(f"round {r + 1} {labels[i]}: " +
                  " ".join(f"{k}={v:.3f}" if isinstance(v, float) else f"{k}={v}"
                           for k, v in got.items()), file=sys.stderr)
    keys = [("throughput", "logins/s, %d clients" % a.clients, 1), ("runner_p50", "p50 ms", 1000),
            ("flood_ok", "flood 200/s", 1), ("flood_429", "flood 429/s", 1),
            ("flood_other", "flood other/s", 1), ("third_p50", "3rd p50 ms", 1000),
            ("third_p99", "3rd p99 ms", 1000), ("third_max", "3rd max ms", 1000),
            ("load", "load before", 1)]
    print("| build | " + " | ".join(title for _, title, _ in keys) + " |")
    print("|---" * (len(keys) + 1) + "|")
    for label in labels:
        cells = [f"{statistics.median(x[k] for x in results[label]) * scale:.1f}"
                 for k, _, scale in keys]
        print(f"| {label} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
