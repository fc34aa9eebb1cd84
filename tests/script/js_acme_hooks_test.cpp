/*
 * Drives the ACME hooks through a fake acme.js whose system.acme records every call. Names reach
 * the script in lower case, create with two names makes two calls, and a challenge returns the
 * script's string. The second test covers a script that defines no such function.
 */
#include "script/js_acme_hooks.h"
#include "tests/script/script_test_util.h"
#include <string>

namespace js_acme_hooks_test {

using script_test::eval;

namespace {

TEST_F(script_engine_test, acme_operations_call_the_script_once_per_lower_cased_name) {
    // Also records whether this is the system object, and answers an unknown token with a number.
    script_test::files()[str("acme.js")] =
        str("var calls = []; system.acme = function (a) { calls.push(a.operation + ':' + JSON.stringify(a.names) + "
            "':' + (this === system)); if (a.operation === 'challenge') return a.token === '/.well-known/"
            "acme-challenge/tok' ? 'key-authz' : 5; };");
    start_global();
    js_acme_create({str("A.Example.com"), str("b.example.com")});
    js_acme_renew({str("c.example.com")});
    js_acme_refresh({str("d.example.com")});
    js_acme_delete({str("e.example.com")});
    // Called directly, both names travel in one call, and the empty one arrives as null.
    js_acme_operation({str(""), str("F.example.com")}, str("create"));
    EXPECT_EQ(eval(js_global_context, "calls.join(' ')"),
              "create:[\"a.example.com\"]:true create:[\"b.example.com\"]:true renew:[\"c.example.com\"]:true "
              "refresh:[\"d.example.com\"]:true delete:[\"e.example.com\"]:true create:[null,\"f.example.com\"]:true");
    str answer = js_acme_challenge(str("/.well-known/acme-challenge/tok"));
    EXPECT_EQ(std::string(answer.data(), size_t(answer.length())), "key-authz");
    // The script returns 5 here; a result that is not a string counts as no answer.
    EXPECT_EQ(js_acme_challenge(str("/.well-known/acme-challenge/other")).length(), 0);
}

TEST_F(script_engine_test, acme_without_its_function_answers_empty) {
    script_test::files()[str("acme.js")] = str("var x = 1;");
    js_acme_create({str("a.example.com")});
    EXPECT_EQ(script_test::count_lines("JavaScript threw error ACME operation"), 1);
    start_global();
    EXPECT_EQ(js_acme_challenge(str("/.well-known/acme-challenge/t")).length(), 0);
    js_acme_create({str("a.example.com")});
    // One line each from the challenge and the create.
    EXPECT_EQ(script_test::count_lines("Script error ACME"), 2);
}

}  // namespace

}  // namespace js_acme_hooks_test
