"""A helper server of the tests (a pooler, a load balancer) run from a temporary directory of its
own and listening on a free port of 127.0.0.1, never as root: as root it runs as the user
nobody, who is given the directory and what it holds."""

import os
import shutil
import subprocess
import tempfile

import quorrel_service as qs


class HelperProcess:
    def __init__(self, name):
        self.name = name
        self.process = None
        self.dir = tempfile.mkdtemp(prefix=f"quorrel-{name}-")
        os.chmod(self.dir, 0o755)
        self.port = qs.free_port()

    def start(self, command):
        """Starts `command` once its files are written to self.dir, and waits until it listens
        on self.port; raises, with what it wrote to standard error, when it does not."""
        if os.getuid() == 0:
            for entry in os.listdir(self.dir):
                shutil.chown(os.path.join(self.dir, entry), "nobody")
            shutil.chown(self.dir, "nobody")
            command = ["runuser", "-u", "nobody", "--"] + command
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if not qs.wait_for_port(self.port, process=self.process):
            err = self.process.stderr.read().decode(errors="replace")
            detail = self.failure_detail()
            self.stop()
            raise RuntimeError(f"{self.name} did not listen on {self.port}: {err}{detail}")

    def failure_detail(self):
        """More to say when the start fails; a subclass tells of its own log."""
        return ""

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
