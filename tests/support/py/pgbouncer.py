"""PgBouncer (Debian's package) in front of the test cluster, with a configuration, log and pid
file of its own, never as root: as root it runs as the user nobody."""

import os
import shutil
import subprocess
import tempfile
import urllib.parse

import quorrel_service as qs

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


class PgBouncer:
    def __init__(self, admin_url, mode="transaction", pool_size=4):
        target = urllib.parse.urlsplit(admin_url)
        self.user = target.username or "postgres"
        self.dir = tempfile.mkdtemp(prefix="quorrel-pgbouncer-")
        os.chmod(self.dir, 0o755)
        self.port = qs.free_port()
        conf = os.path.join(self.dir, "pgbouncer.ini")
        with open(conf, "w") as f:
            f.write(CONFIG.format(host=target.hostname, port=target.port, listen=self.port,
                                  dir=self.dir, mode=mode, pool_size=pool_size))
        with open(os.path.join(self.dir, "userlist.txt"), "w") as f:
            f.write(f'"{self.user}" ""\n')
        command = [binary(), conf]
        if os.getuid() == 0:
            for name in os.listdir(self.dir):
                shutil.chown(os.path.join(self.dir, name), "nobody")
            shutil.chown(self.dir, "nobody")
            command = ["runuser", "-u", "nobody", "--"] + command
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if not qs.wait_for_port(self.port, process=self.process):
            err = self.process.stderr.read().decode(errors="replace")
            self.stop()
            raise RuntimeError(f"pgbouncer did not listen on {self.port}: {err} {self.log()}")

    def url(self, database):
        return f"postgres://{self.user}@127.0.0.1:{self.port}/{database}?sslmode=disable"

    def log(self):
        try:
            with open(os.path.join(self.dir, "pgbouncer.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
