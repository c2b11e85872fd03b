#!/usr/bin/env python3
"""A network partition on a real network: the plug-in in the harness (zudodivo-harness
--stdin --json) in one network namespace, each device's simulator in a namespace of its own,
joined by veth pairs. An outage is made by dropping every packet both ways with nftables (a
cable pulled: no reset), or by stopping the simulator; an access event with a unique, ordered
mark (the card holder, P2TXT "1, D<device>-<number>", which reaches the host as the "User" of
the door's status document) is injected into every simulator at a fixed interval through its
control interface, which the script reaches inside the simulator's namespace, so that the cut
never touches it.

It counts, per device: events sent, delivered, lost, duplicated and out of order, the latency
of the delivered ones (injection to the harness printing the document), when the host saw the
loss and when the device was back at "Connected" 3, and from the simulators' request logs and
their `sessions` command: the logins and logouts, the events polls, and the sessions and
queued rows the server holds afterwards. Optionally nginx stands in front of each simulator
(plain or TLS, keep-alive 1 s, chunked replies), vde wirefilter adds loss and jitter, the
server is restarted during the outage, and an "activate relay" is sent in the cut.

Needs root, `ip netns`, nft; wirefilter and vde_switch for --loss/--delay; nginx for --nginx.
Run it through scripts/partition.sh, which checks those, builds the tree and cleans up after
a run that was killed. Prints one summary line per run and writes a JSON file.

    tools/loadrun/partition.py --build BUILD_DIR [--scenario NAME] [options]

Thread: the main thread drives the run; one thread reads the harness's output, and one thread
per device, moved into that device's namespace, injects its events and talks to its
simulator's control interface.
"""
import argparse
import concurrent.futures
import ctypes
import datetime
import http.client
import json
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET

from simkit import reap

OWN_ID = "4849664"
CLONE_NEWNET = 0x40000000
SIM_PORT = 8000          # each simulator's HTTP port, on its namespace's address
NGINX_HTTP, NGINX_HTTPS = 8080, 8443
ACTIVATE_RELAY, DEACTIVATE_RELAY = 32, 64
SITE = ('server name="Partition" version="7.2.1"\n'
        'user name=admin password=secret operator=17\n'
        'door id=10 name="Front door" contact=31 unlock=7\n'
        'relay id=20 name="Gate" activate=4\n'
        'input id=31 name="Front contact"\n')

# Scenarios: presets of the options; options given on the command line win.
SCENARIOS = {
    "cut5": ("a 5-s partition", dict(partition=5)),
    "cut20": ("a 20-s partition", dict(partition=20)),
    "cut90": ("a 90-s partition", dict(partition=90)),
    "three": ("3 devices, one of them cut off for 20 s", dict(devices=3, cut=1, partition=20)),
    "restart": ("a 20-s partition, the server restarted (sessions gone) half-way", dict(partition=20, restart=True)),
    "action": ("activate relay 3 s into a 20-s partition", dict(partition=20, action_at=3.0)),
    "nginx-stop": ("nginx in front, its server stopped for 12 s, activate relay 3 s into it",
                   dict(nginx="http", outage="stop", partition=12, action_at=3.0)),
    "nginx-tls-stop": ("as nginx-stop, over TLS", dict(nginx="https", outage="stop", partition=12, action_at=3.0)),
    "lossy": ("a 5-s partition through nginx, 20 % loss and 200 +- 100 ms each way",
              dict(nginx="http", partition=5, loss=20.0, delay=200, jitter=100)),
}
DEFAULTS = dict(devices=1, cut=None, partition=20.0, start=10.0, seconds=None, interval=250, loss=0.0, delay=0,
                jitter=0, nginx="off", outage="partition", restart=False, restart_at=None, action_at=None,
                settle=180.0)


def now():
    return time.time()


# --- namespaces ---------------------------------------------------------------------------------

_libc = ctypes.CDLL(None, use_errno=True)


def enter_netns(name):
    """Moves the calling thread (only it) into the named network namespace."""
    fd = os.open("/run/netns/" + name, os.O_RDONLY)
    try:
        if _libc.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns " + name)
    finally:
        os.close(fd)


def sh(*args, check=True, input_text=None):
    result = subprocess.run(list(args), input=input_text, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(args), (result.stderr or result.stdout).strip()))
    return result


class Topology:
    """The namespaces of one run: <run>-h (the harness), <run>-s<k> (device k's simulator and
    nginx), and with loss or delay <run>-l<k> (the link: two bridges, vde_switch and wirefilter).
    Device k's simulator is 198.18.<k>.2, the harness's end 198.18.<k>.1 (the benchmarking range,
    inside namespaces of this run only). Interface names live inside the namespaces, so two runs
    never collide; the namespace names carry the run id."""

    def __init__(self, run, devices, rundir, loss, delay, jitter):
        self.run, self.devices, self.rundir = run, devices, rundir
        self.filtered = loss > 0 or delay > 0
        self.loss, self.delay, self.jitter = loss, delay, jitter
        self.names = []
        self.cut_now = set()

    def host(self):
        return self.run + "-h"

    def sim(self, k):
        return "%s-s%d" % (self.run, k)

    def link(self, k):
        return "%s-l%d" % (self.run, k)

    @staticmethod
    def sim_address(k):
        return "198.18.%d.2" % k

    def add(self, name):
        sh("ip", "netns", "add", name)
        self.names.append(name)
        sh("ip", "-n", name, "link", "set", "lo", "up")

    def build(self):
        self.add(self.host())
        for k in range(1, self.devices + 1):
            self.add(self.sim(k))
            hv, h = "v%d" % k, self.host()
            if not self.filtered:
                sh("ip", "link", "add", hv, "netns", h, "type", "veth", "peer", "name", "v0", "netns", self.sim(k))
            else:
                self.add(self.link(k))
                self.build_filter(k, hv)
            sh("ip", "-n", h, "addr", "add", "198.18.%d.1/24" % k, "dev", hv)
            sh("ip", "-n", self.sim(k), "addr", "add", self.sim_address(k) + "/24", "dev", "v0")
            sh("ip", "-n", h, "link", "set", hv, "up")
            sh("ip", "-n", self.sim(k), "link", "set", "v0", "up")

    def build_filter(self, k, hv):
        # harness v<k> = la [brA tA] vde_switch ~ wirefilter ~ tB [brB lb] = v0 simulator
        link = self.link(k)
        sh("ip", "link", "add", hv, "netns", self.host(), "type", "veth", "peer", "name", "la", "netns", link)
        sh("ip", "link", "add", "v0", "netns", self.sim(k), "type", "veth", "peer", "name", "lb", "netns", link)
        # vde moves frames of at most 1,514 bytes: no segments larger than that from the veths
        for ns, name in ((self.host(), hv), (self.sim(k), "v0")):
            sh("ip", "-n", ns, "link", "set", "dev", name, "gso_max_size", "1500", check=False)
        for cmd in (["link", "add", "brA", "type", "bridge"], ["link", "add", "brB", "type", "bridge"],
                    ["tuntap", "add", "dev", "tA", "mode", "tap"], ["tuntap", "add", "dev", "tB", "mode", "tap"],
                    ["link", "set", "dev", "la", "master", "brA"], ["link", "set", "dev", "tA", "master", "brA"],
                    ["link", "set", "dev", "lb", "master", "brB"], ["link", "set", "dev", "tB", "master", "brB"]):
            sh("ip", "-n", link, *cmd)
        for dev in ("brA", "brB", "tA", "tB", "la", "lb"):
            sh("ip", "-n", link, "link", "set", "dev", dev, "up")
        vde = os.path.join(self.rundir, "vde%d" % k)
        os.makedirs(vde, exist_ok=True)
        with open(os.path.join(vde, "switch.log"), "w") as log:
            subprocess.run(["ip", "netns", "exec", link, "vde_switch", "--daemon", "--hub", "--tap", "tA", "--sock",
                            os.path.join(vde, "sw"), "--pidfile", os.path.join(vde, "switch.pid")],
                           stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True)
        for _ in range(100):
            if os.path.exists(os.path.join(vde, "sw", "ctl")):
                break
            time.sleep(0.05)
        delay = "%d+%d" % (self.delay, self.jitter) if self.jitter else "%d" % self.delay
        # wirefilter reads commands from its standard input and ends with it: a pipe that
        # stays open (a sleep, in the link namespace, so that the clean-up finds it).
        command = "sleep infinity | wirefilter -v %s:tap://tB -d %s -l %g" % (os.path.join(vde, "sw"), delay, self.loss)
        with open(os.path.join(vde, "wirefilter.log"), "w") as log:
            subprocess.run(["ip", "netns", "exec", link, "setsid", "-f", "sh", "-c", command],
                           stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True)

    def cut(self, k):
        """Every packet on the harness's link to device k is dropped, in and out, ARP too."""
        rules = ('table netdev zdcut%d {\n'
                 ' chain in { type filter hook ingress device "v%d" priority -500; policy drop; }\n'
                 ' chain out { type filter hook egress device "v%d" priority -500; policy drop; }\n'
                 '}\n' % (k, k, k))
        sh("ip", "netns", "exec", self.host(), "nft", "-f", "-", input_text=rules)
        self.cut_now.add(k)

    def heal(self, k):
        if k in self.cut_now:
            sh("ip", "netns", "exec", self.host(), "nft", "delete", "table", "netdev", "zdcut%d" % k)
            self.cut_now.discard(k)

    def close(self):
        """Ends every process in the run's namespaces (by id) and removes them; their veths,
        bridges, taps and nft tables go with them."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            left = False
            for name in self.names:
                for pid in sh("ip", "netns", "pids", name, check=False).stdout.split():
                    try:
                        os.kill(int(pid), sig)
                        left = True
                    except (ProcessLookupError, ValueError):
                        pass
            if not left:
                break
            deadline = now() + 3
            while now() < deadline and any(sh("ip", "netns", "pids", n, check=False).stdout.strip()
                                           for n in self.names):
                time.sleep(0.05)
        for name in reversed(self.names):
            sh("ip", "netns", "del", name, check=False)
        self.names = []


# --- simulator, nginx, harness ------------------------------------------------------------------

class Device:
    """Device k: its simulator (restartable on the same port), optional nginx in front, the
    control interface reached from a thread inside the simulator's namespace, and the events
    injected into it."""

    def __init__(self, k, options, topo, build, rundir):
        self.k, self.options, self.topo, self.build, self.rundir = k, options, topo, build, rundir
        self.address = topo.sim_address(k)
        self.cut = k <= options.cut
        self.ns = topo.sim(k)
        self.sim = None
        self.generation = 0
        self.logs = []           # request-log files, one per simulator started
        self.nginx = None
        self.nginx_reply = None  # how nginx answered one request when it started
        self.lock = threading.Lock()
        self.down = False        # the simulator is stopped (outage "stop", or during a restart)
        self.control_pool = concurrent.futures.ThreadPoolExecutor(1, initializer=enter_netns, initargs=(self.ns,))
        self.injected = []       # (mark number, wall time sent, generation)
        self.skipped = 0         # due while the server was down: not sent
        self.failed = 0          # the control request failed
        self.old_sessions = []   # what a stopped simulator held when it was stopped

    def start_sim(self):
        self.generation += 1
        d = os.path.join(self.rundir, "dev%d" % self.k)
        os.makedirs(d, exist_ok=True)
        site = os.path.join(d, "site.site")
        with open(site, "w") as f:
            f.write(SITE)
        log = os.path.join(d, "requests-%d.log" % self.generation)
        ready = os.path.join(d, "ready-%d.json" % self.generation)
        self.logs.append(log)
        out = open(os.path.join(d, "sim-%d.out" % self.generation), "w")
        self.sim = subprocess.Popen(["ip", "netns", "exec", self.ns, os.path.join(self.build, "tools/simulator/zudodivo-sim"),
                                     "--site", site, "--address", self.address, "--http-port", str(SIM_PORT),
                                     "--request-log", log, "--ready-file", ready, "--max-seconds", "3600"],
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        deadline = now() + 20
        while not os.path.exists(ready):
            if self.sim.poll() is not None or now() > deadline:
                raise RuntimeError("simulator %d did not start (see %s)" % (self.k, out.name))
            time.sleep(0.02)

    def stop_sim(self):
        try:
            self.old_sessions = self.sessions()
            self.control("stop")
        except Exception:
            pass
        reap(self.sim, 10)

    def start_nginx(self, certs):
        d = os.path.join(self.rundir, "dev%d" % self.k, "nginx")
        os.makedirs(d, exist_ok=True)
        conf = os.path.join(d, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(dir=d, address=self.address, http=NGINX_HTTP, https=NGINX_HTTPS,
                                      sim=SIM_PORT, cert=os.path.join(certs, "server.pem"),
                                      key=os.path.join(certs, "server.key")))
        out = open(os.path.join(d, "nginx.out"), "w")
        self.nginx = subprocess.Popen(["ip", "netns", "exec", self.ns, "nginx", "-c", conf, "-p", d + "/"],
                                      stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        deadline = now() + 10
        while True:
            try:
                self.nginx_reply = self.control_pool.submit(_through_nginx, self.address).result()
                break
            except OSError:
                if self.nginx.poll() is not None or now() > deadline:
                    raise RuntimeError("nginx %d did not start (see %s)" % (self.k, out.name))
                time.sleep(0.05)

    def control(self, command, **params):
        return self.control_pool.submit(_control, self.address, command, params).result()

    def sessions(self):
        text = self.control("sessions")
        out = []
        for line in text.splitlines():
            if "\t" in line:
                user, queued = line.split("\t", 1)
                out.append({"user": user, "queued": int(queued or 0)})
        return out

    def config_element(self, number):
        scheme, port = {"off": ("http", SIM_PORT), "http": ("http", NGINX_HTTP), "https": ("https", NGINX_HTTPS)}[
            self.options.nginx]
        return ('<Device Number="%d" Enabled="1" Name="Site %d" ipAddress="%s://%s" Port="%d" username="admin" '
                'password="secret"/>' % (number, number, scheme, self.address, port))

    def inject_loop(self, start, end, interval, stop):
        """Runs on a thread of its own, inside the simulator's namespace; end() is read anew
        for each event (the run may go on longer)."""
        enter_netns(self.ns)
        i, due = 0, start
        while not stop.is_set() and due < end():
            wait = due - now()
            if wait > 0:
                stop.wait(wait)
                continue
            with self.lock:
                if self.down:
                    self.skipped += 1
                else:
                    sent = now()
                    try:
                        _control(self.address, "event", dict(ENUM="202", UNIQUEID="10", P2TXT="1, D%d-%06d" % (self.k, i)))
                        self.injected.append((i, sent, self.generation))
                        i += 1
                    except Exception:
                        self.failed += 1
            due += interval / 1000.0


def _through_nginx(address):
    """One identity request through nginx: how its replies come (chunked, no length)."""
    conn = http.client.HTTPConnection(address, NGINX_HTTP, timeout=5)
    try:
        conn.request("GET", "/TessaroService/ismac")
        reply = conn.getresponse()
        reply.read()
        return {"status": reply.status, "transfer_encoding": reply.getheader("Transfer-Encoding"),
                "content_length": reply.getheader("Content-Length"), "connection": reply.getheader("Connection")}
    finally:
        conn.close()


def _control(address, command, params):
    query = urllib.parse.urlencode(params, quote_via=urllib.parse.quote)
    conn = http.client.HTTPConnection(address, SIM_PORT, timeout=10)
    try:
        conn.request("GET", "/_sim/%s?%s" % (command, query))
        reply = conn.getresponse()
        body = reply.read().decode()
        if reply.status != 200:
            raise RuntimeError("control %s: %d %s" % (command, reply.status, body))
        return body
    finally:
        conn.close()


NGINX_CONF = """daemon off;
master_process on;
worker_processes 1;
user root root;
pid {dir}/nginx.pid;
error_log {dir}/error.log info;
events {{ worker_connections 512; }}
http {{
    # no query strings (they carry the session keys)
    log_format partition '$remote_addr [$time_local] "$request_method $uri" $status $body_bytes_sent $request_time';
    access_log {dir}/access.log partition;
    client_body_temp_path {dir}/body;
    proxy_temp_path {dir}/proxy;
    fastcgi_temp_path {dir}/fastcgi;
    uwsgi_temp_path {dir}/uwsgi;
    scgi_temp_path {dir}/scgi;
    keepalive_timeout 1s;
    server {{
        listen {address}:{http};
        listen {address}:{https} ssl;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        location / {{
            proxy_pass http://{address}:{sim};
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_buffering off;
            # a body filter on every reply: nginx no longer knows the length, and the replies go
            # out chunked (HTTP/1.1)
            ssi on;
            ssi_types *;
            proxy_read_timeout 60s;
        }}
    }}
}}
"""


class Harness:
    """zudodivo-harness --stdin --json in the harness's namespace; every line it prints is kept
    with the wall time it arrived, and written to harness.jsonl."""

    def __init__(self, build, ns, rundir, ca_bundle):
        self.workdir = os.path.join(rundir, "work")
        env = dict(os.environ)
        if ca_bundle:
            env["ZUDODIVO_CA_BUNDLE"] = ca_bundle
        self.out = open(os.path.join(rundir, "harness.jsonl"), "w")
        self.err = open(os.path.join(rundir, "harness.err"), "w")
        self.proc = subprocess.Popen(["ip", "netns", "exec", ns, os.path.join(build, "tools/harness/zudodivo-harness"),
                                      "--library", os.path.join(build, "libzudodivo.so"), "--workdir", self.workdir,
                                      "--stdin", "--json"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.err, text=True, bufsize=1, env=env)
        self.messages = []  # (wall time, message dict)
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            t = now()
            self.out.write(line)
            try:
                message = json.loads(line)
            except ValueError:
                continue
            with self.cond:
                self.messages.append((t, message))
                self.cond.notify_all()
        self.out.flush()

    def feed(self, kind, document, ident=None):
        self.proc.stdin.write("@%s%s\n%s\n" % (kind, " %d" % ident if ident is not None else "", document))
        self.proc.stdin.flush()

    def wait(self, predicate, timeout):
        deadline = now() + timeout
        with self.cond:
            while not predicate(self.messages):
                left = deadline - now()
                if left <= 0:
                    return False
                self.cond.wait(min(left, 0.5))
            return True

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        reap(self.proc, 40)
        self.reader.join(timeout=5)
        self.out.flush()


# --- reading what the host received --------------------------------------------------------------

MARK = re.compile(r'^D(\d+)-(\d+)$')
DECLARATION = re.compile(r'^\s*<\?xml[^>]*\?>')  # the status documents' "<?xml ?>" is no XML declaration


def documents(messages):
    """(time, root) of every status or configuration document."""
    for t, m in messages:
        if m.get("kind") != "doc":
            continue
        try:
            yield t, m.get("category"), ET.fromstring(DECLARATION.sub("", m.get("text", ""), count=1))
        except ET.ParseError:
            continue


def device_elements(root):
    access = root.find("AccessDevices")
    if access is None or access.get("ID") != OWN_ID:
        return []
    return access.findall("Device")


def connected_states(messages):
    """{device number: [(time, state)]}, in arrival order."""
    out = {}
    for t, category, root in documents(messages):
        if category != 4:
            continue
        for dev in device_elements(root):
            if dev.get("Connected") is not None:
                out.setdefault(int(dev.get("Number", "0")), []).append((t, int(dev.get("Connected"))))
    return out


def host_ids(messages, number, device_id, kind):
    """The host id of a component (Type kind, DeviceId device_id) in the last configuration."""
    found = None
    for _, category, root in documents(messages):
        if category != 256:
            continue
        for dev in device_elements(root):
            if dev.get("Number") != str(number):
                continue
            for inp in dev.findall("Input"):
                if inp.get("DeviceId") == device_id and inp.get("Type") == str(kind):
                    found = int(inp.get("ID"))
    return found


def marks_received(messages):
    """[(time, device number, mark number, component id)] of every status document naming a mark."""
    out = []
    for t, category, root in documents(messages):
        if category != 4:
            continue
        for dev in device_elements(root):
            for inp in dev.findall("Input"):
                user = inp.get("User")
                m = MARK.match(user or "")
                if m:
                    out.append((t, int(m.group(1)), int(m.group(2)), inp.get("ID")))
    return out


def read_request_log(path):
    out = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) >= 4:
                    out.append((int(parts[0]) / 1000.0, parts[2], parts[3]))
    except FileNotFoundError:
        pass
    return out


def stats(values):
    if not values:
        return None
    values = sorted(values)

    def pct(p):
        return round(values[min(len(values) - 1, int(p * len(values)))], 1)

    return {"count": len(values), "median": round(statistics.median(values), 1), "p90": pct(0.9), "p99": pct(0.99),
            "max": round(values[-1], 1)}


def ranges(numbers):
    """[3, 4, 5, 9] -> "3-5, 9" (at most 12 ranges)."""
    out, numbers = [], sorted(numbers)
    i = 0
    while i < len(numbers):
        j = i
        while j + 1 < len(numbers) and numbers[j + 1] == numbers[j] + 1:
            j += 1
        out.append(str(numbers[i]) if i == j else "%d-%d" % (numbers[i], numbers[j]))
        i = j + 1
    return ", ".join(out[:12]) + (", ..." if len(out) > 12 else "")


# --- one run -----------------------------------------------------------------------------------

class Run:
    def __init__(self, options, build, rundir, run_id):
        self.o, self.build, self.rundir, self.run_id = options, build, rundir, run_id
        self.topo = Topology(run_id, options.devices, rundir, options.loss, options.delay, options.jitter)
        self.devices = []
        self.harness = None
        self.stop = threading.Event()
        self.events = {}   # name -> wall time
        self.action = None
        self.notes = []

    def mark(self, name):
        self.events[name] = now()

    def go(self):
        o = self.o
        self.topo.build()
        certs = None
        if o.nginx != "off":
            certs = make_certs(os.path.join(self.rundir, "certs"), [self.topo.sim_address(k) for k in range(1, o.devices + 1)])
        for k in range(1, o.devices + 1):
            dev = Device(k, o, self.topo, self.build, self.rundir)
            self.devices.append(dev)
            dev.start_sim()
            if o.nginx != "off":
                dev.start_nginx(certs)
        self.harness = Harness(self.build, self.topo.host(), self.rundir,
                               os.path.join(certs, "ca.pem") if o.nginx == "https" else None)
        self.harness.feed("config", '<Orlin Delta="0"><AccessDevices ID="%s">%s</AccessDevices></Orlin>' % (
            OWN_ID, "".join(d.config_element(d.k) for d in self.devices)))
        # over a lossy link a connect can take many tries of the back-off
        if not self.harness.wait(self.all_connected, 180):
            raise RuntimeError("the devices did not connect within 180 s (see %s)" % self.harness.out.name)
        self.mark("connected")
        t0 = now()
        relay = host_ids(self.harness.messages, 1, "20", 0)
        if o.action_at is not None and relay is not None:
            # The operator's first action (deactivate, the relay's state already) logs it in
            # before the outage; the one in the outage reuses that login.
            self.harness.feed("action", self.action_document(relay, DEACTIVATE_RELAY, first=True), 1)
        self.end = t0 + o.seconds
        threads = [threading.Thread(target=d.inject_loop, args=(t0 + 1.0, lambda: self.end, o.interval, self.stop),
                                    daemon=True) for d in self.devices]
        for th in threads:
            th.start()
        cut_at, heal_at = t0 + 1.0 + o.start, t0 + 1.0 + o.start + o.partition
        restart_at = cut_at + (o.restart_at if o.restart_at is not None else o.partition / 2.0)
        action_at = cut_at + o.action_at if o.action_at is not None else None
        todo = [(cut_at, "cut"), (heal_at, "heal")]
        if o.restart and o.outage == "partition":
            todo.append((restart_at, "restart"))
        if action_at is not None:
            todo.append((action_at, "action"))
        for at, what in sorted(todo):
            self.sleep_until(at)
            getattr(self, "do_" + what)(relay)
        self.extend(heal_at)
        for th in threads:
            th.join()
        self.mark("injection ended")
        self.settle()
        self.mark("settled")
        for d in self.devices:
            d.sessions_end = d.sessions()
        self.mark("closing")
        self.harness.close()
        self.mark("closed")
        for d in self.devices:
            d.sessions_closed = d.sessions()
        return self.report()

    def extend(self, heal_at):
        """Events go on until every device the outage hit has been back at 3 for 15 s (when
        the back-off brings it back late), at most --settle seconds after the outage."""
        limit = heal_at + self.o.settle
        while now() < limit:
            states = connected_states(list(self.harness.messages))
            back = []
            for d in self.cut_devices():
                st = [(t, s) for t, s in states.get(d.k, []) if t >= self.events["cut"]]
                lost = next((t for t, s in st if s != 3), None)
                if lost is None:
                    back.append(heal_at)
                else:
                    back.append(next((t for t, s in st if t > lost and s == 3), None))
            if None not in back:
                self.end = max(self.end, max(back + [heal_at]) + 15)
                return
            self.end = max(self.end, now() + 2)  # the events go on meanwhile
            time.sleep(0.5)
        self.notes.append("a device was not back at 3 within %.0f s of the outage's end" % self.o.settle)

    def sleep_until(self, t):
        while now() < t:
            time.sleep(min(0.05, t - now()))

    def all_connected(self, messages):
        states = connected_states(messages)
        return all(states.get(d.k) and states[d.k][-1][1] == 3 for d in self.devices) and \
            all(host_ids(messages, d.k, "10", 5) is not None for d in self.devices)

    def action_document(self, relay, action, first=False):
        operator = '<Operator ID="op1" Username="admin" Password="secret"/>' if first else '<Operator ID="op1"/>'
        return '<Orlin><AccessDevices ID="%s"><Device Number="1">%s<Input ID="%d" Action="%d"/></Device>' \
               '</AccessDevices></Orlin>' % (OWN_ID, operator, relay, action)

    def cut_devices(self):
        return [d for d in self.devices if d.cut]

    def do_cut(self, relay):
        self.mark("cut")
        for d in self.cut_devices():
            if self.o.outage == "partition":
                self.topo.cut(d.k)
            else:
                with d.lock:
                    d.down = True
                    d.stop_sim()

    def do_heal(self, relay):
        self.mark("heal")
        for d in self.cut_devices():
            if self.o.outage == "partition":
                self.topo.heal(d.k)
            else:
                with d.lock:
                    d.start_sim()
                    d.down = False

    def do_restart(self, relay):
        self.mark("restart")
        for d in self.cut_devices():
            with d.lock:
                d.down = True
                d.stop_sim()
                d.start_sim()
                d.down = False

    def do_action(self, relay):
        if relay is None:
            self.notes.append("no relay 20 in the configuration: no action sent")
            return
        self.mark("action")
        self.harness.feed("action", self.action_document(relay, ACTIVATE_RELAY), 2)
        self.action = {"relay": relay, "sent": now()}

    def settle(self):
        """Waits until every device is back at 3 and its events stopped arriving for 5 s (at
        most --settle seconds), so that late deliveries are counted."""
        deadline = now() + self.o.settle
        last_count, last_change = -1, now()
        while now() < deadline:
            messages = list(self.harness.messages)
            states = connected_states(messages)
            back = all(states.get(d.k) and states[d.k][-1][1] == 3 for d in self.devices)
            count = len(marks_received(messages))
            if count != last_count:
                last_count, last_change = count, now()
            if back and now() - last_change >= 5 and self.delivered_all_after_recovery(messages):
                return
            time.sleep(0.5)
        self.notes.append("not settled within %.0f s" % self.o.settle)

    def delivered_all_after_recovery(self, messages):
        # every event injected after the device's last reconnect has arrived
        got = {(dev, n) for _, dev, n, _ in marks_received(messages)}
        states = connected_states(messages)
        for d in self.devices:
            threes = [t for t, s in states.get(d.k, []) if s == 3]
            if not threes:
                return False
            since = threes[-1] + 2.0
            if any(sent > since and (d.k, n) not in got for n, sent, _ in d.injected):
                return False
        return True

    # --- the figures ---

    def report(self):
        o, ev = self.o, self.events
        messages = self.harness.messages
        received = marks_received(messages)
        states = connected_states(messages)
        cut, heal = ev.get("cut"), ev.get("heal")
        rel = lambda t: None if t is None or cut is None else round(t - cut, 2)
        devices = []
        for d in self.devices:
            sent = {n: t for n, t, _ in d.injected}
            first_seen, copies, ooo, top = {}, {}, 0, -1
            for t, dev, n, comp in received:
                if dev != d.k:
                    continue
                key = (n, comp)
                copies[key] = copies.get(key, 0) + 1
                if n in first_seen:
                    continue
                first_seen[n] = t
                if n < top:
                    ooo += 1
                top = max(top, n)
            lost = sorted(n for n in sent if n not in first_seen)
            dup = sum(c - 1 for c in copies.values())
            lat = [(first_seen[n] - sent[n]) * 1000 for n in first_seen if n in sent]
            st = states.get(d.k, [])
            settled = ev.get("settled", now())  # the close reports 1: not a loss
            loss_seen = next((t for t, s in st if d.cut and cut is not None and cut <= t < settled and s != 3), None)
            back = next((t for t, s in st if loss_seen is not None and t > loss_seen and s == 3), None)
            # latency by when the event was sent: before the outage, in it (until the device
            # was back at 3, or the outage's end when the host never saw it), after it
            outage_end = back or heal

            def window(n):
                if cut is None or not d.cut or sent[n] < cut:
                    return "before"
                return "during" if sent[n] < outage_end else "after"

            lat_by = {w: [(first_seen[n] - sent[n]) * 1000 for n in first_seen if n in sent and window(n) == w]
                      for w in ("before", "during", "after")}
            lost_by = {w: sum(1 for n in lost if window(n) == w) for w in ("before", "during", "after")}
            log = []
            for path in d.logs:
                log.extend(read_request_log(path))
            log.sort()
            # the request log's times are whole milliseconds: a request of the close may bear
            # the millisecond before the one the close started in
            closed = ev.get("closing", now()) - 0.002

            def count(prefix, since=None, until=None, method=None):
                return sum(1 for t, m, target in log if target.startswith(prefix) and (since is None or t >= since)
                           and (until is None or t < until) and (method is None or m == method))

            polls_in_cut = count("/TessaroService/EventsAndStayAlive", cut, heal) if cut else 0
            first_poll_after = next((t for t, _, target in log if heal is not None and t >= heal
                                     and target.startswith("/TessaroService/EventsAndStayAlive")), None)
            dev = {
                "device": d.k, "cut": d.cut,
                "sent": len(sent), "delivered": len(first_seen), "lost": len(lost), "lost_marks": ranges(lost),
                "duplicated": dup, "out_of_order": ooo,
                "not_sent_server_down": d.skipped, "inject_failures": d.failed, "nginx_reply": d.nginx_reply,
                "lost_sent_before_during_after_outage": lost_by,
                "latency_ms": stats(lat), "latency_by_when_sent_ms": {w: stats(v) for w, v in lat_by.items()},
                "host_saw_loss_s": rel(loss_seen), "back_at_3_s": rel(back),
                "connected_reports": [[rel(t), s] for t, s in st if cut is None or t >= cut - 1][:40],
                "server": {
                    "logins": count("/TessaroService/Login", until=closed),
                    "logins_after_cut": count("/TessaroService/Login", cut, closed) if cut else 0,
                    "logouts": count("/TessaroService/Logout", until=closed),
                    "logouts_after_cut": count("/TessaroService/Logout", cut, closed) if cut else 0,
                    "logouts_at_close": count("/TessaroService/Logout", closed),
                    "events_polls_during_outage": polls_in_cut,
                    "first_events_poll_after_heal_s": rel(first_poll_after),
                    "sessions_end": d.sessions_end, "queued_rows_end": sum(s["queued"] for s in d.sessions_end),
                    "sessions_after_close": d.sessions_closed,
                    "sessions_of_stopped_server": d.old_sessions if o.restart or o.outage == "stop" else None,
                    "simulators": len(d.logs),
                },
            }
            if d.k == 1 and self.action:
                dev["action"] = self.action_figures(d, log)
            devices.append(dev)
        # the plug-in's level-50 lines but the access events' own ("'access granted' on door ... card D1-...")
        lines = [[rel(t), m.get("level"), m.get("text", "")[:300]] for t, m in messages
                 if m.get("kind") == "log" and (m.get("level") or 0) >= 50
                 and not re.search(r"\bD\d+-\d+\b", m.get("text", ""))]
        return {
            "run": self.run_id, "scenario": o.scenario, "date": datetime.datetime.utcnow().strftime("%Y-%m-%dT%H:%M:%SZ"),
            "options": {k: getattr(o, k) for k in list(DEFAULTS) + ["scenario"]},
            "timeline_s": {k: rel(v) for k, v in sorted(ev.items(), key=lambda kv: kv[1])},
            "cut_wall_time": cut,
            "devices": devices, "log_lines_50_and_up": lines[:300], "notes": self.notes, "dir": self.rundir,
        }

    def action_figures(self, d, log):
        a = self.action
        sent = a["sent"]
        after = [(t, m) for t, m in self.harness.messages if t >= sent]
        error_doc = None
        for t, category, root in documents(after):
            if category != 4:
                continue
            for dev in device_elements(root):
                for op in dev.findall("Operator"):
                    for inp in op.findall("Input"):
                        if inp.get("Error") is not None and inp.get("ID") == str(a["relay"]):
                            error_doc = error_doc or (t, int(inp.get("Error")))
        line = next(((t, m.get("text")) for t, m in after if m.get("kind") == "log"
                     and "error performing access control action" in m.get("text", "")), None)
        puts = [t for t, m, target in log if m == "PUT" and target.startswith("/TessaroService/ActivateRelay")
                and t >= sent - 0.5]
        relay_on = None
        for t, category, root in documents(after):
            for dev in device_elements(root):
                if dev.get("Number") != "1":
                    continue
                for inp in dev.findall("Input"):
                    if inp.get("ID") == str(a["relay"]) and inp.get("State") and int(inp.get("State")) & 0x40:
                        relay_on = relay_on or t
        r = lambda t: None if t is None else round(t - sent, 2)
        return {
            "sent_s_after_cut": round(sent - self.events["cut"], 2),
            "error_document_s": r(error_doc[0]) if error_doc else None,
            "error_code": error_doc[1] if error_doc else None,
            "error_line_s": r(line[0]) if line else None, "error_line": line[1] if line else None,
            "put_reached_server_s": r(puts[0]) if puts else None, "puts": len(puts),
            "relay_activated_at_host_s": r(relay_on),
        }


def make_certs(d, addresses):
    """A test CA and one server certificate naming every simulator address."""
    os.makedirs(d, exist_ok=True)
    run = lambda *a: subprocess.run(list(a), check=True, capture_output=True)
    run("openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", d + "/ca.key")
    run("openssl", "req", "-x509", "-new", "-key", d + "/ca.key", "-sha256", "-days", "2", "-subj", "/CN=partition CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        "-out", d + "/ca.pem")
    run("openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", d + "/server.key")
    run("openssl", "req", "-new", "-key", d + "/server.key", "-subj", "/CN=" + addresses[0], "-out", d + "/server.csr")
    with open(d + "/server.ext", "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
                "subjectAltName=%s\n" % ",".join("IP:" + a for a in addresses))
    run("openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
        "-CAcreateserial", "-CAserial", d + "/ca.srl", "-days", "2", "-sha256", "-extfile", d + "/server.ext",
        "-out", d + "/server.pem")
    return d


def summary_line(r):
    o = r["options"]
    parts = []
    for d in r["devices"]:
        lat = d["latency_ms"] or {}
        s = d["server"]
        by = d["lost_sent_before_during_after_outage"]
        text = "dev%d%s: sent %d" % (d["device"], " cut" if d["cut"] else "", d["sent"])
        if d["not_sent_server_down"]:
            text += " (%d not sent: server down)" % d["not_sent_server_down"]
        text += ", lost %d" % d["lost"]
        if d["cut"] and d["lost"]:
            text += " (%d before, %d in the outage, %d after)" % (by["before"], by["during"], by["after"])
        text += ", dup %d, out of order %d; latency median %s p99 %s max %s ms" % (
            d["duplicated"], d["out_of_order"], _ms(lat.get("median")), _ms(lat.get("p99")), _ms(lat.get("max")))
        if d["cut"]:
            text += "; host saw the loss %s, back at 3 %s" % (_at(d["host_saw_loss_s"]), _at(d["back_at_3_s"]))
        text += "; server: %s %d, logouts %d, sessions %d (%d rows queued)" % (
            "logins since the cut" if o["partition"] > 0 else "logins", s["logins_after_cut"] if o["partition"] > 0
            else s["logins"], s["logouts"], len(s["sessions_end"]), s["queued_rows_end"])
        if d.get("action"):
            a = d["action"]
            text += "; activate relay at +%.1f s: error document %s%s, error line %s, PUT at the server %s" % (
                a["sent_s_after_cut"], _after(a["error_document_s"]),
                " (%s)" % a["error_code"] if a["error_code"] is not None else "", _after(a["error_line_s"]),
                _after(a["put_reached_server_s"]))
        parts.append(text)
    if o["outage"] == "stop":
        what = "server stopped %g s" % o["partition"]
    else:
        what = "partition %g s" % o["partition"] if o["partition"] > 0 else "no outage"
    extras = [x for x in ("restart" if o["restart"] else "", "nginx " + o["nginx"] if o["nginx"] != "off" else "",
                          "loss %g %%" % o["loss"] if o["loss"] else "",
                          "delay %d+-%d ms" % (o["delay"], o["jitter"]) if o["delay"] or o["jitter"] else "") if x]
    return "partition %s (%s%s): %s" % (o["scenario"] or "custom", what, ", " + ", ".join(extras) if extras else "",
                                        " | ".join(parts))


def _ms(v):
    return "-" if v is None else "%.0f" % v


def _at(v):
    return "never" if v is None else "at %+.1f s" % v


def _after(v):
    return "none" if v is None else "after %.1f s" % v


def table(paths):
    """A markdown table of result files, one row per device of each run."""
    print("| scenario | device | sent | lost (before / in / after the outage) | dup | out of order "
          "| latency median / p99 / max ms | host saw the loss | back at 3 | logins since the cut | logouts "
          "| sessions at the server (rows queued) | activate relay in the outage |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for path in paths:
        with open(path) as f:
            r = json.load(f)
        for d in r["devices"]:
            lat, s, by = d["latency_ms"] or {}, d["server"], d["lost_sent_before_during_after_outage"]
            action = "-"
            if d.get("action"):
                a = d["action"]
                action = "error document %s%s; line %s; PUT %s" % (
                    _after(a["error_document_s"]), " (%s)" % a["error_code"] if a["error_code"] is not None else "",
                    _after(a["error_line_s"]), _after(a["put_reached_server_s"]))
            sent = str(d["sent"]) + (" (+%d not sent)" % d["not_sent_server_down"] if d["not_sent_server_down"] else "")
            print("| %s | %d%s | %s | %d (%d / %d / %d) | %d | %d | %s / %s / %s | %s | %s | %d | %d | %s | %s |" % (
                r["scenario"] or "custom", d["device"], " cut" if d["cut"] else "", sent, d["lost"], by["before"],
                by["during"], by["after"], d["duplicated"], d["out_of_order"], _ms(lat.get("median")),
                _ms(lat.get("p99")), _ms(lat.get("max")), _at(d["host_saw_loss_s"]) if d["cut"] else "-",
                _at(d["back_at_3_s"]) if d["cut"] else "-", s["logins_after_cut"], s["logouts"],
                "%d (%s)" % (len(s["sessions_end"]), ", ".join(str(x["queued"]) for x in s["sessions_end"])),
                action))


def parse(argv):
    p = argparse.ArgumentParser(description="A network partition between the plug-in and its servers, measured.")
    p.add_argument("--build", help="the i386 build tree (libzudodivo.so, harness, simulator)")
    p.add_argument("--table", nargs="+", metavar="JSON", help="print a markdown table of these result files and exit")
    p.add_argument("--scenario", choices=sorted(SCENARIOS), help="a preset of the options below")
    p.add_argument("--list", action="store_true", help="list the scenarios and exit")
    p.add_argument("--names", action="store_true", help="print the scenarios' names in the table's order and exit")
    p.add_argument("--devices", type=int, help="devices, each with its own simulator (default 1)")
    p.add_argument("--cut", type=int, help="how many of them (the first ones) the outage hits (default all)")
    p.add_argument("--partition", type=float, help="outage length in seconds (default 20; 0: none)")
    p.add_argument("--start", type=float, help="seconds of injection before the outage (default 10)")
    p.add_argument("--seconds", type=float, help="injection time in all (default start + partition + 30; longer "
                                                 "when a device comes back later: until 15 s after it is back at 3)")
    p.add_argument("--interval", type=int, help="ms between events, per device (default 250)")
    p.add_argument("--outage", choices=["partition", "stop"],
                   help="partition: every packet dropped both ways (default); stop: the simulator stopped, a new one "
                        "started on the same port at the end (sessions gone)")
    p.add_argument("--restart", action="store_true", default=None,
                   help="with a partition: stop the simulator during it and start a new one on the same port")
    p.add_argument("--restart-at", type=float, help="seconds into the partition for --restart (default half-way)")
    p.add_argument("--action-at", type=float, help="send activate relay this many seconds into the outage")
    p.add_argument("--nginx", choices=["off", "http", "https"], help="nginx in front of each simulator")
    p.add_argument("--loss", type=float, help="random loss %% on every link, each way (vde wirefilter)")
    p.add_argument("--delay", type=int, help="delay ms each way (vde wirefilter)")
    p.add_argument("--jitter", type=int, help="+- ms around --delay, uniform")
    p.add_argument("--settle", type=float, help="longest wait for the devices to come back after the injection (180)")
    p.add_argument("--run-id", help="prefix of the namespace names (default: zdp<pid>r<4 hex digits>)")
    p.add_argument("--out", help="directory for the run's logs and JSON (default BUILD/partition/<run>)")
    p.add_argument("--json", help="also write the JSON report here")
    p.add_argument("--summary", help="also append the summary line to this file")
    o = p.parse_args(argv)
    if o.table:
        table(o.table)
        sys.exit(0)
    if o.names:
        print("\n".join(SCENARIOS))
        sys.exit(0)
    if not o.build:
        p.error("--build is needed")
    if o.list:
        for name, (text, _) in sorted(SCENARIOS.items()):
            print("%-15s %s" % (name, text))
        sys.exit(0)
    preset = SCENARIOS[o.scenario][1] if o.scenario else {}
    for key, default in DEFAULTS.items():
        if getattr(o, key, None) is None:
            setattr(o, key, preset.get(key, default))
    if o.cut is None:
        o.cut = o.devices
    if o.partition <= 0:
        o.cut, o.partition = 0, 0
    if o.seconds is None:
        o.seconds = o.start + o.partition + 30
    if o.devices < 1 or o.devices > 200 or not 0 <= o.cut <= o.devices:
        p.error("--devices 1 to 200, --cut 0 to --devices")
    if o.interval < 10:
        p.error("--interval: at least 10 ms")
    if o.restart and o.outage != "partition":
        p.error("--restart goes with --outage partition")
    return o


def missing(o):
    """Why this run cannot go on here, or None."""
    if o.nginx != "off" and not shutil.which("nginx"):
        return "nginx is not installed (apt-get install nginx-light, or scripts/setup.sh --partition)"
    if o.nginx != "off" and not shutil.which("openssl"):
        return "nginx needs certificates made with openssl, which is not installed"
    if o.loss or o.delay or o.jitter:
        if not (shutil.which("vde_switch") and shutil.which("wirefilter")):
            return ("loss and delay need vde_switch and wirefilter (Debian's vde-switch and vde-wirefilter, or "
                    "scripts/setup.sh --partition)")
        if not os.path.exists("/dev/net/tun"):
            return "loss and delay need tap devices, and there is no /dev/net/tun"
    return None


def main(argv):
    o = parse(argv)
    reason = missing(o)
    if reason:
        print("partition: skipped %s: %s" % (o.scenario or "this run", reason))
        return 77
    build = os.path.abspath(o.build)
    run_id = o.run_id or "zdp%dr%04x" % (os.getpid(), random.randrange(0x10000))
    rundir = os.path.abspath(o.out or os.path.join(build, "partition", run_id))
    os.makedirs(rundir, exist_ok=True)
    run = Run(o, build, rundir, run_id)

    def interrupted(signum, frame):
        # once: the clean-up must not be interrupted in turn
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        raise KeyboardInterrupt()

    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)
    status = 0
    try:
        result = run.go()
    except KeyboardInterrupt:
        print("partition: interrupted; cleaning up", file=sys.stderr)
        result, status = None, 130
    except Exception as e:  # the clean-up below still runs; the reason is printed
        print("partition: FAILED: %s" % e, file=sys.stderr)
        result, status = None, 1
    finally:
        run.stop.set()
        if run.harness and run.harness.proc.poll() is None:
            run.harness.close()
        for d in run.devices:
            d.control_pool.shutdown(wait=False)
        run.topo.close()
    if result:
        path = os.path.join(rundir, "result.json")
        for target in [path] + ([o.json] if o.json else []):
            with open(target, "w") as f:
                json.dump(result, f, indent=1)
        line = summary_line(result) + " [" + path + "]"
        print(line, flush=True)
        if o.summary:
            with open(o.summary, "a") as f:
                f.write(line + "\n")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
