"""Runs the steps of docs/operator-guide.md: every ```sh guide block in order,
in one shell per part, in WORKDIR, with the machine's values replaced by
those of the test's daemon; each ```text answer block that follows a step is
compared with what the step printed ("…" matches any text). A ```text
restart block (the guide's "start the server again") ends a part: the test
restarts the daemon and runs the next part, whose shell starts with the
variables the last one left. After a part that ends with a restart block
the first line printed is "restart", after the last part "end"; the baresip
account lines of the guide follow, so that the test registers its phones
with them (before the restart too).

Usage: operator_guide.py GUIDE WORKDIR PART OLD=NEW..."""
import re
import subprocess
import textwrap
import sys

guide, work, part = sys.argv[1], sys.argv[2], int(sys.argv[3])
swaps = [a.split("=", 1) for a in sys.argv[4:]]


# All at once, the longest first where two start at one place: a value put in
# is never swapped again (the test's web port 21212 holds the guide's FTP
# port 2121, which one swap after another turned into no port at all).
swap_to = dict(swaps)
swap_pattern = re.compile("|".join(re.escape(old) for old in sorted(swap_to, key=len, reverse=True)))


def swapped(text):
    return swap_pattern.sub(lambda m: swap_to[m.group(0)], text)


# Blocks may be indented (inside a list item): their lines lose the indent.
blocks = [(kind, textwrap.dedent(indent + text))
          for indent, kind, text in re.findall(r"^( *)```([a-z]+(?: [a-z]+)?)\n(.*?)^ *```\n", open(guide).read(),
                                               re.M | re.S)]
parts = [[]]   # of [code, answer or None]
accounts = []
for kind, text in blocks:
    if kind == "sh guide":
        parts[-1].append([swapped(text), None])
    elif kind == "text answer":
        if not parts[-1] or parts[-1][-1][1] is not None:
            sys.exit("an answer block without its step before it")
        parts[-1][-1][1] = swapped(text)
    elif kind == "text baresip":
        accounts += [swapped(line) for line in text.splitlines() if line.strip()]
    elif kind == "text restart":
        parts.append([])
steps = sum(len(p) for p in parts)
if steps < 20 or not accounts:
    sys.exit("the guide has %d steps and %d phone lines" % (steps, len(accounts)))
if part < 1 or part > len(parts):
    sys.exit("the guide has %d parts, not %d" % (len(parts), part))

# The variables a part's steps set (PBX, AUTH, ...) are the next part's too.
state = work + "/guide.variables"
first = sum(len(p) for p in parts[:part - 1])
script = ["set -u", "[ ! -f %s ] || source %s" % (state, state), "_guide_before=$(compgen -v)"]
for i, (code, _) in enumerate(parts[part - 1], first):
    script.append("{\n%s\n} >%s/step-%d.out 2>&1 || echo \"step %d failed: $?\" >&2" % (code, work, i, i))
script.append("for _v in $(compgen -v); do [[ $_v =~ ^[A-Z][A-Z0-9_]*$ ]] && ! grep -qx \"$_v\" <<<\"$_guide_before\" "
              "&& declare -p \"$_v\"; done >>%s; true" % state)
open("%s/guide-%d.sh" % (work, part), "w").write("\n".join(script) + "\n")
run = subprocess.run(["bash", "%s/guide-%d.sh" % (work, part)], capture_output=True, text=True, timeout=120, cwd=work)
if run.returncode or run.stderr:
    sys.exit("the guide's steps failed: %s" % run.stderr)
for i, (code, answer) in enumerate(parts[part - 1], first):
    if answer is None:
        continue
    got = open("%s/step-%d.out" % (work, i)).read().strip()
    pattern = ".*".join(re.escape(piece) for piece in answer.strip().split("…"))
    if not re.fullmatch(pattern, got, re.S):
        sys.exit("step %d of the guide:\n%s\nanswered:\n%s\nthe guide shows:\n%s" % (i, code, got, answer))
print("\n".join(["restart" if part < len(parts) else "end"] + accounts))
