"""Alternating off/on windows of one user's load, while another user's requests are timed.

Run by bench/isolation/run against a started service; prints one table."""

import argparse
import http.client
import json
import os
import statistics
import subprocess
import sys
import threading
import time

ANSWERS_LUA = "bench/api/answers.lua"


def call(port, method, path, body=None, token=None, source="127.0.0.1", conn=None):
    """One request; returns (status, body, seconds). Reuses `conn` when given."""
    own = conn is None
    if own:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30,
                                          source_address=(source, 0))
    headers = {"Content-Type": "application/json"} if body is not None else {}
    if token:
        headers["Authorization"] = "Bearer " + token
    started = time.perf_counter()
    conn.request(method, path, body=json.dumps(body) if body is not None else None,
                 headers=headers)
    reply = conn.getresponse()
    data = reply.read()
    elapsed = time.perf_counter() - started
    if own:
        conn.close()
    return reply.status, data, elapsed


def register(port, name):
    password = name + "-password"
    status, data, _ = call(port, "POST", "/api/v1/auth/register",
                           {"username": name, "email": name + "@example.com",
                            "password": password})
    if status != 201:
        sys.exit(f"bench/isolation: registering {name} answered {status}: {data[:200]}")
    return json.loads(data)["token"], password


def new_counter(port, token, name, conn=None):
    status, data, _ = call(port, "POST", "/api/v1/counters", {"name": name}, token, conn=conn)
    if status != 201:
        sys.exit(f"bench/isolation: creating a counter answered {status}")
    return json.loads(data)["id"]


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


class Probe(threading.Thread):
    """Sends one request every `interval` seconds (from `source`) and keeps the latencies."""

    def __init__(self, port, interval, make, source="127.0.0.1", keep_alive=True):
        super().__init__(daemon=True)
        self.port, self.interval, self.make = port, interval, make
        self.source, self.keep_alive = source, keep_alive
        self.samples, self.failures = [], 0
        self.stopped = threading.Event()

    def run(self):
        conn = None
        next_at = time.perf_counter()
        while not self.stopped.is_set():
            method, path, body, token = self.make()
            try:
                if self.keep_alive and conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30,
                                                      source_address=(self.source, 0))
                status, _, elapsed = call(self.port, method, path, body, token, self.source,
                                          conn if self.keep_alive else None)
                if status >= 300:
                    self.failures += 1
                self.samples.append(elapsed)
            except (OSError, http.client.HTTPException):
                self.failures += 1
                conn = None
            next_at += self.interval
            pause = next_at - time.perf_counter()
            if pause > 0:
                self.stopped.wait(pause)
            else:
                next_at = time.perf_counter()

    def take(self):
        samples, failures = self.samples, self.failures
        self.samples, self.failures = [], 0
        return samples, failures


def start_load(port, kind, setup, seconds):
    url = f"http://127.0.0.1:{port}/api/v1"
    if kind == "increments":
        args = ["-c64", url + f"/counters/{setup['hammer_counter']}/increment", "--",
                "POST", setup["hammer_token"], '{"value":1}']
    elif kind == "lists":
        args = ["-c16", url + "/counters", "--", "GET", setup["lister_token"], "-"]
    else:
        body = json.dumps({"username": "flooder", "password": setup["flooder_password"]})
        args = ["-c64", url + "/auth/login", "--", "POST", "-", body]
    # It runs for the settling second and the window, and reports when it ends by itself.
    return subprocess.Popen(["wrk", "-t4", f"-d{seconds + 1}s", "--timeout", "30s",
                             "-s", ANSWERS_LUA] + args,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def finish_load(process):
    out, _ = process.communicate(timeout=120)
    for line in out.splitlines():
        if line.startswith("result "):
            return line.split()[1].removeprefix("rps=")  # requests per second
    sys.exit("bench/isolation: the load did not run: " + out[-300:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--loads", default="increments lists logins")
    parser.add_argument("--psql", required=True)
    parser.add_argument("--db", required=True)
    a = parser.parse_args()
    port = a.port

    other_token, _ = register(port, "other")
    other_counter = new_counter(port, other_token, "the other user's")
    hammer_token, _ = register(port, "hammer")
    lister_token, _ = register(port, "lister")
    _, flooder_password = register(port, "flooder")
    _, prober_password = register(port, "prober")
    setup = {"hammer_token": hammer_token, "lister_token": lister_token,
             "hammer_counter": new_counter(port, hammer_token, "hammered"),
             "flooder_password": flooder_password}
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    for i in range(1000):
        new_counter(port, lister_token, f"counter {i} of the lister", conn)
    conn.close()
    subprocess.run([a.psql, "-X", "-q", a.db, "-c", "VACUUM ANALYZE"], check=True)

    get = Probe(port, 0.05, lambda: ("GET", f"/api/v1/counters/{other_counter}", None,
                                     other_token))
    login = Probe(port, 1.0, lambda: ("POST", "/api/v1/auth/login",
                                      {"username": "prober", "password": prober_password}, None),
                  source="127.0.0.2", keep_alive=False)
    get.start()
    rows = []
    for kind in a.loads.split():
        probes = [get] + ([login] if kind == "logins" else [])
        if kind == "logins":
            login.start()
        measured = {(p, on): ([], 0) for p in ("get", "login") for on in (False, True)}
        rates = []
        for _ in range(a.rounds):
            for on in (False, True):
                load = start_load(port, kind, setup, a.seconds) if on else None
                time.sleep(1)  # let the load (or its end) settle
                for p in probes:
                    p.take()
                time.sleep(a.seconds)
                for name, p in zip(("get", "login"), probes):
                    samples, failures = p.take()
                    old, bad = measured[(name, on)]
                    measured[(name, on)] = (old + samples, bad + failures)
                if load:
                    rates.append(finish_load(load))
        if kind == "logins":
            login.stopped.set()
        for name in ("get", "login") if kind == "logins" else ("get",):
            off, off_bad = measured[(name, False)]
            on, on_bad = measured[(name, True)]
            rows.append((kind, name, off, on, off_bad + on_bad, rates))
    get.stopped.set()

    print(f"{'load':<11} {'probe':<6} {'off p50':>8} {'off p99':>8} {'on p50':>8} "
          f"{'on p99':>8} {'on max':>8} {'p99 on/off':>10} {'n off/on':>9} {'bad':>4}  "
          f"load req/s per window")
    for kind, name, off, on, bad, rates in rows:
        ms = lambda v: f"{v * 1000:8.1f}"
        ratio = percentile(on, 0.99) / percentile(off, 0.99) if off and on else float("nan")
        print(f"{kind:<11} {name:<6} {ms(percentile(off, 0.5))} {ms(percentile(off, 0.99))} "
              f"{ms(percentile(on, 0.5))} {ms(percentile(on, 0.99))} {ms(max(on or [0]))} "
              f"{ratio:10.2f} {len(off):>4}/{len(on):<4} {bad:>4}  {' '.join(rates)}")
    print("(milliseconds; the get probe is another user's GET /counters/:id every 50 ms, the "
          "login probe a third user's login every second from 127.0.0.2)")


if __name__ == "__main__":
    main()
