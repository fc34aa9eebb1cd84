#!/usr/bin/env bash
# The layer check the build runs before quilmd links (tools/include_direction.cpp):
# it passed on this tree, since its stamp lies beside quilmd; on a planted
# tree it fails on an include of a later area's header, naming the file and
# line (and takes back the stamp of a pass before), and passes includes of the
# own or an earlier area, the top area's and an allowed pair; an allowed pair
# that no longer occurs fails too.
source "$(dirname "$0")/harness.sh"
built=$(dirname "$QUILMD")
check=$built/include_direction
[ -x "$check" ] || fail "the build made no $check"
[ -s "$built/include_direction.stamp" ] || fail "the build did not run the layer check (no include_direction.stamp)"

t=$(mktemp -d)
E2E_DIRS+=("$t")
plant() {   # plant FILE LINE...: the file below the planted tree, one line each
    local file=$t/$1
    shift
    mkdir -p "$(dirname "$file")"
    printf '%s\n' "$@" >"$file"
}
areas="core util web app"
plant src/core/str.h "#pragma once"
plant src/util/text.h "#pragma once" '#include "core/str.h"' '#include <vector>'
plant src/web/page.cpp '#include "web/page.h"' '#include "util/text.h"' '#include "core/str.h"'
plant src/web/page.h "#pragma once"
plant src/app/main.cpp '#include "web/page.h"' '#include "util/text.h"'
# a path that names no area, and an area's name inside a comment
plant src/util/more.cpp '#include "tests/fake.h"' '// #include "web/page.h"'
"$check" "$t" "$t/stamp" --areas "$areas" || fail "a tree without upward includes failed the check"
[ -s "$t/stamp" ] || fail "a passed check wrote no stamp"

# The include of a later area in line 3 of a nested file fails, named.
plant src/util/deep/inner.cpp '#include "util/text.h"' "" '  #  include "web/page.h"'
out=$("$check" "$t" "$t/stamp" --areas "$areas" 2>&1) && fail "an upward include passed the check"
echo "$out" | has_line -F "src/util/deep/inner.cpp:3: error: the area util includes web/page.h of the later area web" ||
    fail "the upward include was not named with its file and line: $out"
[ ! -e "$t/stamp" ] || fail "a failed check left the stamp of the pass before"

# An allowed pair passes.
"$check" "$t" - --areas "$areas" --allow src/util/deep/inner.cpp:web/page.h ||
    fail "an allowed upward include failed the check"
# The pair allows that include only: another one of the same file still fails.
plant src/util/deep/inner.cpp '#include "web/page.h"' '#include "web/other.h"'
out=$("$check" "$t" - --areas "$areas" --allow src/util/deep/inner.cpp:web/page.h 2>&1) &&
    fail "an upward include beside an allowed one passed"
echo "$out" | has_line -F "src/util/deep/inner.cpp:2: error: the area util includes web/other.h" ||
    fail "the second upward include was not named: $out"

# An allowed pair that no longer occurs fails, so that the list only shrinks.
plant src/util/deep/inner.cpp '#include "util/text.h"'
out=$("$check" "$t" - --areas "$areas" --allow src/util/deep/inner.cpp:web/page.h 2>&1) &&
    fail "a stale allowed pair passed"
echo "$out" | has_line -F "src/util/deep/inner.cpp: error: the allowed include of web/page.h no longer occurs" ||
    fail "the stale pair was not named: $out"

# The order is the one given: the same tree fails when web comes first.
out=$("$check" "$t" - --areas "web core util app" 2>&1) && fail "a reordered tree passed"
echo "$out" | has_line -F "src/web/page.cpp:2: error: the area web includes util/text.h of the later area util" ||
    fail "the reordered tree's include was not named: $out"
echo "ok"
