#!/usr/bin/env bash
# Builds a release quilmd and runs it in the foreground on ./var.
#   make run                one optimised build (build-release)
#   QUILM_PGO=1 make run    the profile-guided build with link-time optimisation
#                           (build-release-pgo): a counting quilmd is built and
#                           trained on loopback first (scripts/profile.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QUILM_PGO:-0}" = 1 ]; then
  tree=build-release-pgo
  scripts/profile.sh "$tree" --keep || echo "run: the training run failed; quilmd is built without a profile" >&2
  scripts/build.sh "$tree" -DCMAKE_BUILD_TYPE=Release -DQUILM_TESTS=OFF -DQUILM_PROFILE=use -DQUILM_LTO=ON -- quilmd
else
  tree=build-release
  # at the normal tree's flags (CMakeLists.txt), whose objects it shares
  scripts/build.sh "$tree" -DCMAKE_BUILD_TYPE=Release -DQUILM_TESTS=OFF -DQUILM_RELEASE_FLAGS=ON -- quilmd
fi
mkdir -p var
# The built-in web files, packed by the build.
cp "$tree/quilmd.dat" var/quilmd.dat
exec "./$tree/quilmd" --no-daemon --dir "$PWD/var" --http-port 8080 --https-port 8443 "$@"
