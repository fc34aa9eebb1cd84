#!/usr/bin/env bash
# Copies a training run's counts to another tree: scripts/profile_copy.sh <counts> <from tree> <to tree>
# Each count file is named after its object's absolute path with '/' turned
# '#', so the names change from tree to tree. Ninja does not see the counts:
# an object whose counts changed or went away is removed, and the build makes
# it again.
set -euo pipefail
counts=$1
from=$(echo "$2" | tr / '#')
to=$(echo "$3" | tr / '#')
mine=$3/profile
object_of() { local n=${1%.gcda}; echo "${n//#//}.o"; }
mkdir -p "$mine"
for f in "$mine"/*.gcda; do
  [ -e "$f" ] || continue
  name=${f##*/}
  if [ ! -e "$counts/${name/#"$to"/"$from"}" ]; then rm -f "$f" "$(object_of "$name")"; fi
done
for f in "$counts"/*.gcda; do
  [ -e "$f" ] || continue
  name=${f##*/}
  name=${name/#"$from"/"$to"}
  if ! cmp -s "$f" "$mine/$name"; then
    cp "$f" "$mine/$name"
    rm -f "$(object_of "$name")"
  fi
done
