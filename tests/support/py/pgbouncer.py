"""PgBouncer (Debian's package) in front of the test cluster, with a configuration, log and pid
file of its own, never as root: as root it runs as the user nobody."""

import os
import shutil
import subprocess
import urllib.parse

from helper_process import HelperProcess

# The service's settings travel in the startup packet's "options" (DateStyle, statement_timeout),
# which this PgBouncer cannot pass on: it is ignored, and the database entry sets DateStyle and
# the statement timeout on each server connection instead.
CONFIG = """[databases]
* = host={host} port={port} datestyle='ISO, MDY' connect_query='SET statement_timeout = 30000'
[pgbouncer]
listen_addr = 127.0.0.1
listen_port = {listen}
unix_socket_dir =
auth_type = trust
auth_file = {dir}/userlist.txt
pool_mode = {mode}
default_pool_size = {pool_size}
max_client_conn = 500
ignore_startup_parameters = options
logfile = {dir}/pgbouncer.log
pidfile = {dir}/pgbouncer.pid
"""


def binary():
    """The pgbouncer executable, or None when it is not installed."""
    found = shutil.which("pgbouncer") or "/usr/sbin/pgbouncer"
    return found if os.access(found, os.X_OK) else None


def version():
    done = subprocess.run([binary(), "--version"], capture_output=True, text=True, timeout=10)
    return done.stdout.splitlines()[0] if done.stdout else ""


class PgBouncer(HelperProcess):
    def __init__(self, admin_url, mode="transaction", pool_size=4):
        super().__init__("pgbouncer")
        target = urllib.parse.urlsplit(admin_url)
        self.user = target.username or "postgres"
        conf = os.path.join(self.dir, "pgbouncer.ini")
        with open(conf, "w") as f:
            f.write(CONFIG.format(host=target.hostname, port=target.port, listen=self.port,
                                  dir=self.dir, mode=mode, pool_size=pool_size))
        with open(os.path.join(self.dir, "userlist.txt"), "w") as f:
            f.write(f'"{self.user}" ""\n')
        self.start([binary(), conf])

    def failure_detail(self):
        return " " + self.log()

    def url(self, database):
        return f"postgres://{self.user}@127.0.0.1:{self.port}/{database}?sslmode=disable"

    def log(self):
        try:
            with open(os.path.join(self.dir, "pgbouncer.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""
