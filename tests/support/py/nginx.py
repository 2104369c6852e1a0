"""nginx (Debian's package) as a round-robin load balancer in front of local upstreams, run with
a prefix, configuration and temporary files of its own, and never as root: as root the master
is started as the user nobody."""

import os
import shutil

import quorrel_service as qs
from helper_process import HelperProcess

CONFIG = """worker_processes 2;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  log_format upstream '$upstream_addr $status';
  access_log {dir}/access.log upstream;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  upstream quorrel {{
{servers}
    keepalive 32;
  }}
  server {{
    listen 127.0.0.1:{port};
    location / {{
      proxy_pass http://quorrel;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $host;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
    }}
  }}
}}
"""


def binary():
    found = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.access(found, os.X_OK):
        raise SystemExit("nginx is not installed (scripts/setup --test installs it)")
    return found


class Nginx(HelperProcess):
    def __init__(self, upstream_ports):
        super().__init__("nginx")
        servers = "\n".join(f"    server 127.0.0.1:{p};" for p in upstream_ports)
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(CONFIG.format(dir=self.dir, servers=servers, port=self.port))
        self.start([binary(), "-p", self.dir, "-c", conf, "-g", "daemon off;"])

    def upstreams_used(self):
        """How many answers each upstream address gave, from the access log."""
        counts = {}
        with open(os.path.join(self.dir, "access.log")) as f:
            for line in f:
                address = line.split()[0]
                counts[address] = counts.get(address, 0) + 1
        return counts

    def client(self):
        return qs.Client(self.port)
