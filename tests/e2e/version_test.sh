#!/usr/bin/env bash
# The built daemon starts and names its version.
set -euo pipefail
quilmd=$1
out=$("$quilmd" --version)
case "$out" in
  "quilmd "[0-9]*) echo "ok: $out" ;;
  *) echo "unexpected version line: $out"; exit 1 ;;
esac
