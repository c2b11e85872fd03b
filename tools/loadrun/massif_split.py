#!/usr/bin/env python3
"""Reads a massif profile of the harness (tools/loadrun/harness_peak.sh with MASSIF=FILE) and
splits its heap by who allocated it: the harness itself (its copies of the messages it
prints: the first "qv::" frame above the allocation is in qv::harness), the plug-in (the
first "qv::" frame is the plug-in's, libraries it calls included), and other (no "qv::"
frame: the C++ runtime, libraries at start-up). Massif must have kept detailed snapshots
(harness_peak.sh runs it with --detailed-freq=1).

  massif_split.py FILE                  the heap peak and its split; the plug-in's own peak
  massif_split.py FILE --series         one line per snapshot
  massif_split.py FILE --sites [N]      each allocation site's largest amount in any snapshot
                                        (sites named by their first N "qv::" frames, default 2)
  massif_split.py FILE --snapshot K     the sites of snapshot K
"""
import argparse
import collections
import re
import signal
import sys

NODE = re.compile(r'^( *)n(\d+): (\d+) (.*)$')


def parse_tree(lines, i):
    m = NODE.match(lines[i])
    node = {'bytes': int(m.group(3)), 'desc': m.group(4), 'kids': []}
    count = int(m.group(2))
    i += 1
    for _ in range(count):
        kid, i = parse_tree(lines, i)
        node['kids'].append(kid)
    return node, i


def snapshots(path):
    lines = open(path, errors='replace').read().split('\n')
    snaps, snap, i = [], None, 0
    while i < len(lines):
        line = lines[i]
        if line.startswith('snapshot='):
            snap = {'n': int(line.split('=')[1])}
            snaps.append(snap)
        elif snap is not None and line.startswith('mem_heap_B='):
            snap['heap'] = int(line.split('=')[1])
        elif snap is not None and line.startswith('mem_heap_extra_B='):
            snap['extra'] = int(line.split('=')[1])
        elif snap is not None and line.startswith('heap_tree='):
            snap['kind'] = line.split('=')[1]
            if snap['kind'] in ('detailed', 'peak'):
                snap['tree'], i = parse_tree(lines, i + 1)
                continue
        i += 1
    return snaps


def owner(path):
    for desc in path:
        if 'qv::harness::' in desc:
            return 'harness'
        if 'qv::' in desc:
            return 'plug-in'
    return 'other'


def leaves(node, path, visit):
    """Calls visit(path, bytes) for the bytes each node holds beyond its children."""
    path = path + [node['desc']]
    covered = 0
    for kid in node['kids']:
        leaves(kid, path, visit)
        covered += kid['bytes']
    if node['bytes'] > covered:
        visit(path, node['bytes'] - covered)


def split(snap):
    out = collections.Counter()
    if 'tree' in snap:
        leaves(snap['tree'], [], lambda path, n: out.update({owner(path): n}))
    return out


def sites(snap, depth):
    out = collections.Counter()

    def visit(path, n):
        frames = [re.sub(r'^0x[0-9A-F]+: ', '', d) for d in path if 'qv::' in d]
        key = ' <- '.join(f[:100] for f in frames[:depth]) if frames else '(no qv:: frame)'
        out[key] += n
    if 'tree' in snap:
        leaves(snap['tree'], [], visit)
    return out


def mb(n):
    return '%.1f MB' % (n / 1e6)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('file')
    parser.add_argument('--series', action='store_true')
    parser.add_argument('--sites', nargs='?', const=2, type=int)
    parser.add_argument('--snapshot', type=int)
    args = parser.parse_args()
    snaps = snapshots(args.file)
    detailed = [s for s in snaps if 'tree' in s]
    if not detailed:
        sys.exit('no detailed snapshots in ' + args.file)
    for s in snaps:
        s['split'] = split(s)
    if args.series:
        for s in detailed:
            print('%4d %s: harness %s, plug-in %s, other %s' % (s['n'], mb(s['heap']), mb(s['split']['harness']),
                                                              mb(s['split']['plug-in']), mb(s['split']['other'])))
    if args.snapshot is not None:
        snap = [s for s in detailed if s['n'] == args.snapshot][0]
        for key, n in sites(snap, args.sites or 2).most_common(30):
            print('  %8s %s' % (mb(n), key))
    elif args.sites:
        best, where = collections.Counter(), {}
        for s in detailed:
            for key, n in sites(s, args.sites).items():
                if n > best[key]:
                    best[key], where[key] = n, s['n']
        for key, n in best.most_common(30):
            print('  %8s (snapshot %d) %s' % (mb(n), where[key], key))
    peak = max(detailed, key=lambda s: s['heap'])
    own = max(detailed, key=lambda s: s['split']['plug-in'])
    print('heap peak %s (snapshot %d: harness %s, plug-in %s, other %s); the plug-in\'s own peak %s (snapshot %d)' %
          (mb(peak['heap']), peak['n'], mb(peak['split']['harness']), mb(peak['split']['plug-in']),
           mb(peak['split']['other']), mb(own['split']['plug-in']), own['n']))


if __name__ == '__main__':
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quietly, into head
    main()
