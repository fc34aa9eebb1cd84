"""Runs the steps of docs/operator-guide.md: every ```sh guide block in order,
in one shell, with the machine's values replaced by those of the test's
daemon; each ```text answer block that follows a step is compared with what
the step printed ("…" matches any text). Prints the baresip account lines of
the guide, so that the test registers its phones with them.

Usage: operator_guide.py GUIDE WORKDIR OLD=NEW..."""
import re
import subprocess
import textwrap
import sys

guide, work = sys.argv[1], sys.argv[2]
swaps = [a.split("=", 1) for a in sys.argv[3:]]


def swapped(text):
    for old, new in swaps:
        text = text.replace(old, new)
    return text


# Blocks may be indented (inside a list item): their lines lose the indent.
blocks = [(kind, textwrap.dedent(indent + text))
          for indent, kind, text in re.findall(r"^( *)```([a-z]+(?: [a-z]+)?)\n(.*?)^ *```\n", open(guide).read(),
                                               re.M | re.S)]
steps = []   # [code, answer or None]
accounts = []
for kind, text in blocks:
    if kind == "sh guide":
        steps.append([swapped(text), None])
    elif kind == "text answer":
        if not steps or steps[-1][1] is not None:
            sys.exit("an answer block without its step before it")
        steps[-1][1] = swapped(text)
    elif kind == "text baresip":
        accounts += [swapped(line) for line in text.splitlines() if line.strip()]
if len(steps) < 10 or not accounts:
    sys.exit("the guide has %d steps and %d phone lines" % (len(steps), len(accounts)))

script = ["set -u"]
for i, (code, _) in enumerate(steps):
    script.append("{\n%s\n} >%s/step-%d.out 2>&1 || echo \"step %d failed: $?\" >&2" % (code, work, i, i))
open(work + "/guide.sh", "w").write("\n".join(script) + "\n")
run = subprocess.run(["bash", work + "/guide.sh"], capture_output=True, text=True, timeout=120)
if run.returncode or run.stderr:
    sys.exit("the guide's steps failed: %s" % run.stderr)
for i, (code, answer) in enumerate(steps):
    if answer is None:
        continue
    got = open("%s/step-%d.out" % (work, i)).read().strip()
    pattern = ".*".join(re.escape(piece) for piece in answer.strip().split("…"))
    if not re.fullmatch(pattern, got, re.S):
        sys.exit("step %d of the guide:\n%s\nanswered:\n%s\nthe guide shows:\n%s" % (i, code, got, answer))
print("\n".join(accounts))
