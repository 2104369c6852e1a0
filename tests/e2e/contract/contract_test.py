"""Drives every route of the real service and checks each answer against docs/openapi.yaml:
the status must be documented for the operation, the content type must match, a JSON body must
validate against the documented schema, an error text must be one the document lists, and
required headers must be present. Request bodies are checked the other way round: every body the
service accepted must satisfy the documented request schema, and every body it refused with a
rule failure must not. At the end, every operation and every documented status must have been
seen, so the document cannot describe more than the service does either.

Usage: /usr/bin/python3 contract_test.py DOCUMENT (QUORREL_API_BINARY, QUORREL_TEST_DATABASE_URL)
"""

import concurrent.futures
import os
import re
import subprocess
import sys
import threading
import time

import jsonschema
import yaml

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support", "py"))
import quorrel_service as qs  # noqa: E402

# Statuses the document promises but a healthy service cannot be driven to from outside.
NOT_DRIVEN = {
    ("/api/v1/auth/login", "post", "500"): "issuing a token for a known user does not fail",
}

FRONT_PAGE = "<!doctype html><title>front end</title><div id=app></div>\n"
STATIC_JS = "console.log('static');\n"


class Contract:
    def __init__(self, path):
        with open(path) as f:
            self.doc = yaml.safe_load(f)
        self.failures = qs.Failures()
        self.resolver = jsonschema.RefResolver(base_uri="", referrer=self.doc)
        for name, schema in self.doc["components"]["schemas"].items():
            try:
                jsonschema.Draft202012Validator.check_schema(schema)
            except jsonschema.SchemaError as e:
                self.failures.check(False, f"schema {name} is not valid JSON Schema: {e.message}")
        self.routes = []
        for template, item in self.doc["paths"].items():
            pattern = re.sub(r"\\\{filepath\\\}", "(?:.*)", re.escape(template))
            pattern = re.sub(r"\\\{[a-zA-Z]+\\\}", "[^/]+", pattern)
            self.routes.append((re.compile("^" + pattern + "$"), template, item))
        self.seen = set()  # (template, method, status)
        self.seen_extensions = set()

    def deref(self, node):
        while isinstance(node, dict) and "$ref" in node:
            _, node = self.resolver.resolve(node["$ref"])
        return node

    def operation(self, method, path):
        for pattern, template, item in self.routes:
            if pattern.match(path) and method.lower() in item:
                return template, item[method.lower()]
        return None, None

    def validate(self, schema, instance, what, format_checker=None):
        validator = jsonschema.Draft202012Validator(schema, resolver=self.resolver,
                                                    format_checker=format_checker)
        errors = sorted(validator.iter_errors(instance), key=lambda e: list(e.path))
        for e in errors:
            self.failures.check(False, f"{what}: {e.message} at {list(e.absolute_path)}")
        return not errors

    def check_response(self, what, documented, reply, method):
        documented = self.deref(documented)
        content = documented.get("content")
        ctype = reply.header("content-type") or ""
        media = ctype.split(";")[0].strip()
        for name, header in documented.get("headers", {}).items():
            header = self.deref(header)
            value = reply.header(name)
            if header.get("required") and not self.failures.check(
                    value is not None, f"{what}: header {name} missing"):
                continue
            if value is not None and "schema" in header:
                self.validate(header["schema"], value, f"{what}: header {name}")
        if method == "HEAD":
            self.failures.check(reply.body == b"", f"{what}: HEAD answer has a body")
            return
        if not content:
            self.failures.check(reply.body == b"", f"{what}: undocumented body {reply.body[:80]!r}")
            return
        key = media if media in content else "*/*" if "*/*" in content else None
        if not self.failures.check(key is not None, f"{what}: content type {ctype!r} not in "
                                                    f"{sorted(content)}"):
            return
        body_spec = content[key]
        if key == "application/json":
            self.failures.check(ctype == "application/json; charset=utf-8",
                                f"{what}: content type {ctype!r}")
            try:
                body = reply.json()
            except ValueError:
                self.failures.check(False, f"{what}: body is not JSON: {reply.body[:80]!r}")
                return
        else:
            body = reply.body.decode(errors="replace")
        if "schema" in body_spec:
            self.validate(body_spec["schema"], body, what)
        texts = body_spec.get("x-error-texts")
        if texts is not None and isinstance(body, dict):
            self.failures.check(body.get("error") in texts,
                                f"{what}: error text {body.get('error')!r} not in {texts}")

    def check_request(self, what, operation, sent, reply):
        """A JSON body the service bound must satisfy the request schema; one refused for a
        rule must not."""
        request = operation.get("requestBody")
        if request is None or sent is None or not isinstance(sent, (dict, list, int)):
            return
        schema = self.deref(request)["content"]["application/json"]["schema"]
        validator = jsonschema.Draft202012Validator(
            schema, resolver=self.resolver,
            format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
        valid = validator.is_valid(sent)
        error = reply.json().get("error", "") if reply.status == 400 else ""
        # None of these is a matter of the body's shape: the ids are in the path, the key is a
        # header, whether a zone exists is the database's to say, and the bounds of a day move
        # with the caller's today.
        if reply.status == 400 and (error in ("Invalid counter ID", "Invalid entry ID",
                                              "Invalid Idempotency-Key",
                                              "Unknown time zone",
                                              "date must not be after today")
                                    or error.endswith("date must not be after today")):
            return
        if reply.status == 400:
            self.failures.check(not valid, f"{what}: refused body {sent!r} satisfies the schema")
        elif reply.status != 413:
            self.failures.check(valid, f"{what}: accepted body {sent!r} fails the schema")

    def exchange(self, client, method, path, body=None, token=None, headers=None, expect=None):
        """Sends one request, checks the answer against the document, returns it."""
        reply = client.request(method, path, body=body, token=token, headers=headers)
        what = f"{method} {path} -> {reply.status}"
        if expect is not None:
            self.failures.check(reply.status == expect, f"{what}: expected {expect}, body "
                                                        f"{reply.body[:120]!r}")
        template, operation = self.operation(method, path.split("?")[0])
        if operation is None:
            self.failures.check(False, f"{what}: no such operation in the document")
            return reply
        self.seen.add((template, method.lower(), str(reply.status)))
        documented = operation["responses"].get(str(reply.status))
        if not self.failures.check(documented is not None, f"{what}: status not documented"):
            return reply
        self.check_response(what, documented, reply, method)
        self.check_request(what, operation, body, reply)
        return reply

    def exchange_outside_routes(self, client, extension, method, path, headers=None, expect=None):
        """A request that no route answers, checked against one of the document's answers for
        such requests (x-unmatched-request and its siblings)."""
        reply = client.request(method, path, headers=headers)
        what = f"{method} {path} -> {reply.status} ({extension})"
        self.seen_extensions.add(extension)
        if expect is not None:
            self.failures.check(reply.status == expect, f"{what}: expected {expect}")
        documented = self.doc[extension]
        # One answer, or a table of answers by status.
        if "$ref" not in documented and "description" not in documented:
            documented = documented.get(str(reply.status))
            if not self.failures.check(documented is not None, f"{what}: status not documented"):
                return reply
        self.check_response(what, documented, reply, method)
        return reply

    def check_coverage(self):
        for template, item in self.doc["paths"].items():
            for method, operation in item.items():
                if method == "parameters":
                    continue
                for status in operation["responses"]:
                    key = (template, method, status)
                    if key not in self.seen and key not in NOT_DRIVEN:
                        self.failures.check(False, f"{method.upper()} {template} {status}: "
                                                   "documented but never seen")
        for key in self.doc:
            if key.startswith("x-"):
                self.failures.check(key in self.seen_extensions, f"{key}: never exercised")


def drive(c, service, db):
    api = service.client()
    secret = service.secret
    x = c.exchange

    x(api, "GET", "/health", expect=200)

    # Accounts.
    alice = x(api, "POST", "/api/v1/auth/register",
              {"username": "alice", "email": "alice@example.com", "password": "secret1"},
              expect=201).json()
    bob = x(api, "POST", "/api/v1/auth/register",
            {"username": "bob", "email": "bob@example.com", "password": "secret2"},
            expect=201).json()
    token, other = alice["token"], bob["token"]
    for body in [{"username": "alice", "email": "new@example.com", "password": "secret1"},
                 {"username": "alice2", "email": "alice@example.com", "password": "secret1"}]:
        x(api, "POST", "/api/v1/auth/register", body, expect=409)
    for body in ["", '{"username":', "x", "[]", {}, {"username": "ab", "email": "no-at-sign",
                                                    "password": "secret1"},
                 {"username": "carol", "email": "carol@example.com", "password": 123456},
                 {"username": "a" * 51, "email": "carol@example.com", "password": "12345"}]:
        x(api, "POST", "/api/v1/auth/register", body, expect=400)
    x(api, "POST", "/api/v1/auth/register",
      {"username": "dave", "email": "dave@example.com", "password": "p" * 73}, expect=500)
    x(api, "POST", "/api/v1/auth/register", "{" + " " * (1 << 20) + "}", expect=413)
    for zone in ["Mars/Olympus", "", 5, "PST", "x" * 65]:
        x(api, "POST", "/api/v1/auth/register",
          {"username": "zoe", "email": "zoe@example.com", "password": "secret4", "time_zone": zone},
          expect=400)
    zoe = x(api, "POST", "/api/v1/auth/register",
            {"username": "zoe", "email": "zoe@example.com", "password": "secret4",
             "time_zone": "Asia/Tokyo"}, expect=201).json()
    api.close()

    x(api, "POST", "/api/v1/auth/login", {"username": "alice", "password": "secret1"}, expect=200)
    x(api, "POST", "/api/v1/auth/login", {"username": "alice", "password": "wrong!"}, expect=401)
    x(api, "POST", "/api/v1/auth/login", {"username": "nobody", "password": "x"}, expect=401)
    x(api, "POST", "/api/v1/auth/login", {"password": "secret1"}, expect=400)
    x(api, "POST", "/api/v1/auth/login", "{" + " " * (1 << 20) + "}", expect=413)
    # Failed logins are limited per user name: past ten within the window, refused unlooked-at,
    # and so are the password checks of the account's own routes.
    limited = x(api, "POST", "/api/v1/auth/register",
                {"username": "limited", "email": "limited@example.com", "password": "secret9"},
                expect=201).json()["token"]
    for _ in range(10):
        x(api, "POST", "/api/v1/auth/login", {"username": "limited", "password": "x"}, expect=401)
    x(api, "POST", "/api/v1/auth/login", {"username": "limited", "password": "x"}, expect=429)
    x(api, "PUT", "/api/v1/auth/me/password",
      {"current_password": "secret9", "new_password": "secret10"}, token=limited, expect=429)
    x(api, "DELETE", "/api/v1/auth/me", {"password": "secret9"}, token=limited, expect=429)
    api.close()

    # One address's password work is bounded (PASSWORD_WORK_PER_ADDRESS is 1 here): of
    # registrations sent at once, those beyond it are refused.
    def register_at_once(i):
        return x(service.client(), "POST", "/api/v1/auth/register",
                 {"username": f"crowd{i}", "email": f"crowd{i}@example.com",
                  "password": "secret1"})
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        crowd = [r.status for r in pool.map(register_at_once, range(3))]
    c.failures.check(sorted(crowd)[0] == 201 and 429 in crowd, f"registrations at once: {crowd}")

    # Changing the password, then deleting the account.
    pat = x(api, "POST", "/api/v1/auth/register",
            {"username": "pat", "email": "pat@example.com", "password": "first-pw"},
            expect=201).json()["token"]
    change = "/api/v1/auth/me/password"
    x(api, "PUT", change, {"current_password": "first-pw", "new_password": "second-pw"},
      expect=401)
    for body in [{}, {"current_password": "first-pw"},
                 {"current_password": "first-pw", "new_password": "short"}, "[1]"]:
        x(api, "PUT", change, body, token=pat, expect=400)
    x(api, "PUT", change, {"current_password": "wrong-pw", "new_password": "second-pw"},
      token=pat, expect=401)
    x(api, "PUT", change, {"current_password": "first-pw", "new_password": "p" * 73},
      token=pat, expect=500)
    x(api, "PUT", change, "{" + " " * (1 << 20) + "}", token=pat, expect=413)
    api.close()
    pat = x(api, "PUT", change, {"current_password": "first-pw", "new_password": "second-pw"},
            token=pat, expect=200).json()["token"]
    x(api, "DELETE", "/api/v1/auth/me", {"password": "second-pw"}, expect=401)
    for body in [{}, {"password": ""}, "x"]:
        x(api, "DELETE", "/api/v1/auth/me", body, token=pat, expect=400)
    x(api, "DELETE", "/api/v1/auth/me", {"password": "first-pw"}, token=pat, expect=401)
    x(api, "DELETE", "/api/v1/auth/me", "{" + " " * (1 << 20) + "}", token=pat, expect=413)
    api.close()
    x(api, "DELETE", "/api/v1/auth/me", {"password": "second-pw"}, token=pat, expect=200)

    x(api, "GET", "/api/v1/auth/me", token=token, expect=200)
    ghost = qs.sign_token(secret, {"exp": int(time.time()) + 3600, "iat": int(time.time()),
                                   "user_id": 987654, "username": "ghost"})
    x(api, "GET", "/api/v1/auth/me", token=ghost, expect=401)

    # Settings.
    x(api, "GET", "/api/v1/auth/me/settings", token=token, expect=200)
    x(api, "GET", "/api/v1/auth/me/settings", token=zoe["token"], expect=200)
    x(api, "PUT", "/api/v1/auth/me/settings", {"time_zone": "Europe/Paris"}, token=token,
      expect=200)
    for body in [{"time_zone": "Mars/Olympus"}, {"time_zone": ""}, {"time_zone": 5}, {},
                 {"time_zone": None}, "[]", "", "{", {"time_zone": "Europe/Paris,M3"}]:
        x(api, "PUT", "/api/v1/auth/me/settings", body, token=token, expect=400)
    x(api, "PUT", "/api/v1/auth/me/settings", "{" + " " * (1 << 20) + "}", token=token,
      expect=413)
    x(api, "GET", "/api/v1/auth/me/settings", token=ghost, expect=401)
    x(api, "PUT", "/api/v1/auth/me/settings", {"time_zone": "UTC"}, token=ghost, expect=401)

    # Every guarded route refuses each kind of missing or bad credential.
    bad_claims = qs.sign_token(secret, {"exp": int(time.time()) + 3600, "user_id": "7",
                                        "username": "alice"})
    refusals = [{}, {"Authorization": ""}, {"Authorization": "Token " + token},
                {"Authorization": "Bearer  " + token}, {"Authorization": "Bearer not.a.token"},
                {"Authorization": "Bearer " + qs.sign_token("other-secret", {"user_id": 1})},
                {"Authorization": "Bearer " + bad_claims}]
    guarded = [("GET", "/api/v1/auth/me"), ("GET", "/api/v1/auth/me/settings"),
               ("PUT", "/api/v1/auth/me/settings"), ("GET", "/api/v1/counters"),
               ("POST", "/api/v1/counters"), ("GET", "/api/v1/counters/1"),
               ("PUT", "/api/v1/counters/1"), ("DELETE", "/api/v1/counters/1"),
               ("POST", "/api/v1/counters/1/increment"), ("GET", "/api/v1/counters/1/entries"),
               ("GET", "/api/v1/counters/1/stats"), ("DELETE", "/api/v1/counters/1/entries/1"),
               ("POST", "/api/v1/counters/1/entries"), ("PUT", "/api/v1/counters/1/entries/1"),
               ("POST", "/api/v1/counters/1/entries/import")]
    for method, path in guarded:
        for headers in refusals:
            x(api, method, path, headers=headers, expect=401)

    # Counters.
    x(api, "GET", "/api/v1/counters", token=token, expect=200)  # none yet: null
    cups = x(api, "POST", "/api/v1/counters", {"name": "Cups of tea", "description": "daily"},
             token=token, expect=201).json()
    empty = x(api, "POST", "/api/v1/counters", {"name": "Empty"}, token=token, expect=201).json()
    theirs = x(api, "POST", "/api/v1/counters", {"name": "Bob's"}, token=other,
               expect=201).json()
    for body in [{"name": ""}, {"description": "no name"}, {"name": "n" * 101},
                 {"name": "ok", "description": "d" * 501}, {"name": 5}, "[1]"]:
        x(api, "POST", "/api/v1/counters", body, token=token, expect=400)
    nobody = qs.sign_token(secret, {"exp": int(time.time()) + 3600, "user_id": 0,
                                    "username": "nobody"})
    x(api, "POST", "/api/v1/counters", {"name": "orphan"}, token=nobody, expect=401)
    x(api, "POST", "/api/v1/counters", "{" + " " * (1 << 20) + "}", token=token, expect=413)
    api.close()
    x(api, "GET", "/api/v1/counters", token=token, expect=200)
    x(api, "GET", "/api/v1/counters?search=TEA", token=token, expect=200)
    x(api, "GET", "/api/v1/counters?search=%20nothing%20", token=token, expect=200)
    x(api, "GET", "/api/v1/counters?search=a%00b", token=token, expect=400)

    cid, eid, tid = cups["id"], empty["id"], theirs["id"]
    beyond = "3000000000"
    for method, body, ok in [("GET", None, 200), ("PUT", {"name": "Tea", "description": "cups"},
                                                   200)]:
        x(api, method, f"/api/v1/counters/{cid}", body, token=token, expect=ok)
        x(api, method, f"/api/v1/counters/+{cid:03d}", body, token=token, expect=ok)
        for bad in ["abc", "1.5", "99999999999999999999"]:
            x(api, method, f"/api/v1/counters/{bad}", body, token=token, expect=400)
        for missing in ["-3", "0", str(tid)]:
            x(api, method, f"/api/v1/counters/{missing}", body, token=token, expect=404)
        x(api, method, f"/api/v1/counters/{beyond}", body, token=token, expect=500)
    x(api, "PUT", "/api/v1/counters/x", "not json", token=token, expect=400)
    for body in ["", {"name": ""}, {"name": "ok", "description": "d" * 501}]:
        x(api, "PUT", f"/api/v1/counters/{cid}", body, token=token, expect=400)
    x(api, "PUT", f"/api/v1/counters/{cid}", "{" + " " * (1 << 20) + "}", token=token, expect=413)
    api.close()

    # Activity.
    for value in [5, -2, 3]:
        x(api, "POST", f"/api/v1/counters/{cid}/increment", {"value": value}, token=token,
          expect=201)
    for body in [{"value": 0}, {}, {"value": "5"}, {"value": 1.5}, "", "[]"]:
        x(api, "POST", f"/api/v1/counters/{cid}/increment", body, token=token, expect=400)
    x(api, "POST", "/api/v1/counters/abc/increment", {"value": 1}, token=token, expect=400)
    x(api, "POST", f"/api/v1/counters/{tid}/increment", {"value": 1}, token=token, expect=404)
    x(api, "POST", f"/api/v1/counters/{cid}/increment", {"value": 2 ** 31}, token=token,
      expect=500)
    x(api, "POST", f"/api/v1/counters/{beyond}/increment", {"value": 1}, token=token, expect=500)
    x(api, "POST", f"/api/v1/counters/{cid}/increment", "{" + " " * (1 << 20) + "}", token=token,
      expect=413)
    api.close()
    x(api, "GET", f"/api/v1/counters/{cid}", token=token, expect=200)
    x(api, "GET", "/api/v1/counters", token=token, expect=200)

    # Retry-safe writes: each keyed write twice (the work, then its replay), the key with
    # another request, malformed keys, and a repeat while the first is held up by a lock.
    keyed_writes = [("/api/v1/counters", {"name": "Keyed"}, {"name": "Other"}),
                    (f"/api/v1/counters/{cid}/increment", {"value": 4}, {"value": 9}),
                    (f"/api/v1/counters/{cid}/entries", {"value": 4, "date": "2000-01-02"},
                     {"value": 4, "date": "2000-01-03"}),
                    (f"/api/v1/counters/{cid}/entries/import",
                     {"entries": [{"value": 2, "date": "2010-05-07"}]}, {"entries": [{"value": 3}]})]
    for i, (path, body, other_body) in enumerate(keyed_writes):
        key = {"Idempotency-Key": f"contract-{i}"}
        for _ in range(2):
            x(api, "POST", path, body, token=token, headers=key, expect=201)
        x(api, "POST", path, other_body, token=token, headers=key, expect=422)
        for bad in ["", "k" * 256, "two words"]:
            x(api, "POST", path, body, token=token, headers={"Idempotency-Key": bad}, expect=400)
    locker = subprocess.Popen(["psql", "-X", "-q", "-tA", "-d", db.url], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    locker.stdin.write(f"BEGIN; SELECT 1 FROM users WHERE id = {alice['user']['id']} FOR UPDATE; "
                       f"SELECT 1 FROM counters WHERE id = {cid} FOR UPDATE;\n")
    locker.stdin.flush()
    locker.stdout.readline()
    locker.stdout.readline()
    held = [threading.Thread(target=x, args=(qs.Client(service.port), "POST", path, body),
                             kwargs={"token": token, "expect": 201,
                                     "headers": {"Idempotency-Key": f"held-{i}"}})
            for i, (path, body, _) in enumerate(keyed_writes)]
    for t in held:
        t.start()
    # Only a few keyed writes of one user run at once: some wait for the lock, the others
    # for them.
    for _ in range(500):
        if qs.psql(db.admin, "SELECT count(*) FROM pg_stat_activity WHERE "
                             f"datname = '{db.name}' AND wait_event_type = 'Lock'") != "0":
            break
        time.sleep(0.02)
    time.sleep(0.2)
    for i, (path, body, _) in enumerate(keyed_writes):
        x(api, "POST", path, body, token=token, headers={"Idempotency-Key": f"held-{i}"},
          expect=409)
    locker.stdin.write("COMMIT;\n\\q\n")
    locker.stdin.flush()
    locker.wait(30)
    for t in held:
        t.join(60)
    api.close()

    today = time.strftime("%Y-%m-%d", time.gmtime())
    for query in ["", f"?start_date={today}&end_date={today}", "?start_date=2025-02-30",
                  "?start_date=2999-01-01", f"?start_date={today}&end_date=2000-01-01"]:
        x(api, "GET", f"/api/v1/counters/{cid}/entries{query}", token=token, expect=200)
    x(api, "GET", f"/api/v1/counters/{eid}/entries", token=token, expect=200)
    for query in ["", "?days=7", "?days=abc", "?days=-2", "?days=+007"]:
        x(api, "GET", f"/api/v1/counters/{cid}/stats{query}", token=token, expect=200)
    x(api, "GET", f"/api/v1/counters/{eid}/stats", token=token, expect=200)
    x(api, "GET", f"/api/v1/counters/{cid}/stats?days=9223372036854775807", token=token,
      expect=500)
    for route in ["entries", "stats"]:
        x(api, "GET", f"/api/v1/counters/abc/{route}", token=token, expect=400)
        x(api, "GET", f"/api/v1/counters/{tid}/{route}", token=token, expect=404)
        x(api, "GET", f"/api/v1/counters/{beyond}/{route}", token=token, expect=500)

    first = x(api, "GET", f"/api/v1/counters/{cid}/entries", token=token, expect=200).json()
    gone = first[0]["id"]
    foreign = x(api, "POST", f"/api/v1/counters/{tid}/increment", {"value": 1}, token=other,
                expect=201).json()["id"]
    x(api, "DELETE", f"/api/v1/counters/{cid}/entries/{gone}", token=token, expect=200)
    for path, code in [(f"{cid}/entries/{gone}", 404), (f"{cid}/entries/{foreign}", 404),
                       (f"{tid}/entries/{foreign}", 404), (f"abc/entries/{gone}", 400),
                       (f"{cid}/entries/x", 400), (f"{cid}/entries/{beyond}", 500),
                       (f"{beyond}/entries/1", 500)]:
        x(api, "DELETE", f"/api/v1/counters/{path}", token=token, expect=code)

    # History: entries of a chosen day, corrections and imports.
    added = x(api, "POST", f"/api/v1/counters/{cid}/entries", {"value": 4, "date": "2000-01-01"},
              token=token, expect=201).json()
    x(api, "POST", f"/api/v1/counters/{cid}/entries", {"value": -1}, token=token, expect=201)
    for body in [{"value": 1, "date": "2999-01-01"}, {"value": 1, "date": "1899-12-31"},
                 {"value": 1, "date": "01/02/2000"}, {"value": 1, "date": 7}, {"value": 0},
                 {"value": 2 ** 31}, {}, "[]"]:
        x(api, "POST", f"/api/v1/counters/{cid}/entries", body, token=token, expect=400)
    x(api, "POST", "/api/v1/counters/abc/entries", {"value": 1}, token=token, expect=400)
    x(api, "POST", f"/api/v1/counters/{tid}/entries", {"value": 1}, token=token, expect=404)
    x(api, "POST", f"/api/v1/counters/{beyond}/entries", {"value": 1}, token=token, expect=500)
    x(api, "POST", f"/api/v1/counters/{cid}/entries", "{" + " " * (1 << 20) + "}", token=token,
      expect=413)
    api.close()
    fix = f"/api/v1/counters/{cid}/entries/{added['id']}"
    x(api, "PUT", fix, {"value": 5}, token=token, expect=200)
    x(api, "PUT", fix, {"value": 6, "date": "2001-02-03"}, token=token, expect=200)
    for body in [{"value": 1, "date": "2999-01-01"}, {"value": 0}, {"date": "2001-01-01"}, ""]:
        x(api, "PUT", fix, body, token=token, expect=400)
    for path, code in [(f"{cid}/entries/x", 400), (f"abc/entries/{added['id']}", 400),
                       (f"{cid}/entries/{foreign}", 404), (f"{tid}/entries/{added['id']}", 404),
                       (f"{cid}/entries/{beyond}", 500)]:
        x(api, "PUT", f"/api/v1/counters/{path}", {"value": 1}, token=token, expect=code)
    x(api, "PUT", fix, "{" + " " * (1 << 20) + "}", token=token, expect=413)
    api.close()
    history = f"/api/v1/counters/{cid}/entries/import"
    x(api, "POST", history, {"entries": [{"value": 2, "date": "2010-05-06"}, {"value": -1}]},
      token=token, expect=201)
    for body in [{"entries": []}, {"entries": [{"value": 1}] * 10001}, {"entries": {}}, [],
                 {"entries": [{"value": 1}, {"value": 0}]}, {"entries": [3]},
                 {"entries": [{"value": 1.5}]}, {"entries": [{"date": "2001-01-01"}]},
                 {"entries": [{"value": 1, "date": "2999-01-01"}]}, "{"]:
        x(api, "POST", history, body, token=token, expect=400)
    x(api, "POST", "/api/v1/counters/abc/entries/import", {"entries": [{"value": 1}]},
      token=token, expect=400)
    x(api, "POST", f"/api/v1/counters/{tid}/entries/import", {"entries": [{"value": 1}]},
      token=token, expect=404)
    x(api, "POST", f"/api/v1/counters/{beyond}/entries/import", {"entries": [{"value": 1}]},
      token=token, expect=500)
    x(api, "POST", history, "{" + " " * (1 << 20) + "}", token=token, expect=413)
    api.close()

    x(api, "DELETE", f"/api/v1/counters/{eid}", token=token, expect=200)
    x(api, "DELETE", f"/api/v1/counters/{eid}", token=token, expect=404)
    x(api, "DELETE", "/api/v1/counters/abc", token=token, expect=400)
    x(api, "DELETE", f"/api/v1/counters/{beyond}", token=token, expect=500)

    # The front end, and requests that match no route.
    x(api, "GET", "/", expect=200)
    x(api, "HEAD", "/", expect=200)
    js = x(api, "GET", "/static/app.js", expect=200)
    c.failures.check(js.body.decode() == STATIC_JS, "GET /static/app.js: not the file")
    x(api, "HEAD", "/static/app.js", expect=200)
    page = x(api, "GET", "/static/missing.js", expect=200)
    c.failures.check(page.body.decode() == FRONT_PAGE, "GET /static/missing.js: not the page")
    x(api, "GET", "/static/app.js", headers={"Range": "bytes=0-6"}, expect=206)
    x(api, "GET", "/static/app.js", headers={"If-Modified-Since": js.header("last-modified")},
      expect=304)
    x(api, "GET", "/static/sub", expect=301)
    x(api, "GET", "/static/sub/", expect=404)
    for method, path in [("GET", "/api/v1/nothing"), ("PATCH", "/api/v1/counters/1"),
                         ("POST", "/health"), ("GET", "/deep/link/in/the/app")]:
        reply = c.exchange_outside_routes(api, "x-unmatched-request", method, path, expect=200)
        c.failures.check(reply.body.decode() == FRONT_PAGE, f"{method} {path}: not the page")
    for method, code in [("GET", 301), ("POST", 307)]:
        reply = c.exchange_outside_routes(api, "x-trailing-slash-redirect", method,
                                          "/api/v1/counters/?search=a", expect=code)
        c.failures.check(reply.header("location") == "/api/v1/counters?search=a",
                         f"{method} /api/v1/counters/: Location {reply.header('location')!r}")
    reply = c.exchange_outside_routes(api, "x-cors-preflight", "OPTIONS", "/api/v1/counters",
                                      headers={"Origin": "http://localhost:5173",
                                               "Access-Control-Request-Method": "POST"},
                                      expect=204)
    c.failures.check(reply.header("access-control-allow-origin") == "http://localhost:5173",
                     "preflight: Access-Control-Allow-Origin is not the origin")
    c.exchange_outside_routes(api, "x-origin-refused", "GET", "/health",
                              headers={"Origin": "http://localhost:8000"}, expect=403)

    os.remove(os.path.join(service.dir, "frontend/build/index.html"))
    x(api, "GET", "/", expect=404)

    # Storage failing under a running service: every route answers its own 500 text.
    qs.psql(db.url, "DROP TABLE counter_entries, counters, users CASCADE")
    x(api, "POST", "/api/v1/auth/register",
      {"username": "erin", "email": "erin@example.com", "password": "secret3"}, expect=500)
    x(api, "POST", "/api/v1/auth/login", {"username": "alice", "password": "secret1"},
      expect=401)
    x(api, "GET", "/api/v1/auth/me", token=token, expect=500)
    x(api, "GET", "/api/v1/auth/me/settings", token=token, expect=500)
    x(api, "PUT", "/api/v1/auth/me/settings", {"time_zone": "UTC"}, token=token, expect=500)
    x(api, "DELETE", "/api/v1/auth/me", {"password": "secret1"}, token=token, expect=500)
    x(api, "GET", "/api/v1/counters", token=token, expect=500)
    x(api, "POST", "/api/v1/counters", {"name": "late"}, token=token, expect=500)
    x(api, "GET", f"/api/v1/counters/{cid}", token=token, expect=500)


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    c = Contract(sys.argv[1])
    db = qs.FreshDatabase()
    # An hour's window: no failed attempt comes back while the hashes of the test go by.
    service = qs.Service(db.url,
                         environment={"PASSWORD_WORK_PER_ADDRESS": "1",
                                      "LOGIN_FAILURE_WINDOW_SECONDS": "3600"},
                         files={"frontend/build/index.html": FRONT_PAGE,
                                "frontend/build/static/app.js": STATIC_JS,
                                "frontend/build/static/sub/note.txt": "note\n"})
    try:
        drive(c, service, db)
        c.check_coverage()
    finally:
        service.stop()
        db.drop()
    c.failures.finish(f"contract: {len(c.seen)} operation/status pairs match docs/openapi.yaml")


if __name__ == "__main__":
    main()
