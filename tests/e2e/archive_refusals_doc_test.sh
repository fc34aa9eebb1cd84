#!/usr/bin/env bash
# The README's list of the configuration archive's refusals ("Web ports")
# is the code's: every code of the restore form's table (restore_refusals,
# src/web/form_commands.cpp, which gives each its text) is named in the
# list, every code the import sets (src/web/config_archive.cpp) is in that
# table, and the list names no code the table lacks. The longest entry name
# the README states, in the list and where it tells what the import reads,
# is the reader's (tar_name_longest, src/util/tar.h).
source "$(dirname "$0")/harness.sh"
"$E2E_PYTHON" - "$E2E_HERE/../.." <<'PY' || fail "the README's archive refusals differ from the code's"
import re, sys
root = sys.argv[1]
form = open(root + "/src/web/form_commands.cpp", encoding="utf-8").read()
table = form[form.index("restore_refusals[] = {"):]
table = table[:table.index("};")]
codes = re.findall(r'\{"([a-z_]+)",', table)
imported = set(re.findall(r'(?:refusal = (?:str\()?|refuse\()"([a-z_]+)"', open(root + "/src/web/config_archive.cpp", encoding="utf-8").read()))
readme = open(root + "/README.md", encoding="utf-8").read()
start = readme.index("An archive that is refused")
listed = readme[start:readme.index("which `tests/e2e/archive_refusals_doc_test.sh` compares", start)]
named = set(re.findall(r"`([a-z]+(?:_[a-z]+)+)`", listed))
problems = []
if len(codes) < 8:
    problems.append("the form's table holds only %s" % codes)
if len(imported) < 8:
    problems.append("the codes the import sets, as found in src/web/config_archive.cpp, are only %s" % sorted(imported))
problems += ["the import sets %s, which the form's table lacks" % c for c in sorted(imported - set(codes))]
problems += ["the README's list lacks %s" % c for c in codes if c not in named]
problems += ["the README names %s, which is no code of the form's table" % c for c in sorted(named - set(codes))
             if c != "restore_refusals"]
longest = re.search(r"constexpr int tar_name_longest = (\d+);", open(root + "/src/util/tar.h", encoding="utf-8").read())
flat = lambda text: " ".join(text.split())
reads = readme[readme.index("The import reads what GNU tar writes"):start]
if not longest:
    problems.append("src/util/tar.h defines no tar_name_longest")
else:
    for said, where in (("a name of more than %s bytes" % longest.group(1), listed),
                        ("may have up to %s bytes" % longest.group(1), reads)):
        if said not in flat(where):
            problems.append("the README does not say %r of the reader's longest name" % said)
if problems:
    sys.exit("\n".join(problems))
print("%d refusal codes, all in the README's list: %s" % (len(codes), " ".join(codes)))
PY
echo "ok"
