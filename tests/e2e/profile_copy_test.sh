#!/usr/bin/env bash
# The profile copy of the release builds: counts land under the other tree's
# names; an object whose counts changed or went away is removed, so that the
# build makes it again with them; an object whose counts stayed is kept.
set -euo pipefail
copy=$(cd "$(dirname "$0")/../.." && pwd)/scripts/profile_copy.sh
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
gen=$t/build-profile
use=$t/build-bench
counts=$gen/profile
mangled() { echo "$1" | tr / '#'; }
count_file() { echo "$counts/$(mangled "$gen/CMakeFiles/$1.dir/src/$1.cpp").gcda"; }
object() { echo "$use/CMakeFiles/$1.dir/src/$1.cpp.o"; }
copied() { echo "$use/profile/$(mangled "$use/CMakeFiles/$1.dir/src/$1.cpp").gcda"; }
build_objects() { for o in a b c; do mkdir -p "$(dirname "$(object $o)")"; touch "$(object $o)"; done; }
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_objects() {   # the objects that must still be there, then those that must be gone
  for o in $1; do [ -e "$(object $o)" ] || fail "object $o was removed"; done
  for o in $2; do [ ! -e "$(object $o)" ] || fail "object $o was kept"; done
}

mkdir -p "$counts"
echo one > "$(count_file a)"
echo two > "$(count_file b)"
build_objects
"$copy" "$counts" "$gen" "$use"
[ "$(cat "$(copied a)")" = one ] && [ "$(cat "$(copied b)")" = two ] || fail "counts not copied under the tree's names"
[ "$(ls "$use/profile" | wc -l)" -eq 2 ] || fail "unexpected files in the tree's profile"
expect_objects "c" "a b"

# Unchanged counts keep their objects.
build_objects
"$copy" "$counts" "$gen" "$use"
expect_objects "a b c" ""

# b's counts changed, a's went away.
echo three > "$(count_file b)"
rm "$(count_file a)"
"$copy" "$counts" "$gen" "$use"
[ ! -e "$(copied a)" ] || fail "counts that went away were kept"
[ "$(cat "$(copied b)")" = three ] || fail "changed counts not copied"
expect_objects "c" "a b"
echo "profile copy: ok"
