"""A dump and restore of a long-used counter: a database whose counter holds many entries (and
edits and removals), dumped with pg_dump and restored with pg_restore into fresh databases: whole,
and data-only without the totals (which are derived) into a schema the service made, so that the
totals' triggers count every restored entry. The service started on each: the totals agree with
the entries and the counter reads as before.

Usage: /usr/bin/python3 restore_test.py (QUORREL_API_BINARY, QUORREL_TEST_DATABASE_URL;
ROWS sets the entries, default 30000)"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support", "py"))
import quorrel_service as qs  # noqa: E402

ROWS = int(os.environ.get("ROWS", "30000"))


def pg_tool(name):
    bindir = subprocess.run(["pg_config", "--bindir"], capture_output=True, text=True).stdout
    path = os.path.join(bindir.strip(), name)
    return path if os.path.exists(path) else os.path.join("/usr/lib/postgresql/15/bin", name)


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        raise RuntimeError(f"{command[0]} failed: {done.stderr.strip()}")


def counter_reads(service, token, counter):
    client = service.client()
    body = client.request("GET", f"/api/v1/counters/{counter}", token=token).json()
    stats = client.request("GET", f"/api/v1/counters/{counter}/stats?days=4000",
                           token=token).json()
    client.close()
    # The counter's own timestamps move with the writes; its totals and days do not.
    return ({k: body[k] for k in ("name", "total_value", "today_value", "week_value",
                                  "month_value", "entry_count")}, stats)


def main():
    failures = qs.Failures()
    source = qs.FreshDatabase()
    targets = []
    service = qs.Service(source.url)
    try:
        client = service.client()
        auth = client.request("POST", "/api/v1/auth/register",
                              body={"username": "tally", "email": "tally@example.com",
                                    "password": "secret12"}).json()
        token = auth["token"]
        counter = client.request("POST", "/api/v1/counters", body={"name": "every day"},
                                 token=token).json()["id"]
        client.close()
        # Years of history in one statement, then the kinds of writes a long use makes.
        qs.psql(source.url, f"INSERT INTO counter_entries (counter_id, value, date) SELECT "
                            f"{counter}, 1 + g % 5, CURRENT_DATE - (g % 3000) "
                            f"FROM generate_series(1, {ROWS}) g")
        qs.psql(source.url, f"UPDATE counter_entries SET value = -value WHERE id % 7 = 0")
        qs.psql(source.url, f"DELETE FROM counter_entries WHERE id % 11 = 0")
        before = counter_reads(service, token, counter)
        service.stop()
        failures.check(qs.psql(source.url, "SELECT count(*) FROM counter_totals_drift()") == "0",
                       "the source's totals drift")

        with tempfile.TemporaryDirectory() as scratch:
            dump = os.path.join(scratch, "quorrel.dump")
            run(pg_tool("pg_dump"), "-Fc", "-f", dump, "-d", source.url)
            entries_only = os.path.join(scratch, "entries.dump")
            run(pg_tool("pg_dump"), "-Fc", "--data-only", "--exclude-table-data=counter_totals",
                "--exclude-table-data=counter_daily_totals", "-f", entries_only, "-d", source.url)
            whole = qs.FreshDatabase()
            targets.append(whole)
            run(pg_tool("pg_restore"), "--no-owner", "-d", whole.url, dump)
            # Data only, into the schema a fresh service made: every row passes the triggers.
            data_only = qs.FreshDatabase()
            targets.append(data_only)
            made = qs.Service(data_only.url)
            made.stop()
            # The entries' truncate trigger empties the totals.
            qs.psql(data_only.url, "TRUNCATE users, counters, counter_entries, schema_migrations "
                                   "RESTART IDENTITY")
            run(pg_tool("pg_restore"), "--no-owner", "--data-only", "-d", data_only.url,
                entries_only)

        for label, database in (("whole restore", whole), ("data-only restore", data_only)):
            restored = qs.Service(database.url)
            try:
                failures.check(qs.psql(database.url,
                                       "SELECT count(*) FROM counter_totals_drift()") == "0",
                               f"{label}: the totals drift from the entries")
                failures.check(counter_reads(restored, token, counter) == before,
                               f"{label}: the counter reads otherwise than before the dump")
            finally:
                restored.stop()
    finally:
        service.stop()
        source.drop()
        for database in targets:
            database.drop()
    failures.finish("restore round trip")


if __name__ == "__main__":
    main()
