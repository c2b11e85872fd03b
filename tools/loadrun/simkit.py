"""What the load-run scripts share: a simulator (zudodivo-sim) on 127.0.0.1 started with a
ready file, its control interface, and the reaping of a process that should end by itself.

The scripts run as `python3 tools/loadrun/NAME.py`; Python puts the script's own directory
first on sys.path, so `import simkit` finds this file wherever they are started from.

Thread: whichever thread calls; a Simulator is used by one thread at a time.
"""
import json
import os
import subprocess
import time
import urllib.parse
import urllib.request


def reap(proc, timeout):
    """Waits up to timeout seconds for proc to end, then kills it and waits for that; True
    when it ended by itself."""
    try:
        proc.wait(timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return False


class Simulator:
    """zudodivo-sim of one site on 127.0.0.1, writing its ports to a ready file; its output
    goes nowhere. It ends by itself after max_seconds."""

    def __init__(self, build, site, ready, max_seconds, extra=()):
        self.ready = ready
        self.proc = subprocess.Popen([os.path.join(build, "tools/simulator/zudodivo-sim"), "--site", site,
                                      "--ready-file", ready, "--max-seconds", str(max_seconds), *extra],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.port = 0

    def wait_ready(self, timeout):
        """True once the ready file is there (the simulator writes it whole, by a rename), with
        self.port its HTTP port; False when the simulator ended or timeout seconds passed."""
        deadline = time.monotonic() + timeout
        while True:
            if os.path.exists(self.ready):
                with open(self.ready) as f:
                    self.port = json.load(f)["http"]
                return True
            if self.proc.poll() is not None or time.monotonic() > deadline:
                return False
            time.sleep(0.05)

    def control(self, command, **params):
        """The simulator's control command (/_sim/COMMAND?params); its reply's text."""
        query = urllib.parse.urlencode(params, quote_via=urllib.parse.quote)
        url = "http://127.0.0.1:%d/_sim/%s?%s" % (self.port, command, query)
        with urllib.request.urlopen(url, timeout=30) as reply:
            return reply.read().decode()

    def stop(self):
        """Ends it (SIGTERM, which it takes as a clean stop) and reaps it."""
        if self.proc.poll() is None:
            self.proc.terminate()
        reap(self.proc, 10)
