#!/usr/bin/env bash
# call_instructions: the calls of call_setup_teardown_bench counted in
# instructions per call, by function, through today's quilmd and the quilmd of
# the tree named in bench/calls/previous_tree (built as make bench builds it,
# by call_setup_teardown_previous_bench.sh), with the wake-ups between each
# one's threads per call: call_instructions_bench runs them, call_instructions.py
# prints the table.
# Usage: call_instructions_bench.sh QUILMD (today's, beside call_instructions_bench)
#        call_instructions_bench.sh QUILMD OTHER_QUILMD NAME (two trees of one's choice)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ours=$(cd "$(dirname "$1")" && pwd)
if [ $# -ge 3 ]; then
  other=$2
  name=$3
else
  read -r other name < <(bash "$here/call_setup_teardown_previous_bench.sh" --path)
  [ -x "$other" ] || { echo "call_instructions: the previous tree did not build" >&2; exit 1; }
fi
exec "$ours/call_instructions_bench" --trees "$ours/quilmd" today "$other" "$name" --report "$here/call_instructions.py"
