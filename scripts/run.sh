#!/usr/bin/env bash
# Builds a release quilmd and runs it in the foreground on ./var.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DQUILM_TESTS=OFF -- quilmd
mkdir -p var
# The built-in web files, packed by the build.
cp build-release/quilmd.dat var/quilmd.dat
exec ./build-release/quilmd --no-daemon --dir "$PWD/var" --http-port 8080 --https-port 8443 "$@"
