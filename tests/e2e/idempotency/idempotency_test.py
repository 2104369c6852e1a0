"""Retry-safe writes against the real service.

An error answer means nothing was stored: increments held up by a counter's rows locked from
psql and answered 500 at the statement deadline, or cut by a stop, are never stored once the
lock ends, while other users' increments are answered meanwhile. Idempotency-Key (on the
counter, increment and entry-writing routes): a repeat gets
the first answer again and writes nothing, another request under the key 422, concurrent ones
one write, another user's key is their own, two instances share the keys, a service killed
right after answering still replays after its restart, and malformed keys are refused.

Usage: /usr/bin/python3 idempotency_test.py (QUORREL_API_BINARY, QUORREL_TEST_DATABASE_URL)
"""

import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support", "py"))
import quorrel_service as qs  # noqa: E402

SECRET = "idempotency-test-secret"
KEY = "Idempotency-Key"


class Account:
    """A user made in the database directly (no password work), with a token signed for it."""

    def __init__(self, db, name):
        self.id = int(qs.psql(db.url, "INSERT INTO users (username, email, password) VALUES "
                                      f"('{name}', '{name}@example.com', 'x') RETURNING id"))
        now = int(time.time())
        self.token = qs.sign_token(SECRET, {"exp": now + 3600, "iat": now, "user_id": self.id,
                                            "username": name})


class RowLock:
    """Holds a counter's row locked from psql until released."""

    def __init__(self, url, counter_id):
        self.psql = subprocess.Popen(["psql", "-X", "-q", "-tA", "-d", url],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.psql.stdin.write(f"BEGIN; SELECT 1 FROM counters WHERE id = {counter_id} FOR UPDATE; "
                              "SELECT 'locked';\n")
        self.psql.stdin.flush()
        lines = [self.psql.stdout.readline().strip() for _ in range(2)]
        assert lines[-1] == "locked", lines

    def release(self):
        if self.psql.poll() is None:
            self.psql.stdin.write("COMMIT;\n\\q\n")
            self.psql.stdin.flush()
            self.psql.wait(30)


def values_of(db, counter_id):
    """The stored entries' values, sorted."""
    text = qs.psql(db.url, "SELECT coalesce(string_agg(value::text, ',' ORDER BY value), '') "
                           f"FROM counter_entries WHERE counter_id = {counter_id}")
    return [int(v) for v in text.split(",")] if text else []


def lock_waits(db):
    return int(qs.psql(db.admin, "SELECT count(*) FROM pg_stat_activity WHERE "
                                 f"datname = '{db.name}' AND wait_event_type = 'Lock'"))


def settle(db):
    """Until none of the service's statements is running any more."""
    for _ in range(300):
        busy = int(qs.psql(db.admin, "SELECT count(*) FROM pg_stat_activity WHERE "
                                     f"datname = '{db.name}' AND state = 'active' AND "
                                     "pid <> pg_backend_pid()"))
        if busy == 0:
            return
        time.sleep(0.05)


def new_counter(client, account, name):
    created = client.request("POST", "/api/v1/counters", {"name": name}, token=account.token)
    assert created.status == 201, (created.status, created.body)
    return created.json()["id"]


def increment(port, account, counter_id, value, key=None, out=None, index=None, at=None):
    headers = {KEY: key} if key is not None else None
    try:
        r = qs.Client(port).request("POST", f"/api/v1/counters/{counter_id}/increment",
                                    {"value": value}, token=account.token, headers=headers)
        answer = (r.status, r.body, r.header("Idempotent-Replayed"))
    except OSError:
        answer = (None, b"", None)  # cut: no answer at all
    if out is not None:
        out[index] = answer
        if at is not None:
            at[index] = time.monotonic()
    return answer


def concurrently(count, target):
    out, at = [None] * count, [None] * count
    threads = [threading.Thread(target=target, args=(i, out, at)) for i in range(count)]
    for t in threads:
        t.start()
    return threads, out, at


def check_stored_as_answered(f, db, counter_id, answers, what):
    """Request i sent the value i + 1: it is stored exactly once when answered 201, never
    otherwise."""
    stored = values_of(db, counter_id)
    for i, answer in enumerate(answers):
        count = stored.count(i + 1)
        if answer[0] == 201:
            f.check(count == 1, f"{what}: value {i + 1} answered 201 is stored {count} times")
        else:
            f.check(count == 0, f"{what}: value {i + 1} answered {answer[0]} is stored {count} "
                                "times")


def locked_counter(f, db):
    """8 increments held up by a lock, answered 500 at the deadline; others served meanwhile."""
    service = qs.Service(db.url, environment={"JWT_SECRET": SECRET,
                                              "DB_STATEMENT_TIMEOUT_SECONDS": "3"})
    try:
        client = service.client()
        owner, other = Account(db, "owner"), Account(db, "other")
        counter_id = new_counter(client, owner, "locked")
        elsewhere = new_counter(client, other, "free")
        lock = RowLock(db.url, counter_id)
        try:
            # The last one carries a key: it is not kept with a 500 and may be sent again.
            threads, out, at = concurrently(8, lambda i, o, a: increment(
                service.port, owner, counter_id, i + 1, "locked-8" if i == 7 else None, o, i, a))
            for _ in range(200):
                if lock_waits(db) > 0:
                    break
                time.sleep(0.02)
            f.check(lock_waits(db) > 0, "no increment waited for the lock")
            # Another user's writes, with and without a key, while the lock is held.
            served = []
            for i in range(4):
                r = increment(service.port, other, elsewhere, i + 1, f"free-{i}" if i % 2 else None)
                served.append((r[0], time.monotonic()))
            for t in threads:
                t.join(60)
            first_locked_answer = min(a for a in at if a is not None)
            for status, when in served:
                f.check(status == 201, f"another user's increment answered {status}")
                f.check(when < first_locked_answer,
                        "another user's increment waited for the locked counter's requests")
            f.check(all(o[0] == 500 for o in out),
                    f"locked increments answered {[o[0] for o in out]}, expected 500s")
        finally:
            lock.release()
        settle(db)
        time.sleep(1.5)
        check_stored_as_answered(f, db, counter_id, out, "locked counter")
        f.check(values_of(db, elsewhere) == [1, 2, 3, 4],
                f"the other user's entries: {values_of(db, elsewhere)}")
        again = increment(service.port, owner, counter_id, 8, "locked-8")
        f.check(again[0] == 201 and again[2] is None,
                f"a key whose request failed was kept: {again}")
        f.check(values_of(db, counter_id).count(8) == 1, "the resent request was not stored once")
        log = service.stdout()
        f.check("57014" in log or "canceling statement" in log,
                "the 500s' log entries do not say why")
    finally:
        service.stop()


def stopped_while_locked(f, db):
    """Requests cut by a stop at SHUTDOWN_TIMEOUT_SECONDS are not stored after the exit."""
    service = qs.Service(db.url, environment={"JWT_SECRET": SECRET,
                                              "SHUTDOWN_TIMEOUT_SECONDS": "1"})
    client = service.client()
    owner = Account(db, "stopped")
    counter_id = new_counter(client, owner, "cut")
    client.close()
    lock = RowLock(db.url, counter_id)
    try:
        threads, out, _ = concurrently(8, lambda i, o, a: increment(
            service.port, owner, counter_id, i + 1, f"cut-{i}" if i % 2 else None, o, i))
        for _ in range(200):
            if lock_waits(db) > 0:
                break
            time.sleep(0.02)
        service.signal()
        f.check(service.wait(30) == 0, "the stopped service did not exit with 0")
        for t in threads:
            t.join(30)
    finally:
        lock.release()
        service.stop()
    settle(db)
    time.sleep(1.5)
    f.check(all(o is not None and o[0] != 201 for o in out),
            f"cut requests answered {[o and o[0] for o in out]}")
    check_stored_as_answered(f, db, counter_id, out, "requests cut by a stop")


def keys(f, db):
    """Replays, conflicts, concurrency, other users, two instances, bad keys."""
    services = [qs.Service(db.url, environment={"JWT_SECRET": SECRET}) for _ in range(2)]
    try:
        one, two = services[0].client(), services[1].client()
        ada, bob = Account(db, "ada"), Account(db, "bob")
        counter_id = new_counter(one, ada, "taps")
        path = f"/api/v1/counters/{counter_id}/increment"

        # Replay: the same answer, marked, and one write; through the other instance too.
        first = one.request("POST", path, {"value": 5}, token=ada.token, headers={KEY: "tap-1"})
        f.check(first.status == 201 and first.header("Idempotent-Replayed") is None,
                f"first keyed increment: {first.status} {first.headers}")
        for client, where in ((one, "same instance"), (two, "other instance")):
            again = client.request("POST", path, {"value": 5}, token=ada.token,
                                   headers={KEY: "tap-1"})
            f.check(again.status == 201 and again.body == first.body and
                    again.header("Idempotent-Replayed") == "true",
                    f"replay on the {where}: {again.status} {again.body!r} {again.headers}")
        f.check(values_of(db, counter_id) == [5], f"after replays: {values_of(db, counter_id)}")

        # The key with another request: another body, another path.
        other_counter = new_counter(one, ada, "other")
        for what, target, body in (("body", path, {"value": 6}),
                                   ("path", f"/api/v1/counters/{other_counter}/increment",
                                    {"value": 5})):
            r = one.request("POST", target, body, token=ada.token, headers={KEY: "tap-1"})
            f.check(r.status == 422 and r.json() == {
                "error": "Idempotency-Key was used with a different request"},
                    f"key reused with another {what}: {r.status} {r.body!r}")
        f.check(values_of(db, counter_id) == [5] and values_of(db, other_counter) == [],
                "a refused request wrote something")

        # Another user's key of the same text is theirs alone.
        bob_counter = new_counter(one, bob, "bob")
        r = one.request("POST", f"/api/v1/counters/{bob_counter}/increment", {"value": 5},
                        token=bob.token, headers={KEY: "tap-1"})
        f.check(r.status == 201 and r.header("Idempotent-Replayed") is None,
                f"another user's key collided: {r.status} {r.headers}")
        r = one.request("POST", path, {"value": 5}, token=bob.token, headers={KEY: "tap-2"})
        f.check(r.status == 404, f"another user's counter through a key: {r.status}")

        # Creating a counter: the replay names the same counter, and there is one.
        made = [one.request("POST", "/api/v1/counters", {"name": "once"}, token=ada.token,
                            headers={KEY: "make-once"}) for _ in range(2)]
        f.check(made[0].status == 201 and made[1].status == 201 and
                made[0].body == made[1].body and made[1].header("Idempotent-Replayed") == "true",
                f"create replay: {[(m.status, m.body) for m in made]}")
        f.check(qs.psql(db.url, "SELECT count(*) FROM counters WHERE name = 'once'") == "1",
                "a replayed create made a second counter")

        # The entry-writing routes: a repeat writes nothing either.
        history = new_counter(one, ada, "history")
        for i, (target, body) in enumerate((
                (f"/api/v1/counters/{history}/entries", {"value": 3, "date": "2020-02-02"}),
                (f"/api/v1/counters/{history}/entries/import",
                 {"entries": [{"value": 4, "date": "2020-02-03"}, {"value": 5}]}))):
            sent = [one.request("POST", target, body, token=ada.token, headers={KEY: f"h-{i}"})
                    for _ in range(2)]
            f.check(sent[0].status == 201 and sent[1].status == 201 and
                    sent[1].body == sent[0].body and
                    sent[1].header("Idempotent-Replayed") == "true",
                    f"replay of {target}: {[(r.status, r.body) for r in sent]}")
        f.check(values_of(db, history) == [3, 4, 5], f"entry routes stored {values_of(db, history)}")

        # A 4xx answer is kept too: the replay says the same.
        bad = [one.request("POST", path, {"value": 0}, token=ada.token, headers={KEY: "zero"})
               for _ in range(2)]
        f.check(bad[0].status == 400 and bad[1].status == 400 and bad[0].body == bad[1].body and
                bad[1].header("Idempotent-Replayed") == "true",
                f"a 400 under a key: {[(b.status, b.body, b.headers) for b in bad]}")

        # 8 at once with one key, through both instances: one write, the rest replays or 409.
        burst = new_counter(one, ada, "burst")
        threads, out, _ = concurrently(8, lambda i, o, a: increment(
            services[i % 2].port, ada, burst, 1, "burst", o, i))
        for t in threads:
            t.join(60)
        firsts = [o for o in out if o[0] == 201 and o[2] is None]
        f.check(len(firsts) == 1, f"concurrent keyed increments did the work {len(firsts)} times")
        for status, body, replayed in out:
            if status == 201:
                f.check(not firsts or body == firsts[0][1], "a replay differs from the first")
            else:
                f.check(status == 409 and b"A request with this Idempotency-Key is in progress"
                        in body, f"concurrent keyed increment: {status} {body!r}")
        f.check(values_of(db, burst) == [1], f"concurrent keyed increments stored "
                                             f"{values_of(db, burst)}")

        # Malformed keys: refused, nothing written; the longest valid key works. Control
        # characters other than a tab are not allowed in any header: the HTTP layer refuses
        # those requests before they reach a route.
        for what, key, route in (("empty", "", True), ("256 characters", "k" * 256, True),
                                 ("a space", "a b", True), ("a tab", "a\tb", True),
                                 ("non-ASCII", "caf\u00e9", True),
                                 ("a control character", "a\x01b", False),
                                 ("DEL", "a\x7fb", False)):
            r = one.request("POST", path, {"value": 9}, token=ada.token,
                            headers={KEY: key.encode("latin-1")})
            expected = b'{"error":"Invalid Idempotency-Key"}' if route else b"400 Bad Request"
            f.check(r.status == 400 and r.body == expected,
                    f"a key with {what}: {r.status} {r.body!r}")
        r = one.request("POST", path, {"value": 7}, token=ada.token, headers={KEY: "~" * 255})
        f.check(r.status == 201, f"a 255-character key: {r.status} {r.body!r}")
        f.check(values_of(db, counter_id) == [5, 7], f"after bad keys: {values_of(db, counter_id)}")

        # Without the header nothing changes: two sends, two entries.
        for _ in range(2):
            one.request("POST", path, {"value": 1}, token=ada.token)
        f.check(values_of(db, counter_id) == [1, 1, 5, 7], "plain increments were not both stored")

        # Kept in the database with the work: expired keys count for nothing.
        qs.psql(db.url, "UPDATE idempotency_keys SET expires_at = now() - interval '1 second' "
                        "WHERE key = 'tap-1'")
        r = one.request("POST", path, {"value": 5}, token=ada.token, headers={KEY: "tap-1"})
        f.check(r.status == 201 and r.header("Idempotent-Replayed") is None,
                f"an expired key replayed: {r.status} {r.headers}")
    finally:
        for s in services:
            s.stop()


def killed_after_answering(f, db):
    """kill -9 right after the answer; after a restart the replay still returns it."""
    environment = {"JWT_SECRET": SECRET}
    service = qs.Service(db.url, environment=environment)
    account = Account(db, "killed")
    try:
        counter_id = new_counter(service.client(), account, "killed")
        first = increment(service.port, account, counter_id, 3, "before-kill")
        service.process.kill()
        service.process.wait()
    finally:
        service.stop()
    service = qs.Service(db.url, environment=environment)
    try:
        again = increment(service.port, account, counter_id, 3, "before-kill")
        f.check(first[0] == 201 and again[0] == 201 and again[1] == first[1] and
                again[2] == "true", f"replay after kill -9: {first} then {again}")
        f.check(values_of(db, counter_id) == [3], f"after the restart: {values_of(db, counter_id)}")
    finally:
        service.stop()


def main():
    qs.run_checks("idempotency: all checks passed", keys, killed_after_answering, locked_counter,
                  stopped_while_locked)


if __name__ == "__main__":
    main()
