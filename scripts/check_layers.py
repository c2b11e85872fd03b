#!/usr/bin/env python3
"""Checks that no product file includes a header of a higher layer, and that components only decide.

The layers, from high to low: plugin, device, operators and components (one level),
service, host. A file may include headers of its own layer and of lower ones; tests/,
tools/, fuzz/ and bench/ may include anything. Components take a row in and hand effects
out: a file of components/ includes neither the host link (host/HostLink.h, the logger and
the host's documents), nor the clock (<ctime>, <chrono>, <time.h>, <sys/time.h> and the
like), nor the transport or the sessions of service/ (the device does all the talking).
Prints one line per offending include, "file:line: layer includes higher layer: "header""
or "file:line: components includes what a component may not use: "header"", then a summary
line per kind, and exits 1 when there is any.
  scripts/check_layers.py [ROOT]        ROOT: the source tree (default: this script's tree)
"""
import os
import re
import sys

# folder -> level; a higher number is a higher layer
LEVELS = {"plugin": 4, "device": 3, "operators": 2, "components": 2, "service": 1, "host": 0}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')

# What a component may not include: its device talks to the host and the server and reads
# the clock for it.
NOT_FOR_COMPONENTS = {
    "host/HostLink.h": "the host link",
    "service/IHttp.h": "the transport",
    "service/CCurlHttp.h": "the transport",
    "service/HttpAwait.h": "the transport",
    "service/TransferRecords.h": "the transport",
    "service/ISession.h": "a session",
    "service/CVLSession.h": "a session",
    "ctime": "the clock",
    "chrono": "the clock",
    "time.h": "the clock",
    "sys/time.h": "the clock",
    "sys/timeb.h": "the clock",
    "sys/times.h": "the clock",
}
NOT_FOR_COMPONENTS_PREFIXES = {"boost/chrono": "the clock", "boost/date_time": "the clock",
                               "boost/timer": "the clock"}


def component_fault(header):
    if header in NOT_FOR_COMPONENTS:
        return NOT_FOR_COMPONENTS[header]
    for prefix, what in NOT_FOR_COMPONENTS_PREFIXES.items():
        if header == prefix + ".hpp" or header.startswith(prefix + "/"):
            return what
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = 0
    deciders = 0
    for layer, level in LEVELS.items():
        folder = os.path.join(root, layer)
        for dirpath, _, names in os.walk(folder):
            for name in sorted(names):
                if not name.endswith((".h", ".hpp", ".cpp", ".cc")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, text in enumerate(source, 1):
                        match = INCLUDE.match(text)
                        if match:
                            target = match.group(1)
                            if LEVELS.get(target, -1) > level:
                                print("%s:%d: %s includes higher layer %s: \"%s\""
                                      % (os.path.relpath(path, root), number, layer, target,
                                         text.split('"')[1]))
                                faults += 1
                        match = ANY_INCLUDE.match(text)
                        what = component_fault(match.group(1)) if match and layer == "components" else None
                        if what:
                            print("%s:%d: components includes %s, which a component may not use: \"%s\""
                                  % (os.path.relpath(path, root), number, what, match.group(1)))
                            deciders += 1
    if faults:
        print("layer check: %d include(s) from a higher layer; the layers, high to low: "
              "plugin, device, operators/components, service, host" % faults)
    if deciders:
        print("layer check: %d include(s) a component may not use; components only decide: their "
              "device talks to the host and the server and reads the clock" % deciders)
    return 1 if faults or deciders else 0


if __name__ == "__main__":
    sys.exit(main())
