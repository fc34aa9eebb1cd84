#!/usr/bin/env bash
# docs/rest.md is the REST reference the build writes from the route table
# (tools/rest_reference.cpp, into the build tree beside quilmd): it fails
# while the committed copy differs (operator_guide_test checks that the
# daemon serves its HTML form, rest.htm).
source "$(dirname "$0")/harness.sh"
built=$(dirname "$QUILMD")/rest.md
committed=$E2E_HERE/../../docs/rest.md
[ -s "$built" ] || fail "the build wrote no $built"
diff -u "$committed" "$built" >/dev/null ||
    fail "docs/rest.md differs from what the route table gives; after the change run: cp $built docs/rest.md
$(diff -u "$committed" "$built" | head -n 40)"
grep -q "^| GET, POST, PUT | \`/rest/domain/{tenant}/config\` |" "$built" ||
    fail "the reference lacks the tenant's config route"
echo "ok"
