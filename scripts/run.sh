#!/usr/bin/env bash
# Builds a release quilmd and runs it in the foreground on ./var.
set -euo pipefail
cd "$(dirname "$0")/.."
# Built by the profile of a training run (scripts/profile.sh); without one, as usual.
scripts/profile.sh build-release --keep || echo "run: the training run failed; quilmd is built without a profile" >&2
scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DQUILM_TESTS=OFF -DQUILM_PROFILE=use -DQUILM_LTO=ON -- quilmd
mkdir -p var
# The built-in web files, packed by the build.
cp build-release/quilmd.dat var/quilmd.dat
exec ./build-release/quilmd --no-daemon --dir "$PWD/var" --http-port 8080 --https-port 8443 "$@"
