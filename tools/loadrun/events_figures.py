#!/usr/bin/env python3
"""Measures how a device's own work affects its events, through the real library loaded by
the harness (zudodivo-harness --stdin --json) and simulators on 127.0.0.1. Each case prints
one line of figures; times are wall-clock milliseconds measured here, from the moment the
cause was set up at the simulator to the moment the harness printed the document.

    tools/loadrun/events_figures.py BUILD_DIR [case ...]

Cases (default: all): actions, sitechanges, statesfault, logins, discovery, burst.
"""
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

from simkit import Simulator


class Sim(Simulator):
    """The simulator of one site, in a temporary directory of its own, once it is ready."""

    def __init__(self, build, site_text, extra=()):
        self.dir = tempfile.mkdtemp(prefix="zd-figures-")
        site = os.path.join(self.dir, "site.site")
        with open(site, "w") as f:
            f.write(site_text)
        super().__init__(build, site, os.path.join(self.dir, "ready.json"), 600, extra)
        if not self.wait_ready(10):
            raise RuntimeError("the simulator did not start")

    def requests(self, prefix):
        return [line for line in self.control("log").splitlines() if line.split("\t")[3].startswith(prefix)]

    def sessions(self):
        return len([line for line in self.control("sessions").splitlines() if line.strip()])


class Harness:
    def __init__(self, build):
        self.workdir = tempfile.mkdtemp(prefix="zd-figures-wd-")
        self.proc = subprocess.Popen([os.path.join(build, "tools/harness/zudodivo-harness"), "--library",
                                      os.path.join(build, "libzudodivo.so"), "--workdir", self.workdir, "--stdin",
                                      "--json"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.messages = []  # (ms since start, text)
        self.start = time.monotonic()
        self.lock = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            with self.lock:
                self.messages.append((self.now(), message.get("text", "")))
                self.lock.notify_all()

    def now(self):
        return (time.monotonic() - self.start) * 1000.0

    def feed(self, kind, document):
        self.proc.stdin.write("@%s\n%s\n" % (kind, document))
        self.proc.stdin.flush()

    def wait(self, predicate, timeout=120.0, since=0):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for ms, text in self.messages[since:]:
                    if predicate(text):
                        return ms
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)

    def count(self, predicate, since=0):
        with self.lock:
            return sum(1 for _, text in self.messages[since:] if predicate(text))

    def mark(self):
        with self.lock:
            return len(self.messages)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def device_config(port, user="admin", password="secret", delta=0):
    return ('<Orlin Delta="%d"><AccessDevices ID="4849664"><Device Number="1" Enabled="1" Name="S" '
            'ipAddress="127.0.0.1" Port="%d" username="%s" password="%s"/></AccessDevices></Orlin>'
            % (delta, port, user, password))


def small_site():
    return ('server name="Figures" version="7.2.1"\nuser name=admin password=secret\n'
            'user name=guard password="guard pass"\n'
            'door id=10 name="Front" contact=31\nrelay id=20 name="Gate"\ninput id=31 name="Contact"\n')


def connect(build, site_text, extra=()):
    """A simulator of the site and the harness with one device on it, once that is connected."""
    sim = Sim(build, site_text, extra)
    host = Harness(build)
    host.feed("config", device_config(sim.port))
    host.wait(connected)
    return sim, host


def finish(sim, host):
    host.close()
    sim.stop()


def holder(name):
    return lambda text: (' User="%s"' % name) in text


def connected(text):
    return "getting access control modules" in text


def case_actions(build):
    """8 relay actions answered 3 s late each, a service forgetting sessions idle for 10 s,
    an access event 3 s in."""
    sim, host = connect(build, small_site(), ["--session-idle-seconds", "10"])
    time.sleep(2.5)
    sim.control("fault", path="TessaroService/ActivateRelay", kind="delay", ms="3000", count="8")
    inputs = "".join('<Input ID="2" Action="32"/>' for _ in range(8))
    host.feed("action", '<Orlin><AccessDevices ID="4849664"><Device Number="1"><Operator ID="op1" '
              'Username="admin" Password="secret"/>%s</Device></AccessDevices></Orlin>' % inputs)
    time.sleep(3)
    mark = host.mark()
    t0 = host.now()
    sim.control("event", ENUM="202", UNIQUEID="10", P2TXT="1, Jane Roe")
    t1 = host.wait(holder("Jane Roe"), 60, mark)
    host.wait(lambda t: False, 24)  # the actions end
    logins = len(sim.requests("/TessaroService/Login"))
    print("actions: access event during 8 queued 3 s actions (idle limit 10 s): %s, logins %d, reconnects %d"
          % ("delivered after %.0f ms" % (t1 - t0) if t1 else "LOST", logins,
             host.count(lambda t: 'Connected="2"' in t, mark)))
    finish(sim, host)


def large_site(doors, relays, inputs):
    text = 'server name="Large" version="7.2.1"\nuser name=admin password=secret\ndoor id=10 name="Door 10"\n'
    text += "".join('door id=D%d name="Door %d"\n' % (i, i) for i in range(1, doors))
    text += "".join('relay id=R%d name="Relay %d"\n' % (i, i) for i in range(relays))
    text += "".join('input id=I%d name="Input %d"\n' % (i, i) for i in range(inputs))
    return text


def case_sitechanges(build):
    """10 site-change rows within 1 s on a 1,000-component site, then an access event."""
    sim, host = connect(build, large_site(200, 200, 200))
    time.sleep(2.5)
    lists = len(sim.requests("/TessaroService/Inputs?"))
    mark = host.mark()
    t0 = host.now()
    for i in range(10):
        sim.control("configchange", enum=str((408, 417, 432)[i % 3]))
        time.sleep(0.1)
    sim.control("event", ENUM="202", UNIQUEID="10", P2TXT="1, After")
    t1 = host.wait(holder("After"), 120, mark)
    print("sitechanges: 10 site changes in 1 s on 1,000 components, then an access event: %s, %d re-reads"
          % ("event %.0f ms after the first change" % (t1 - t0) if t1 else "LOST",
             len(sim.requests("/TessaroService/Inputs?")) - lists))
    finish(sim, host)


def case_statesfault(build):
    """An events reply still coming (800 ms late) when the states request of its poll fails."""
    sim, host = connect(build, small_site())
    delivered = 0
    runs = 5
    for run in range(runs):
        states = len(sim.requests("/TessaroService/ComponentsStates"))
        while len(sim.requests("/TessaroService/ComponentsStates")) <= states:
            time.sleep(0.02)
        mark = host.mark()
        sim.control("fault", path="TessaroService/EventsAndStayAlive", kind="delay", ms="800", count="1")
        sim.control("fault", path="TessaroService/ComponentsStates", kind="truncate", count="1")
        sim.control("event", ENUM="202", UNIQUEID="10", P2TXT="1, Run %d" % run)
        if host.wait(holder("Run %d" % run), 30, mark):
            delivered += 1
        host.wait(lambda t: 'Connected="3"' in t, 30, mark)
    print("statesfault: events reply in flight when a states request fails: delivered %d of %d" % (delivered, runs))
    finish(sim, host)


def case_logins(build):
    """12 setting changes (the service user) while every login is answered 1.5 s late."""
    sim = Sim(build, small_site())
    sim.control("fault", path="TessaroService/Login", kind="delay", ms="1500", count="13")
    host = Harness(build)
    host.feed("config", device_config(sim.port))
    for i in range(12):
        while len(sim.requests("/TessaroService/Login")) < i + 1:
            time.sleep(0.02)
        user, password = ("guard", "guard pass") if i % 2 == 0 else ("admin", "secret")
        host.feed("config", device_config(sim.port, user, password, delta=1))
    host.wait(connected, 60)
    time.sleep(4)  # the logins given up are answered and ended
    print("logins: 12 setting changes during slow logins: %d logins, %d logouts, %d sessions left at the service"
          % (len(sim.requests("/TessaroService/Login")), len(sim.requests("/TessaroService/Logout")), sim.sessions()))
    finish(sim, host)


def case_discovery(build):
    """An input alarm 3 s into the discovery of a 10,000-input site."""
    text = 'server name="Inputs" version="7.2.1"\nuser name=admin password=secret\n'
    text += "".join('input id=I%d name="Input %d"\n' % (i, i) for i in range(10000))
    sim = Sim(build, text)
    host = Harness(build)
    host.feed("config", device_config(sim.port))
    t_login = host.wait(lambda t: 'Connected="3"' in t, 60)
    time.sleep(3)
    mark = host.mark()
    t0 = host.now()
    sim.control("event", UNIQUEID="I5", STATE="ALARM")
    t_done = host.wait(connected, 120)
    t1 = host.wait(lambda t: '<Input ID="6" State="524290"' in t, 120, mark)
    print("discovery: 10,000 inputs read in %.0f ms; an alarm 3 s in arrived %s after it (%.0f ms after the list)"
          % (t_done - t_login, "%.0f ms" % (t1 - t0) if t1 else "NEVER", (t1 - t_done) if t1 else -1))
    finish(sim, host)


def case_burst(build):
    """3,000 events queued at once."""
    sim, host = connect(build, small_site())
    time.sleep(2.5)
    # Queued while the events path is held, so that they are all there at once.
    sim.control("fault", path="TessaroService/EventsAndStayAlive", kind="status", status="503")
    time.sleep(2.5)
    for i in range(3000):
        sim.control("event", ENUM="202", UNIQUEID="10", P2TXT="1, Card %d" % i)
    mark = host.mark()
    t0 = host.now()
    sim.control("clearfaults", path="TessaroService/EventsAndStayAlive")
    t_first = host.wait(holder("Card 0"), 60, mark)
    t_last = host.wait(holder("Card 2999"), 60, mark)
    order = [text.split(' User="')[1].split('"')[0] for _, text in host.messages[mark:] if ' User="Card ' in text]
    in_order = order == ["Card %d" % i for i in range(3000)]
    print("burst: 3,000 events queued at once: first %.0f ms, last %.0f ms after the events path answered "
          "again, %d received, in order: %s" % (t_first - t0, t_last - t0, len(order), in_order))
    finish(sim, host)


CASES = {"actions": case_actions, "sitechanges": case_sitechanges, "statesfault": case_statesfault,
         "logins": case_logins, "discovery": case_discovery, "burst": case_burst}

if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    for name in sys.argv[2:] or list(CASES):
        CASES[name](os.path.abspath(sys.argv[1]))
