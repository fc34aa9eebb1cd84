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
    "-DQUILM_PROFILE_DIR=$counts" -- quilmd profile_train
  if [ ! -f "$counts/trained" ] || [ $gen/quilmd -nt "$counts/trained" ] ||
    [ $gen/profile_train -nt "$counts/trained" ]; then
    echo "profile: training quilmd"
    # What the build's own tools counted is no part of the daemon's work.
    rm -rf "$counts"
    mkdir -p "$counts"
    $gen/profile_train $PWD/$gen/quilmd
    # Every library of quilmd runs in the training: one without counts
    # means the daemon's way out wrote none, and the build would be laid out
    # blind.
    missing=""
    # grep reads a variable: stopping early in a pipe would fail ls under pipefail
    written=$(ls "$counts")
    for lib in $(ninja -C $gen -t query quilmd | grep -o 'libquilm_[a-z]*\.a' | sed 's/^lib//; s/\.a$//' | sort -u); do
      grep -q "#$lib\.dir#" <<<"$written" || missing="$missing $lib"
    done
    if [ -n "$missing" ] || ! grep -q '#quilm_sip\.dir#' <<<"$written"; then
      echo "profile: the training wrote no counts for quilmd:${missing:- none at all}" >&2
      exit 1
    fi
    touch "$counts/trained"
  fi
fi
scripts/profile_copy.sh "$counts" "$PWD/$gen" "$PWD/$tree"
