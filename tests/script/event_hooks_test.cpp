#include "script/js_hooks.h"
#include "tests/script/script_test_util.h"

using script_test::count_lines;
using script_test::eval;

namespace {

TEST_F(script_engine_test, settings_reach_system_emit_and_a_missing_emit_is_logged) {
    start_global();
    eval(js_global_context, "var got = []; system.emit = function (n, e) { got.push(n + ':' + JSON.stringify(e)); };");
    js_hook_oauth_code(str("zoho-oauth-code"), 12, 3, str("code"));
    js_emit_softphone_setting(str("zoiper"), 13, 4, str("x"));
    EXPECT_EQ(eval(js_global_context, "got.join(' | ')"),
              "zoho-oauth-code:{\"user\":12,\"domain\":3,\"authdata\":\"code\"} | zoiper:{\"user\":13,\"domain\":4,\"data\":\"x\"}");
    eval(js_global_context, "delete system.emit;");
    log_clear();
    js_hook_oauth_code(str("google-oauth-code"), 12, 3, str("code"));
    EXPECT_EQ(count_lines("Script error OAuth code"), 1);
}

}  // namespace
