"""The service through PgBouncer in transaction mode (Debian 12's 1.18, which does not carry
prepared statements across server connections), with DB_PREPARED_STATEMENTS=false: it starts,
registers, logs in, creates, and takes increments (half of them with an Idempotency-Key, each
a transaction) from 16 clients at once with every answer right, the totals exact, and no prepared-statement error anywhere. The service's connections
are more than PgBouncer's server connections, so statements of one client connection do run on
several server connections.

Usage: /usr/bin/python3 pooler_test.py (QUORREL_API_BINARY, QUORREL_TEST_DATABASE_URL).
Exits 77 (skipped) when pgbouncer is not installed.
"""

import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support", "py"))
import pgbouncer  # noqa: E402
import quorrel_service as qs  # noqa: E402

CLIENTS = 16
INCREMENTS_PER_CLIENT = 60
POOL_SIZE = 3


def main():
    if pgbouncer.binary() is None:
        print("pooler: pgbouncer is not installed (scripts/setup --test installs it); skipped")
        sys.exit(77)
    f = qs.Failures()
    db = qs.FreshDatabase()
    bouncer, service = None, None
    try:
        bouncer = pgbouncer.PgBouncer(db.admin, mode="transaction", pool_size=POOL_SIZE)
        service = qs.Service(bouncer.url(db.name),
                             environment={"DB_PREPARED_STATEMENTS": "false", "HTTP_THREADS": "2",
                                          "DB_CONNECTIONS_PER_THREAD": "4"})
        api = service.client()
        registered = api.request("POST", "/api/v1/auth/register",
                                 {"username": "pooled", "email": "pooled@example.com",
                                  "password": "pooled-secret"})
        f.check(registered.status == 201, f"register: {registered.status} {registered.body[:200]}")
        logged = api.request("POST", "/api/v1/auth/login",
                             {"username": "pooled", "password": "pooled-secret"})
        f.check(logged.status == 200, f"login: {logged.status} {logged.body[:200]}")
        token = logged.json()["token"]

        statuses, errors, counters, first_counter = {}, [], [], []
        lock = threading.Lock()

        def client(number):
            own = service.client()
            try:
                made = own.request("POST", "/api/v1/counters", {"name": f"pooled {number}"},
                                   token=token)
                if made.status != 201:
                    with lock:
                        errors.append(f"create {number}: {made.status} {made.body[:200]}")
                    return
                counter_id = made.json()["id"]
                with lock:
                    counters.append(counter_id)
                    if number == 0:
                        first_counter.append(counter_id)
                for i in range(INCREMENTS_PER_CLIENT):
                    # Every other one with a key: a transaction of several round trips, which
                    # the pooler keeps on one server connection until its end.
                    keyed = {"Idempotency-Key": f"pooled-{number}-{i}"} if i % 2 else None
                    reply = own.request("POST", f"/api/v1/counters/{counter_id}/increment",
                                        {"value": 1 + i % 3}, token=token, headers=keyed)
                    read = own.request("GET", f"/api/v1/counters/{counter_id}", token=token)
                    with lock:
                        for r in (reply, read):
                            statuses[r.status] = statuses.get(r.status, 0) + 1
                        if reply.status != 201:
                            errors.append(f"increment: {reply.status} {reply.body[:200]}")
                        elif read.status != 200:
                            errors.append(f"read: {read.status} {read.body[:200]}")
            except Exception as e:  # reported below with the rest
                with lock:
                    errors.append(repr(e))
            finally:
                own.close()

        threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        f.check(not errors, f"{len(errors)} failures, first: {errors[:3]}")
        f.check(statuses == {201: CLIENTS * INCREMENTS_PER_CLIENT,
                             200: CLIENTS * INCREMENTS_PER_CLIENT},
                f"statuses: {statuses}")
        per_counter = sum(1 + i % 3 for i in range(INCREMENTS_PER_CLIENT))
        listed = api.request("GET", "/api/v1/counters", token=token)
        f.check(listed.status == 200, f"list: {listed.status}")
        totals = sorted(c["total_value"] for c in (listed.json() or []))
        f.check(totals == [per_counter] * CLIENTS,
                f"counter totals {totals}, expected {CLIENTS} x {per_counter}")
        kept = int(qs.psql(db.url, "SELECT count(*) FROM idempotency_keys"))
        f.check(kept == CLIENTS * (INCREMENTS_PER_CLIENT // 2),
                f"{kept} keys kept, expected {CLIENTS * (INCREMENTS_PER_CLIENT // 2)}")
        # Client 0's second increment (value 2) sent again with its key: answered as kept.
        for counter_id in first_counter:
            again = api.request("POST", f"/api/v1/counters/{counter_id}/increment", {"value": 2},
                                token=token, headers={"Idempotency-Key": "pooled-0-1"})
            f.check(again.status == 201 and again.header("Idempotent-Replayed") == "true",
                    f"replay: {again.status} {again.body[:200]}")
        stored = int(qs.psql(db.url, "SELECT count(*) FROM counter_entries"))
        f.check(stored == CLIENTS * INCREMENTS_PER_CLIENT,
                f"{stored} entries stored, expected {CLIENTS * INCREMENTS_PER_CLIENT}")

        # Through the pooler: more client connections than server connections.
        servers = int(qs.psql(db.admin, "SELECT count(*) FROM pg_stat_activity "
                                        f"WHERE datname = '{db.name}' AND pid <> pg_backend_pid()"))
        f.check(servers <= POOL_SIZE, f"{servers} server connections, pool of {POOL_SIZE}")
        for where, text in (("pgbouncer's log", bouncer.log()), ("the service's log",
                                                                 service.stdout())):
            f.check("prepared statement" not in text,
                    f"{where} names a prepared statement: "
                    f"{[l for l in text.splitlines() if 'prepared statement' in l][:2]}")
        f.check(service.process.poll() is None, f"the service ended: {service.stderr()[-500:]}")
        print(f"pooler: {pgbouncer.version()} in transaction mode, {CLIENTS} clients x "
              f"{INCREMENTS_PER_CLIENT} increments and reads, {servers} server connections")
    finally:
        if service is not None:
            service.stop()
        if bouncer is not None:
            bouncer.stop()
        db.drop()
    f.finish("pooler: passed")


if __name__ == "__main__":
    main()
