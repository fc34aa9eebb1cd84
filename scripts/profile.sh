#!/usr/bin/env bash
# Readies the profile of a profile-guided release tree: scripts/profile.sh <tree> [--keep]
# Builds quilmd counting its own execution in build-profile, trains it
# (bench/app/profile_train.cpp) and copies the counts into <tree>/profile under
# the names <tree>'s objects look for; configure <tree> with -DQUILM_PROFILE=use.
# The training runs again whenever the counting quilmd or the training is
# newer than the last counts; with --keep, counts that exist are kept as they
# are (the run script: a profile a few changes old still serves, and keeps the
# build cached).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$1
keep=${2:-}
gen=build-profile
counts=$PWD/$gen/profile
if [ "$keep" != "--keep" ] || [ ! -f "$counts/trained" ]; then
  scripts/build.sh $gen -DCMAKE_BUILD_TYPE=Release -DQUILM_TESTS=OFF -DQUILM_BENCH=ON -DQUILM_PROFILE=generate \
    "-DQUILM_PROFILE_DIR=$counts" -- quilmd profile_train quilm_profile_dump
  if [ ! -f "$counts/trained" ] || [ $gen/quilmd -nt "$counts/trained" ] ||
    [ $gen/profile_train -nt "$counts/trained" ]; then
    echo "profile: training quilmd"
    # What the build's own tools counted is no part of the daemon's work.
    rm -rf "$counts"
    mkdir -p "$counts"
    LD_PRELOAD=$PWD/$gen/libquilm_profile_dump.so $gen/profile_train $PWD/$gen/quilmd
    if ! ls "$counts" | grep -q '#quilm_sip\.dir#'; then
      echo "profile: the training wrote no counts for quilmd" >&2
      exit 1
    fi
    touch "$counts/trained"
  fi
fi
scripts/profile_copy.sh "$counts" "$PWD/$gen" "$PWD/$tree"
