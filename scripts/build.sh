#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh <dir> [cmake options...] [-- ninja targets...]
set -euo pipefail
dir=$1; shift
opts=(); targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
  opts+=("$1"); shift
done
jobs=${QUILM_JOBS:-$(nproc)}
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
else
  cmake "$dir" "${opts[@]}" >/dev/null
fi
ninja -C "$dir" -j "$jobs" "${targets[@]}"
