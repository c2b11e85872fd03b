#!/usr/bin/env python3
"""The plug-in as the host sees it: the resident size, the peak and the CPU time of the
process that loaded it. N simulators on 127.0.0.1, each of one site of D doors (a door is
five components: the door, its lock, its reader, its contact and its REX input), and the
harness (zudodivo-harness --config, with --json unless --readable) with one device for
each. Every figure is one command and prints one line.

    tools/loadrun/host_figures.py BUILD_DIR memory   [options]
    tools/loadrun/host_figures.py BUILD_DIR cpu      [options]
    tools/loadrun/host_figures.py BUILD_DIR oversize [options]

memory: the harness's VmRSS and VmHWM (the kernel's figures, nothing trimmed) --after
  seconds after the last device's discovery ended (its "getting access control modules"
  line), less those of a baseline run of 1 device of 15 components made the same way,
  divided by the difference in components (KiB a component); so the harness's own size and
  the plug-in's fixed part cancel out. The peak holds the pages of the connect.
cpu: the harness process's CPU time (user and system) over --seconds, as a share of one
  core, --settle seconds after the last discovery ended; --changes C makes each server
  change C input states a second (C REX inputs going to alarm and back every 2 s each).
oversize: --settle seconds after the connect, every server answers each events request
  from then on with an endless reply (the simulator's fault "oversize" on
  "TessaroService/EventsAndStayAlive", 1 TB announced); over --seconds: the harness's
  highest VmRSS above its resident size before, whether it is still alive and answers
  (its loop closes the plug-in at the end), and the log lines a device wrote.

--states all makes the servers answer every states request with every listed component
(the site setting states=all); the default answers with what changed since the request's
status id, as a server does. Everything the run starts stops by itself.
"""
import argparse
import collections
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

from simkit import Simulator, reap

CONNECT_LINE = b"getting access control modules"
FIRST_INPUT = 5000
FIRST_DOOR = 1000
TOP = int(os.environ.get("TOP", "3"))  # oversize: the most frequent warnings named


def site_text(doors, relays, states, changes):
    lines = ['server name="Host figures" version="7.2.1" states=%s' % states, "user name=admin password=secret"]
    for k in range(doors):
        lines.append('input id=%d name="Contact %d"' % (FIRST_INPUT + 2 * k, k))
        lines.append('input id=%d name="Exit %d"' % (FIRST_INPUT + 2 * k + 1, k))
        lines.append('door id=%d name="Door %d" contact=%d rex=%d unlock=5'
                     % (FIRST_DOOR + k, k, FIRST_INPUT + 2 * k, FIRST_INPUT + 2 * k + 1))
    for k in range(relays):
        lines.append('relay id=%d name="Relay %d"' % (9000 + k, k))
    # changes a second: that many REX inputs, each to alarm and back every 2 s (one change a
    # second each), spread over the second.
    for j in range(changes):
        rex = FIRST_INPUT + 2 * j + 1
        lines.append("event after=%.3f every=2 UNIQUEID=%d STATE=ALARM" % (1 + j / changes, rex))
        lines.append("event after=%.3f every=2 UNIQUEID=%d STATE=NORMAL" % (2 + j / changes, rex))
    return "\n".join(lines) + "\n"


class Harness:
    """The harness with one device a simulator; reads its output as it comes and keeps only
    the log lines (time, text) and the number of finished discoveries."""

    def __init__(self, build, sims, directory, readable, seconds):
        config = os.path.join(directory, "config.xml")
        with open(config, "w") as f:
            f.write('<Orlin Delta="0"><AccessDevices ID="4849664">')
            for n, sim in enumerate(sims, 1):
                f.write('<Device Number="%d" Enabled="1" Name="Host %d" ipAddress="127.0.0.1" Port="%d" '
                        'username="admin" password="secret"/>' % (n, n, sim.port))
            f.write("</AccessDevices></Orlin>")
        command = [os.path.join(build, "tools/harness/zudodivo-harness"), "--library",
                   os.path.join(build, "libzudodivo.so"), "--workdir", os.path.join(directory, "work"),
                   "--config", config, "--seconds", str(seconds)]
        if not readable:
            command.append("--json")
        self.readable = readable
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid
        self.lock = threading.Lock()
        self.connected = 0
        self.connected_at = None
        self.documents = 0  # status documents
        self.logs = []  # (monotonic seconds, text)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            if self.readable:
                log = line.startswith(b"[") and line.find(b"] log ", 0, 40) >= 0
                status = not log and line.startswith(b"[") and line.find(b"] document 4 ", 0, 40) >= 0
            else:
                log = line.startswith(b'{"t":') and line.find(b'"kind":"log"', 0, 60) >= 0
                status = not log and line.find(b'"category":4,', 0, 80) >= 0
            if status:
                self.documents += 1  # one writer; read without the lock as a rough count
            if not log:
                continue
            now = time.monotonic()
            with self.lock:
                self.logs.append((now, line))
                if CONNECT_LINE in line:
                    self.connected += 1
                    self.connected_at = now

    def wait_connected(self, devices, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.proc.poll() is None:
            with self.lock:
                if self.connected >= devices:
                    return self.connected_at
            time.sleep(0.05)
        return None

    def status(self):
        """VmRSS and VmHWM in KiB, or None once the process is gone."""
        try:
            with open("/proc/%d/status" % self.pid) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])
        except (OSError, KeyError, ValueError):
            return None

    def cpu_ticks(self):
        with open("/proc/%d/stat" % self.pid) as f:
            rest = f.read().rsplit(")", 1)[1].split()
        return int(rest[11]) + int(rest[12])  # utime, stime

    def alive(self):
        return self.proc.poll() is None and self.status() is not None

    def stop(self):
        """Ends the session as at a host's shut-down; True when the plug-in's loop ended and
        the harness exited by itself."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        if not reap(self.proc, 60):
            return False
        self.reader.join(timeout=10)
        return self.proc.returncode == 0


class Run:
    """Simulators and the harness of one measurement, in a temporary directory of its own."""

    def __init__(self, args, devices, doors, relays, limit):
        self.directory = tempfile.mkdtemp(prefix="zudodivo-host-figures-")
        site = os.path.join(self.directory, "site.site")
        with open(site, "w") as f:
            f.write(site_text(doors, relays, args.states, args.changes))
        self.devices = devices
        self.components = devices * (5 * doors + relays)
        self.sims = [Simulator(args.build, site, os.path.join(self.directory, "ready%d.json" % n), limit + 60)
                     for n in range(devices)]
        self.harness = None
        self.error = None
        if not all(sim.wait_ready(30) for sim in self.sims):
            self.error = "a simulator did not start"
            return
        started = time.monotonic()
        self.harness = Harness(args.build, self.sims, self.directory, args.readable, limit)
        self.connected_at = self.harness.wait_connected(devices, args.connect_seconds)
        if self.connected_at is None:
            self.error = "the devices did not all connect in %d s" % args.connect_seconds
        else:
            self.connect_seconds = self.connected_at - started

    def sleep_until(self, seconds_after_connect):
        left = self.connected_at + seconds_after_connect - time.monotonic()
        if left > 0:
            time.sleep(left)

    def close(self):
        ended = self.harness.stop() if self.harness else True
        for sim in self.sims:
            sim.stop()
        shutil.rmtree(self.directory, ignore_errors=True)
        return ended


def log_fields(line, readable):
    """(level, text) of a log line as the harness printed it."""
    if readable:  # "[   1.234] log 50: text"
        head, _, text = line.partition(b": ")
        level = head.rsplit(b" ", 1)[-1]
    else:  # {"t":..,"kind":"log","level":50,...,"text":"..."}
        level = line.split(b'"level":', 1)[-1].split(b",", 1)[0]
        text = line.split(b'"text":"', 1)[-1].rstrip(b"\n").rstrip(b"}").rstrip(b'"')
    try:
        return int(level), text.rstrip().decode(errors="replace")
    except ValueError:
        return 0, text.rstrip().decode(errors="replace")


def describe(args, devices, doors, relays):
    per = 5 * doors + relays
    return "%d x %d components, %s, states %s%s" % (devices, per, "readable" if args.readable else "--json",
                                                   args.states,
                                                   ", %d input changes/s a server" % args.changes if args.changes else "")


def resident(args, devices, doors, relays):
    """(components, VmRSS KiB, VmHWM KiB, seconds from the harness's start to the connect)."""
    run = Run(args, devices, doors, relays, args.connect_seconds + args.after + 60)
    try:
        if run.error:
            return None, run.error
        run.sleep_until(args.after)
        figures = run.harness.status()
        if figures is None:
            return None, "the harness ended"
        return (run.components, figures[0], figures[1], run.connect_seconds), None
    finally:
        run.close()


def memory(args):
    base, error = resident(args, 1, 3, 0)
    if base is None:
        return "memory: baseline 1 x 15: " + error
    measured, error = resident(args, args.devices, args.doors, args.relays)
    if measured is None:
        return "memory %s: %s" % (describe(args, args.devices, args.doors, args.relays), error)
    components = measured[0] - base[0]
    return ("memory %s: resident %.2f KiB/component, peak %.2f KiB/component, %d s after connect "
            "(resident %.1f MB, peak %.1f MB; 1 x 15: %.1f / %.1f MB; connect %.1f s)"
            % (describe(args, args.devices, args.doors, args.relays),
               (measured[1] - base[1]) / components, (measured[2] - base[2]) / components, args.after,
               measured[1] / 1024, measured[2] / 1024, base[1] / 1024, base[2] / 1024, measured[3]))


def cpu(args):
    run = Run(args, args.devices, args.doors, args.relays, args.connect_seconds + args.settle + args.seconds + 60)
    try:
        if run.error:
            return "cpu %s: %s" % (describe(args, args.devices, args.doors, args.relays), run.error)
        run.sleep_until(args.settle)
        hz = os.sysconf("SC_CLK_TCK")
        t0, w0, d0 = run.harness.cpu_ticks(), time.monotonic(), run.harness.documents
        if args.perf:
            subprocess.run(["perf", "record", "-F", "499", "-g", "-p", str(run.harness.pid), "-o", args.perf,
                            "--", "sleep", str(args.seconds)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            time.sleep(args.seconds)
        t1, w1, d1 = run.harness.cpu_ticks(), time.monotonic(), run.harness.documents
        rss = run.harness.status()
        return ("cpu %s: %.2f %% of one core over %d s, %d s after connect (%.0f status documents/s, "
                "resident %.1f MB)"
                % (describe(args, args.devices, args.doors, args.relays), (t1 - t0) / hz / (w1 - w0) * 100,
                   args.seconds, args.settle, (d1 - d0) / (w1 - w0), rss[0] / 1024 if rss else 0))
    finally:
        run.close()


def oversize(args):
    run = Run(args, args.devices, args.doors, args.relays, args.connect_seconds + args.settle + args.seconds + 60)
    try:
        if run.error:
            return "oversize: " + run.error
        run.sleep_until(args.settle)
        base = run.harness.status()[0]
        with run.harness.lock:
            mark = len(run.harness.logs)
        for sim in run.sims:
            sim.control("fault", path="TessaroService/EventsAndStayAlive", kind="oversize", bytes=str(1 << 40))
        highest, lived = base, True
        until = time.monotonic() + args.seconds
        while time.monotonic() < until:
            figures = run.harness.status()
            if figures is None or not run.harness.alive():
                lived = False
                break
            highest = max(highest, figures[0])
            time.sleep(0.2)
        end = run.harness.status()
        for sim in run.sims:
            sim.control("clearfaults")
        with run.harness.lock:
            lines = [text for _, text in run.harness.logs[mark:]]
        warnings, logins = collections.Counter(), 0
        for line in lines:
            level, text = log_fields(line, args.readable)
            logins += text == "Operator 'admin' Login successful"
            if level >= 50:
                warnings[re.sub(r"\d+", "#", text)] += 1  # addresses and numbers alike
        common = "; ".join("%d x \"%s\"" % (count, text[:100]) for text, count in warnings.most_common(TOP))
        ended = run.close()
        run = None
        return ("oversize %d servers (%s): resident +%.0f MB over its base of %.0f MB at most, +%.0f MB at the end; "
                "the harness %s; %.1f log lines a device in %d s, %.1f of them at level 50 or more, %.1f logins "
                "a device (level 50 or more: %s)"
                % (args.devices, describe(args, args.devices, args.doors, args.relays), (highest - base) / 1024,
                   base / 1024, ((end[0] if end else base) - base) / 1024,
                   "lived and closed the plug-in" if lived and ended else
                   ("lived but did not close cleanly" if lived else "died"),
                   len(lines) / args.devices, args.seconds, sum(warnings.values()) / args.devices,
                   logins / args.devices, common or "none"))
    finally:
        if run:
            run.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="the build directory (libzudodivo.so, the harness and the simulator)")
    parser.add_argument("figure", choices=["memory", "cpu", "oversize"])
    parser.add_argument("--devices", type=int, default=50)
    parser.add_argument("--doors", type=int, default=200, help="doors a site (five components each)")
    parser.add_argument("--relays", type=int, default=0, help="relays a site")
    parser.add_argument("--states", choices=["changed", "all"], default="changed")
    parser.add_argument("--readable", action="store_true", help="the harness's readable output, not --json")
    parser.add_argument("--changes", type=int, default=0, help="input changes a second on each server")
    parser.add_argument("--after", type=int, default=20, help="memory: seconds after the connect")
    parser.add_argument("--settle", type=int, default=10, help="cpu, oversize: seconds after the connect")
    parser.add_argument("--seconds", type=int, help="cpu, oversize: measuring time (default 15, 30)")
    parser.add_argument("--connect-seconds", type=int, default=180)
    parser.add_argument("--perf", metavar="FILE", help="cpu: the measuring time under perf record -g into FILE")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if args.seconds is None:
        args.seconds = 30 if args.figure == "oversize" else 15
    if args.devices < 1 or args.doors < 3 or args.relays < 0 or not 0 <= args.changes <= args.doors:
        parser.error("--devices 1 or more, --doors 3 or more, --changes 0 to --doors")
    if args.changes and args.figure == "memory":
        parser.error("--changes is for cpu and oversize (the baseline site has 3 doors)")
    print({"memory": memory, "cpu": cpu, "oversize": oversize}[args.figure](args), flush=True)


if __name__ == "__main__":
    main()
