#!/usr/bin/python3
# What the compiler reads: each daemon source of a configured build tree run
# through the preprocessor alone, its lines counted, and the units that each
# named header reaches. Configure the tree with -DQUILM_PCH=OFF, or the
# precompiled standard headers count in every unit.
#
#   scripts/preprocessed_lines.py BUILD_DIR [--jobs N] [--hub src/web/x.h ...] [--units FILE]
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import statistics
import subprocess
import sys

# -H names every header read, one a line after dots for its depth.
header_line = re.compile(rb'^\.+ (\S+)', re.M)


def preprocess(entry, hubs):
    args = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a == '-o':
            skip = True
            continue
        if a == '-c':
            continue
        out.append(a)
    # -P: no line markers, runs of blank lines kept short; what is counted is
    # what the compiler parses.
    out += ['-E', '-P', '-H', '-o', '-']
    run = subprocess.run(out, cwd=entry['directory'], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if run.returncode != 0:
        return entry['file'], -1, set()
    files = {m.decode(errors='replace') for m in header_line.findall(run.stderr)}
    reached = {h for h in hubs if any(f.endswith('/' + h) for f in files)}
    return entry['file'], run.stdout.count(b'\n'), reached


def main():
    p = argparse.ArgumentParser()
    p.add_argument('build_dir')
    p.add_argument('--jobs', type=int, default=2)
    p.add_argument('--hub', action='append', default=[])
    p.add_argument('--units', help='write "lines file" per unit here')
    o = p.parse_args()
    # The sources the tree was configured from, which need not be this script's.
    src = None
    for line in open(os.path.join(o.build_dir, 'CMakeCache.txt')):
        if line.startswith('CMAKE_HOME_DIRECTORY:INTERNAL='):
            src = os.path.realpath(line.split('=', 1)[1].strip()) + '/src/'
    if src is None:
        print('preprocessed_lines: not a configured build tree: ' + o.build_dir, file=sys.stderr)
        return 2
    entries = [e for e in json.load(open(os.path.join(o.build_dir, 'compile_commands.json')))
               if os.path.realpath(e['file']).startswith(src) and e['file'].endswith('.cpp')]
    with concurrent.futures.ThreadPoolExecutor(o.jobs) as pool:
        results = list(pool.map(lambda e: preprocess(e, o.hub), entries))
    failed = [f for f, n, _ in results if n < 0]
    counts = sorted(((n, f[len(src):] if f.startswith(src) else f) for f, n, _ in results if n >= 0), reverse=True)
    lines = [n for n, _ in counts]
    print(f'units {len(lines)}  total {sum(lines):,} lines  median {statistics.median(lines):,.0f}')
    for h in o.hub:
        reach = sum(1 for _, n, r in results if n >= 0 and h in r)
        print(f'{h}: {reach} of {len(lines)} units ({100 * reach / len(lines):.0f} %)')
    for n, f in counts[:5]:
        print(f'  {n:,}  {f}')
    if o.units:
        with open(o.units, 'w') as w:
            for n, f in counts:
                w.write(f'{n} {f}\n')
    if failed:
        print('not preprocessed: ' + ' '.join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
