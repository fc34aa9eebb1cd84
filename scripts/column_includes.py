#!/usr/bin/python3
# Gives every file the headers of the catalogue tables it names: a file that
# writes users::domain or store_columns::cobjs:: includes
# config/columns/users.h or config/columns/cobjs.h, placed in its include
# block's order, and loses the headers of tables it no longer names. Areas below config
# are left alone (they cannot include it). Run it after a merge: a file that
# came to name another table builds again. --check only lists the files it
# would change, and fails when there is one.
#
#   scripts/column_includes.py [--check] [FILE...]   (default: src tests bench fuzz)
import os
import re
import sys

root = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
below_config = ('src/core/', 'src/util/', 'src/crypto/', 'src/storage/')
table_start = re.compile(r'^quilm_(memory|disk|store)_table\((\w+)\)$', re.M)


def catalogue_tables():
    tables = {}
    lst = open(os.path.join(root, 'src/config/catalogue_column_list.h')).read()
    for frag in re.findall(r'#include "config/columns/(\w+)_list.h"', lst):
        text = open(os.path.join(root, 'src/config/columns', frag + '_list.h')).read()
        for kind, name in table_start.findall(text):
            tables[name] = kind
    return tables


# Comments, strings and character literals name no table.
code_noise = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def tables_named(text, tables):
    code = code_noise.sub(' ', text)
    used = set()
    for m in re.finditer(r'(?<![\w:])((?:\w+)?::)?(\w+)::', code):
        name = m.group(2)
        kind = tables.get(name)
        if kind is None:
            continue
        qual = m.group(1)
        if kind == 'store':
            if qual == 'store_columns::':
                used.add(name)
        elif qual is None or qual == '::':
            used.add(name)
    return used


include_line = re.compile(r'^#include "([^"]+)"')


def own_header(path, inc):
    base = os.path.splitext(os.path.basename(path))[0]
    return os.path.splitext(os.path.basename(inc))[0] == base


def rewrite(path, tables):
    text = open(path).read()
    lines = text.split('\n')
    rel = os.path.relpath(os.path.realpath(path), root)
    if rel.startswith(below_config) or rel.startswith('src/config/columns/') or rel == 'src/config/catalogue_column_list.h':
        return False
    # A file that walks every table through the list's own macros names them
    # in no way this can see: it keeps the table headers it has.
    walks_list = '#include "config/catalogue_column_list.h"' in text
    wanted = {'config/columns/%s.h' % t for t in tables_named(text, tables)}
    table_headers = {'config/columns/%s.h' % t for t in tables}
    # The table headers the file has but does not need go.
    keep = []
    present = set()
    for ln in lines:
        m = include_line.match(ln)
        if m and m.group(1) in table_headers and m.group(1) not in wanted and not walks_list:
            continue
        if m:
            present.add(m.group(1))
        keep.append(ln)
    lines = keep
    for inc in sorted(wanted - present):
        quoted = [(i, include_line.match(ln).group(1)) for i, ln in enumerate(lines)
                  if include_line.match(ln) and not include_line.match(ln).group(1).startswith('.')]
        # Where the include block's order has the new line: before the first
        # include that sorts after it and follows one that sorts before it,
        # among the config includes where the block has them.
        skip_first = bool(quoted) and quoted[0][0] == min(i for i, _ in quoted) and own_header(path, quoted[0][1])
        body = quoted[1:] if skip_first else quoted
        candidates = []
        for k, (i, name) in enumerate(body):
            prev = body[k - 1][1] if k > 0 else None
            if name > inc and (prev is None or prev < inc):
                candidates.append((i, prev, name))
        at = None
        for i, prev, name in candidates:
            if name.startswith('config/') or (prev or '').startswith('config/'):
                at = i
                break
        if at is None and candidates:
            at = candidates[0][0]
        if at is None:
            if body:
                at = body[-1][0] + 1
            elif quoted:
                at = quoted[-1][0] + 1
            else:
                first = [i for i, ln in enumerate(lines) if ln.startswith('#include')]
                pragma = [i for i, ln in enumerate(lines) if ln.startswith('#pragma once')]
                at = first[0] if first else (pragma[0] + 1 if pragma else 0)
        lines.insert(at, '#include "%s"' % inc)
    out = '\n'.join(lines)
    if out != text:
        if '--check' in sys.argv:
            print('column includes differ: ' + rel)
        else:
            open(path, 'w').write(out)
        return True
    return False


def main():
    tables = catalogue_tables()
    files = [a for a in sys.argv[1:] if not a.startswith('--')]
    if not files:
        for top in ('src', 'tests', 'bench', 'fuzz'):
            for d, _, names in os.walk(os.path.join(root, top)):
                files += [os.path.join(d, n) for n in names if n.endswith(('.h', '.cpp'))]
    changed = sum(rewrite(f, tables) for f in sorted(files))
    print('%d files changed' % changed)
    return 1 if changed and '--check' in sys.argv else 0


if __name__ == '__main__':
    sys.exit(main())
