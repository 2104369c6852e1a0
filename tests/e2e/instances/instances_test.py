"""Three instances of the service on one database behind nginx (round robin, keep-alive
upstreams): a token issued through one instance opens the others, concurrent increments through
the balancer are neither lost nor doubled, and the instances together hold no more database
connections than their settings allow.

Usage: /usr/bin/python3 instances_test.py (QUORREL_API_BINARY, QUORREL_TEST_DATABASE_URL)
"""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support", "py"))
import nginx as balancer  # noqa: E402
import quorrel_service as qs  # noqa: E402

INSTANCES = 3
HTTP_THREADS = 2
DB_CONNECTIONS_PER_THREAD = 2
CLIENTS = 8
INCREMENTS_PER_CLIENT = 500


def connections_of(db):
    return int(qs.psql(db.admin, "SELECT count(*) FROM pg_stat_activity "
                                 f"WHERE datname = '{db.name}' AND pid <> pg_backend_pid()"))


def main():
    f = qs.Failures()
    db = qs.FreshDatabase()
    settings = {"HTTP_THREADS": str(HTTP_THREADS),
                "DB_CONNECTIONS_PER_THREAD": str(DB_CONNECTIONS_PER_THREAD),
                "ENVIRONMENT": "production", "JWT_SECRET": "one-secret-for-every-instance"}
    services, lb = [], None
    try:
        # One after the other: each creates the schema at start, which is safe to repeat.
        for _ in range(INSTANCES):
            services.append(qs.Service(db.url, environment=settings))
        lb = balancer.Nginx([s.port for s in services])
        front = lb.client()

        registered = front.request("POST", "/api/v1/auth/register",
                                   {"username": "shared", "email": "shared@example.com",
                                    "password": "secret1"})
        f.check(registered.status == 201, f"register through nginx: {registered.status}")
        token = registered.json()["token"]
        user_id = registered.json()["user"]["id"]
        for i, s in enumerate(services):
            me = s.client().request("GET", "/api/v1/auth/me", token=token)
            f.check(me.status == 200 and me.json()["id"] == user_id,
                    f"instance {i} refused the token issued through another: {me.status}")
        counter = front.request("POST", "/api/v1/counters", {"name": "shared"}, token=token)
        f.check(counter.status == 201, f"create through nginx: {counter.status}")
        counter_id = counter.json()["id"]

        limit = int(qs.psql(db.admin, "SHOW max_connections"))
        allowed = INSTANCES * HTTP_THREADS * DB_CONNECTIONS_PER_THREAD
        f.check(allowed < limit, f"the test needs max_connections above {allowed}, has {limit}")

        entry_ids, statuses, errors = [], {}, []
        lock = threading.Lock()
        peak = [connections_of(db)]
        done = threading.Event()

        def client():
            own = lb.client()
            ids = []
            try:
                for _ in range(INCREMENTS_PER_CLIENT):
                    reply = own.request("POST", f"/api/v1/counters/{counter_id}/increment",
                                        {"value": 1}, token=token)
                    with lock:
                        statuses[reply.status] = statuses.get(reply.status, 0) + 1
                    if reply.status == 201:
                        ids.append(reply.json()["id"])
            except Exception as e:  # reported below with the rest
                with lock:
                    errors.append(repr(e))
            finally:
                own.close()
            with lock:
                entry_ids.extend(ids)

        def watch_connections():
            while not done.is_set():
                peak[0] = max(peak[0], connections_of(db))
                time.sleep(0.05)

        watcher = threading.Thread(target=watch_connections)
        watcher.start()
        clients = [threading.Thread(target=client) for _ in range(CLIENTS)]
        for t in clients:
            t.start()
        for t in clients:
            t.join()
        done.set()
        watcher.join()

        expected = CLIENTS * INCREMENTS_PER_CLIENT
        f.check(not errors, f"client failures: {errors[:3]}")
        f.check(statuses == {201: expected}, f"increment statuses: {statuses}")
        f.check(len(set(entry_ids)) == len(entry_ids) == expected,
                f"{len(entry_ids)} entries answered, {len(set(entry_ids))} distinct ids")
        read = front.request("GET", f"/api/v1/counters/{counter_id}", token=token).json()
        f.check(read["total_value"] == expected and read["entry_count"] == expected,
                f"counter after the load: total {read['total_value']}, "
                f"{read['entry_count']} entries; expected {expected}")
        stored = int(qs.psql(db.url, "SELECT count(*) FROM counter_entries "
                                     f"WHERE counter_id = {counter_id}"))
        f.check(stored == expected, f"{stored} rows stored, expected {expected}")

        used = lb.upstreams_used()
        for s in services:
            share = used.get(f"127.0.0.1:{s.port}", 0)
            # Round robin spreads the load evenly; a third each, give or take.
            f.check(share > expected / INSTANCES / 2,
                    f"instance on {s.port} answered {share} of {sum(used.values())} requests")
        f.check(peak[0] <= allowed, f"{peak[0]} database connections, at most {allowed} expected")
        f.check(peak[0] >= INSTANCES, f"only {peak[0]} database connections seen")
        for i, s in enumerate(services):
            f.check(s.process.poll() is None, f"instance {i} ended: {s.stderr()[-500:]}")
        print(f"instances: {expected} increments over {INSTANCES} instances {used}, "
              f"peak {peak[0]} database connections of {allowed} allowed")
    finally:
        if lb is not None:
            lb.stop()
        for s in services:
            s.stop()
        db.drop()
    f.finish("instances: passed")


if __name__ == "__main__":
    main()
