#!/usr/bin/env bash
# A start at the default log levels prints only the lines the README's
# start-up excerpt shows: each line of the start (up to the media thread's
# affinity) matches a line of the excerpt, a placeholder in angle brackets
# standing for any text. The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"

readme=$E2E_HERE/../../README.md
[ -f "$readme" ] || fail "no README at $readme"

first_start_on_free_ports
start_test_daemon
wait_for_line "$log" "Set process affinity to"

"$E2E_PYTHON" - "$readme" "$log" "$dir/first.log" <<'PY' || fail "the start printed lines the README does not show: $(cat "$dir/unlisted.txt" 2>/dev/null)"
import re, sys
readme, logs = sys.argv[1], sys.argv[2:]
text = open(readme, encoding="utf-8").read()
start = text.index("<!-- start-up excerpt -->")
end = text.index("<!-- end of start-up excerpt -->")
block = [l for l in text[start:end].splitlines()[1:] if l.strip() and not l.startswith("```")]
patterns = []
for line in block:
    parts = re.split(r"<[a-z ]+>", line)
    patterns.append(re.compile("^" + ".+".join(re.escape(p) for p in parts) + "$"))
unlisted = []
for name in logs:
    for line in open(name, encoding="utf-8", errors="replace").read().splitlines():
        # The first start is stopped before it is up.
        if line.startswith("Stopped by a signal"):
            continue
        candidate = re.sub(r"^(\[\d\]) \d{14}: ", r"\1 X: ", line)
        if not any(p.match(candidate) for p in patterns):
            unlisted.append(line)
        # The start ends with the media thread's affinity; later lines are the run's.
        if "Set process affinity to" in line:
            break
open(logs[0].rsplit("/", 1)[0] + "/unlisted.txt", "w").write("\n".join(unlisted))
sys.exit(1 if unlisted else 0)
PY

stop_daemon "$DAEMON_PID"
echo "start-up log excerpt test passed"
