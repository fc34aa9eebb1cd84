#!/usr/bin/env bash
# The release build's warnings, where a change can make one. Its flow
# warnings (-Wmaybe-uninitialized and the like) come from the inlining of
# -O3, which the normal tree's -O1 does not do, and a second release build
# of the whole tree would cost CI minutes. So this compiles, at the flags of
# build-release/ (scripts/run.sh) with -Werror, only the sources a change can
# give a new one: every .cpp of src/ and tools/ it touched and every one
# that includes a header it touched (the normal tree's dependency records
# name them); the whole tree only when there is nothing to compare with. (A
# change of the build's own files alone compiles nothing: a whole release
# build for each would cost CI its budget.) The change is what the working
# tree holds beyond BASE: $QUILM_WARNINGS_BASE when set, else the fork point
# from main, else HEAD when the sources have changes not committed, else (a
# clean checkout of main, as CI's) the first parent of HEAD, which for a
# merge is all that the merge brought.
#
#   scripts/release_warnings.sh NORMAL_TREE
#
# The release flags' tree is NORMAL_TREE/release-warnings; it compiles at
# the lowest priority, QUILM_JOBS jobs at a time.
set -euo pipefail
normal=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
src=$PWD
tree=$normal/release-warnings
jobs=${QUILM_JOBS:-$(nproc)}

base=${QUILM_WARNINGS_BASE:-}
if [ -z "$base" ]; then
    head=$(git rev-parse -q --verify HEAD || true)
    fork=$(git merge-base HEAD main 2>/dev/null || true)
    if [ -n "$fork" ] && [ "$fork" != "$head" ]; then base=$fork
    elif [ -n "$(git status --porcelain --untracked-files=normal -- src tools)" ]; then base=$head
    else base=$(git rev-parse -q --verify 'HEAD^1' || true); fi
fi
changed=()
if [ -n "$base" ]; then
    while IFS= read -r f; do changed+=("$f"); done < <(git diff --name-only "$base" -- &&
        git ls-files --others --exclude-standard)
fi

# Configured as scripts/run.sh configures build-release/, warnings as errors.
# (ninja configures it again when the build's files or the list of sources change.)
if [ ! -f "$tree/build.ninja" ]; then
    cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILM_TESTS=OFF -DQUILM_WERROR=ON >/dev/null
fi

# The objects to compile, one a line: those of the changed sources, or all
# of src/ and tools/ when no base is known.
objects=$(ninja -C "$tree" -t targets all | /usr/bin/python3 -c '
import os, re, subprocess, sys
src, normal, base = sys.argv[1], sys.argv[2], sys.argv[3]
changed = sys.argv[4:]
ours = re.compile(r"^(CMakeFiles/[^/]+\.dir/((?:src|tools)/.+)\.o): ")
objects = {}
for line in sys.stdin:
    m = ours.match(line)
    if m:
        objects[m.group(1)] = m.group(2)
if not base:
    print("\n".join(sorted(objects)))
    sys.exit(0)
changed = set(os.path.join(src, f) for f in changed)
wanted = set(o for o, source in objects.items() if os.path.join(src, source) in changed)
headers = set(f for f in changed if not f.endswith(".cpp"))
if headers:
    deps = subprocess.run(["ninja", "-C", normal, "-t", "deps"], capture_output=True, text=True).stdout
    target = None
    for line in deps.splitlines():
        if not line.startswith(" "):
            target = line.split(":", 1)[0]
            continue
        if target in objects and os.path.normpath(os.path.join(normal, line.strip())) in headers:
            wanted.add(target)
print("\n".join(sorted(wanted)))
' "$src" "$normal" "$base" "${changed[@]}")

if [ -z "$objects" ]; then
    echo "release flags: no source of src/ or tools/ changed since ${base:0:12}"
    exit 0
fi
count=$(wc -l <<<"$objects")
start=$SECONDS
status=0
# shellcheck disable=SC2086 # one object a word
nice -n 19 ninja -C "$tree" -j "$jobs" $objects >"$tree/check.log" 2>&1 || status=$?
grep -v '^\[[0-9]*/[0-9]*\] ' "$tree/check.log" | grep -v '^ninja: Entering' || true
if [ "$status" != 0 ]; then
    echo "FAIL: the release build (scripts/run.sh's flags) warns in the sources changed since ${base:0:12}"
    exit 1
fi
echo "release flags: $count sources compiled without a warning in $((SECONDS - start)) s (changes since ${base:0:12})"
