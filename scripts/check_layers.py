#!/usr/bin/env python3
"""Checks that no product file includes a header of a higher layer.

The layers, from high to low: plugin, device, operators and components (one level),
service, host. A file may include headers of its own layer and of lower ones; tests/,
tools/, fuzz/ and bench/ may include anything. Prints one line per offending include,
"file:line: layer includes higher layer: "header"", and exits 1 when there is any.
  scripts/check_layers.py [ROOT]        ROOT: the source tree (default: this script's tree)
"""
import os
import re
import sys

# folder -> level; a higher number is a higher layer
LEVELS = {"plugin": 4, "device": 3, "operators": 2, "components": 2, "service": 1, "host": 0}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = 0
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
                        if not match:
                            continue
                        target = match.group(1)
                        if LEVELS.get(target, -1) > level:
                            print("%s:%d: %s includes higher layer %s: \"%s\""
                                  % (os.path.relpath(path, root), number, layer, target,
                                     text.split('"')[1]))
                            faults += 1
    if faults:
        print("layer check: %d include(s) from a higher layer; the layers, high to low: "
              "plugin, device, operators/components, service, host" % faults)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
