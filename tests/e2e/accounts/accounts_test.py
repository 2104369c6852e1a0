"""Accounts and their limits against the real binary on one database: failed-login allowances
taken before the password work and shared by every instance, the bound on one address's
password work, a flood of new names that leaves the limit in force, database failures that do
not count, the registration race, and password change and account deletion refusing old tokens
on every instance.

Usage: /usr/bin/python3 accounts_test.py limits|accounts
(QUORREL_API_BINARY, QUORREL_TEST_DATABASE_URL)
"""

import concurrent.futures
import json
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support", "py"))
import quorrel_service as qs  # noqa: E402

TOO_MANY = {"error": "Too many login attempts"}
# The allowances below come back over an hour: nothing returns while a test runs, however slowly
# its hashes go.
INVALID = {"error": "Invalid credentials"}


def login(client, name, password):
    return client.request("POST", "/api/v1/auth/login", {"username": name, "password": password})


def register(client, name, password="right-password", email=None):
    return client.request("POST", "/api/v1/auth/register",
                          {"username": name, "email": email or f"{name}@example.com",
                           "password": password})


def at_once(count, call):
    """Runs call(i) for i in range(count) on as many threads, released together."""
    with concurrent.futures.ThreadPoolExecutor(count) as pool:
        return list(pool.map(call, range(count)))


def statuses(responses):
    out = {}
    for r in responses:
        out[r.status] = out.get(r.status, 0) + 1
    return out


def check_limited(f, response, label):
    f.check(response.status == 429 and response.json() == TOO_MANY,
            f"{label}: expected 429 {TOO_MANY}, got {response.status} {response.body!r}")
    wait = response.header("Retry-After")
    f.check(wait is not None and wait.isdigit() and int(wait) >= 1,
            f"{label}: Retry-After {wait!r}")


def concurrent_attempts_take_the_allowance_first(f, db):
    """30 wrong passwords for one name at once, with an allowance of 10: ten are checked."""
    service = qs.Service(db.url, {"LOGIN_FAILURES_PER_NAME": "10", "LOGIN_FAILURES_PER_ADDRESS": "0",
                                  "LOGIN_FAILURE_WINDOW_SECONDS": "3600",
                                  "PASSWORD_WORK_PER_ADDRESS": "64"})
    try:
        f.check(register(service.client(), "carol").status == 201, "register carol")
        answers = at_once(30, lambda i: login(service.client(), "carol", f"wrong-{i}"))
        seen = statuses(answers)
        f.check(seen == {401: 10, 429: 20}, f"30 at once with an allowance of 10: {seen}")
        for r in answers:
            if r.status == 429:
                check_limited(f, r, "concurrent attempt past the allowance")
                break
        # The right password is refused too while the allowance is spent.
        check_limited(f, login(service.client(), "carol", "right-password"), "carol after 10")
    finally:
        service.stop()


def password_work_of_one_address_is_bounded(f, db):
    """Beyond PASSWORD_WORK_PER_ADDRESS checks waiting or running, logins and registrations from
    that address are refused at once, and the refused logins do not count."""
    service = qs.Service(db.url, {"LOGIN_FAILURES_PER_NAME": "3", "LOGIN_FAILURES_PER_ADDRESS": "0",
                                  "LOGIN_FAILURE_WINDOW_SECONDS": "3600",
                                  "PASSWORD_WORK_PER_ADDRESS": "2"})
    try:
        def attempt(i):
            if i % 4 == 3:
                return register(service.client(), f"newcomer{i}")
            return login(service.client(), "dora", "x")

        answers = at_once(16, attempt)
        seen = statuses(answers)
        f.check(seen.get(429, 0) >= 8, f"16 at once with room for 2: {seen}")
        f.check(seen.get(429, 0) + seen.get(401, 0) + seen.get(201, 0) == 16,
                f"only 401, 201 and 429 expected: {seen}")
        refused = [r for r in answers if r.status == 429]
        for r in refused:
            check_limited(f, r, "beyond the password work of the address")
            f.check(r.header("Retry-After") == "1", f"Retry-After {r.header('Retry-After')!r}")
        # Attempts refused for the work bound were given back: dora has what the checked ones
        # left her of her 3.
        checked = sum(1 for i, r in enumerate(answers) if i % 4 != 3 and r.status == 401)
        client = service.client()
        left = [login(client, "dora", "x").status for _ in range(max(0, 3 - checked) + 1)]
        f.check(left == [401] * max(0, 3 - checked) + [429],
                f"dora after {checked} checked attempts: {left}")
    finally:
        service.stop()


def pipelined_logins(port, names, batch=400):
    """Sends a login for each name, many per write on one connection; returns the statuses."""
    out = []
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.settimeout(120)
        for start in range(0, len(names), batch):
            chunk = names[start:start + batch]
            data = bytearray()
            for name in chunk:
                body = json.dumps({"username": name, "password": "x"}).encode()
                data += (f"POST /api/v1/auth/login HTTP/1.1\r\nHost: h\r\n"
                         f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n"
                         ).encode() + body
            s.sendall(data)
            buffer = b""
            got = []
            while len(got) < len(chunk):
                piece = s.recv(1 << 16)
                if not piece:
                    raise RuntimeError("connection closed during the flood")
                buffer += piece
                # Each answer: status line, headers, and a Content-Length body.
                while True:
                    head_end = buffer.find(b"\r\n\r\n")
                    if head_end < 0:
                        break
                    head = buffer[:head_end].decode("latin-1")
                    length = 0
                    for line in head.split("\r\n")[1:]:
                        name, _, value = line.partition(":")
                        if name.lower() == "content-length":
                            length = int(value)
                    if len(buffer) < head_end + 4 + length:
                        break
                    got.append(int(head.split(" ")[1]))
                    buffer = buffer[head_end + 4 + length:]
            out.extend(got)
    return out


def a_flood_of_new_names_leaves_the_limit_on(f, db):
    """200,000 failed logins with new names, then a fresh name is still held to its allowance.
    Each flooding connection sends its logins one after another, so a few holders keep the
    address's password work full meanwhile, as a real flood's many connections would: the flood
    is then refused by that bound before any statement, what slips past it is counted like any
    failure, and the table of allowances holds no row per flooded name."""
    service = qs.Service(db.url, {"LOGIN_FAILURES_PER_NAME": "10", "LOGIN_FAILURES_PER_ADDRESS": "0",
                                  "LOGIN_FAILURE_WINDOW_SECONDS": "3600",
                                  "PASSWORD_WORK_PER_ADDRESS": "2", "HTTP_THREADS": "4"})
    try:
        flooding = True
        held = {"answers": 0}

        def hold(k):
            client, i = service.client(), 0
            while flooding:
                login(client, f"holder-{k}-{i}", "x")
                i += 1
                held["answers"] += 1

        holders = [threading.Thread(target=hold, args=(k,)) for k in range(4)]
        for t in holders:
            t.start()
        flooders, per = 8, 25000
        started = time.monotonic()
        try:
            with concurrent.futures.ThreadPoolExecutor(flooders) as pool:
                results = list(pool.map(
                    lambda k: pipelined_logins(service.port,
                                               [f"flood-{k}-{i}" for i in range(per)]),
                    range(flooders)))
        finally:
            flooding = False
            for t in holders:
                t.join()
        answered = [code for part in results for code in part]
        seen = {}
        for code in answered:
            seen[code] = seen.get(code, 0) + 1
        print(f"flood: {len(answered)} answers in {time.monotonic() - started:.1f} s: {seen}"
              f" ({held['answers']} holder logins)")
        f.check(len(answered) == flooders * per, f"flood answers: {len(answered)}")
        f.check(set(seen) <= {401, 429}, f"flood statuses: {seen}")
        rows = int(qs.psql(db.url, "SELECT count(*) FROM login_allowances"))
        counted = seen.get(401, 0) + held["answers"]
        f.check(rows <= counted, f"{rows} rows of allowances kept after {counted} counted failures")

        client = service.client()
        fresh = [login(client, "fresh-after-flood", "x").status for _ in range(11)]
        f.check(fresh == [401] * 10 + [429], f"a fresh name after the flood: {fresh}")
    finally:
        service.stop()


def two_instances_share_one_allowance(f, db):
    settings = {"LOGIN_FAILURES_PER_NAME": "6", "LOGIN_FAILURES_PER_ADDRESS": "0",
                "LOGIN_FAILURE_WINDOW_SECONDS": "3600",
                "PASSWORD_WORK_PER_ADDRESS": "64"}
    one, two = qs.Service(db.url, settings), qs.Service(db.url, settings)
    try:
        clients = [one.client(), two.client()]
        answers = [login(clients[i % 2], "erin", "x").status for i in range(6)]
        f.check(answers == [401] * 6, f"six failures across two instances: {answers}")
        for i, c in enumerate(clients):
            check_limited(f, login(c, "erin", "x"), f"instance {i} after six failures in all")
        # At once from both: twelve attempts, six allowed in all.
        answers = at_once(12, lambda i: login((one if i % 2 == 0 else two).client(), "frank", "x"))
        seen = statuses(answers)
        f.check(seen == {401: 6, 429: 6}, f"twelve at once across two instances: {seen}")
    finally:
        one.stop()
        two.stop()


def database_failures_do_not_count(f, db):
    """Logins that fail because the account cannot be read (its table locked past the statement
    timeout) answer 401 but leave the allowance as it was."""
    service = qs.Service(db.url, {"LOGIN_FAILURES_PER_NAME": "3", "LOGIN_FAILURES_PER_ADDRESS": "0",
                                  "LOGIN_FAILURE_WINDOW_SECONDS": "3600",
                                  "DB_STATEMENT_TIMEOUT_SECONDS": "1"})
    lock = None
    try:
        client = service.client()
        f.check(register(client, "gina").status == 201, "register gina")
        lock = subprocess.Popen(
            ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db.url, "-c",
             "BEGIN; LOCK TABLE users IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(8); COMMIT"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            held = qs.psql(db.url, "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid ="
                                   " l.relation WHERE c.relname = 'users' AND l.mode ="
                                   " 'AccessExclusiveLock' AND l.granted")
            if held == "1":
                break
            time.sleep(0.05)
        during = [login(client, "gina", "wrong") for _ in range(4)]
        f.check([r.status for r in during] == [401] * 4,
                f"logins while the account cannot be read: {[r.status for r in during]}")
        f.check(all(r.json() == INVALID for r in during), "answered as invalid credentials")
        lock.wait(30)
        lock = None
        after = [login(client, "gina", "wrong").status for _ in range(4)]
        f.check(after == [401, 401, 401, 429], f"after the failures that did not count: {after}")
    finally:
        if lock is not None:
            lock.kill()
        service.stop()


def registration_race(f, db):
    """Registrations of one name (or one e-mail) at once: one 201, the rest 409, no 500."""
    service = qs.Service(db.url, {"PASSWORD_WORK_PER_ADDRESS": "64"})
    try:
        def attempt(i):
            if i < 12:
                return register(service.client(), "racer", email=f"racer{i}@example.com")
            return register(service.client(), f"mailer{i}", email="shared@example.com")

        answers = at_once(24, attempt)
        by_name = statuses(answers[:12])
        by_mail = statuses(answers[12:])
        f.check(by_name == {201: 1, 409: 11}, f"one name twelve times at once: {by_name}")
        f.check(by_mail == {201: 1, 409: 11}, f"one e-mail twelve times at once: {by_mail}")
        for r in answers:
            if r.status == 409:
                f.check(r.json() == {"error": "Username or email already exists"},
                        f"409 body: {r.body!r}")
        # A 500 logs its cause once, on the request's own entry.
        too_long = register(service.client(), "longpass", password="p" * 73)
        f.check(too_long.status == 500 and too_long.json() == {"error": "Failed to create user"},
                f"73-byte password: {too_long.status} {too_long.body!r}")
        time.sleep(0.3)
        failed = [e for e in service.log_entries() if e.get("status") == 500]
        f.check(len(failed) == 1 and failed[0].get("error") == "password length exceeds 72 bytes"
                and failed[0].get("level") == "error",
                f"the 500's entry: {failed}")
        causes = sum(line.count("password length exceeds 72 bytes")
                     for line in service.stdout().splitlines())
        f.check(causes == 1, f"the cause appears {causes} times on standard output")
    finally:
        service.stop()


def me(client, token):
    return client.request("GET", "/api/v1/auth/me", token=token)


def password_change_and_deletion_refuse_old_tokens(f, db):
    settings = {"JWT_SECRET": "shared-secret", "PASSWORD_WORK_PER_ADDRESS": "64"}
    one, two = qs.Service(db.url, settings), qs.Service(db.url, settings)
    try:
        a, b = one.client(), two.client()
        made = register(a, "hana", password="first-password")
        f.check(made.status == 201, f"register hana: {made.status}")
        first = made.json()["token"]
        again = login(b, "hana", "first-password")
        f.check(again.status == 200, f"login hana: {again.status}")
        second = again.json()["token"]
        for c in (a, b):
            f.check(me(c, first).status == 200 and me(c, second).status == 200,
                    "tokens work before the change (and are now known to both)")

        path = "/api/v1/auth/me/password"
        cases = [
            ({"current_password": "wrong-password", "new_password": "second-password"}, 401,
             INVALID),
            ({"current_password": "first-password", "new_password": "short"}, 400, None),
            ({"current_password": "first-password"}, 400, None),
            ({"new_password": "second-password"}, 400, None),
        ]
        for body, status, answer in cases:
            r = a.request("PUT", path, body, token=first)
            f.check(r.status == status and (answer is None or r.json() == answer),
                    f"PUT {path} {body}: {r.status} {r.body!r}")
        f.check(a.request("PUT", path, {"current_password": "first-password",
                                        "new_password": "second-password"}).status == 401,
                "password change without a token")

        changed = a.request("PUT", path, {"current_password": "first-password",
                                          "new_password": "second-password"}, token=first)
        changed_at = time.monotonic()
        f.check(changed.status == 200, f"change: {changed.status} {changed.body!r}")
        body = changed.json() if changed.status == 200 else {}
        f.check(set(body) == {"token", "user"} and body.get("user", {}).get("username") == "hana"
                and "password" not in body.get("user", {}),
                f"change answers as login does: {body}")
        fresh = body.get("token", "")
        for c in (a, b):
            f.check(me(c, fresh).status == 200, "the fresh token works on both instances")
        time.sleep(max(0.0, changed_at + 5 - time.monotonic()))
        for i, c in enumerate((a, b)):
            for token in (first, second):
                r = me(c, token)
                f.check(r.status == 401 and r.json() == {"error": "Invalid token"},
                        f"instance {i}: an old token 5 s after the change: {r.status} {r.body!r}")
                r = c.request("GET", "/api/v1/counters", token=token)
                f.check(r.status == 401, f"instance {i}: old token on the counters: {r.status}")
            f.check(me(c, fresh).status == 200, f"instance {i}: the fresh token still works")
        f.check(login(b, "hana", "first-password").status == 401, "the old password is refused")
        third = login(b, "hana", "second-password")
        f.check(third.status == 200, f"the new password: {third.status}")
        third = third.json().get("token", "") if third.status == 200 else ""
        f.check(me(a, third).status == 200, "a login after the change gives a working token")

        # Deletion: the counters and entries go with the account, and its tokens stop working.
        counter = a.request("POST", "/api/v1/counters", {"name": "tea"}, token=fresh)
        cid = counter.json()["id"]
        a.request("POST", f"/api/v1/counters/{cid}/increment", {"value": 3}, token=fresh)
        uid = made.json()["user"]["id"]
        r = a.request("DELETE", "/api/v1/auth/me", {"password": "first-password"}, token=fresh)
        f.check(r.status == 401 and r.json() == INVALID, f"delete, wrong password: {r.status}")
        r = a.request("DELETE", "/api/v1/auth/me", {}, token=fresh)
        f.check(r.status == 400, f"delete without a password: {r.status}")
        r = a.request("DELETE", "/api/v1/auth/me", {"password": "second-password"}, token=fresh)
        deleted_at = time.monotonic()
        f.check(r.status == 200 and r.json() == {"message": "Account deleted"},
                f"delete: {r.status} {r.body!r}")
        left = qs.psql(db.url, f"SELECT (SELECT count(*) FROM users WHERE id = {uid}) || ',' ||"
                               f" (SELECT count(*) FROM counters WHERE user_id = {uid}) || ',' ||"
                               f" (SELECT count(*) FROM counter_entries WHERE counter_id = {cid})")
        f.check(left == "0,0,0", f"user, counters, entries left: {left}")
        time.sleep(max(0.0, deleted_at + 5 - time.monotonic()))
        for i, c in enumerate((a, b)):
            for token in (fresh, third):
                r = me(c, token)
                f.check(r.status == 401 and r.json() == {"error": "Invalid token"},
                        f"instance {i}: a deleted user's token: {r.status} {r.body!r}")
        f.check(login(a, "hana", "second-password").status == 401, "login of a deleted user")
        f.check(register(a, "hana").status == 201, "the name can be taken again")
    finally:
        one.stop()
        two.stop()


GROUPS = {
    "limits": [concurrent_attempts_take_the_allowance_first,
               password_work_of_one_address_is_bounded,
               two_instances_share_one_allowance,
               database_failures_do_not_count,
               a_flood_of_new_names_leaves_the_limit_on],
    "accounts": [registration_race, password_change_and_deletion_refuse_old_tokens],
}


def main():
    group = sys.argv[1] if len(sys.argv) > 1 else ""
    if group not in GROUPS:
        raise SystemExit(f"usage: accounts_test.py {'|'.join(GROUPS)}")
    f = qs.Failures()
    for case in GROUPS[group]:
        db = qs.FreshDatabase()
        started = time.monotonic()
        try:
            case(f, db)
        finally:
            db.drop()
        print(f"{case.__name__}: {time.monotonic() - started:.1f} s")
    f.finish(f"accounts ({group}): all checks passed")


if __name__ == "__main__":
    main()
