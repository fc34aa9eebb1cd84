#include "tests/script/script_test_util.h"
#include <string>

using script_test::eval;

namespace {

TEST_F(script_engine_test, settings_reach_scripts_but_their_secrets_do_not) {
    start_global();
    struct row {
        const char* code;
        const char* result;
    } rows[] = {
        {"system.setting('acme_url')", "https://acme-v02.api.letsencrypt.org/directory"},
        {"typeof system.setting('location_password')", "undefined"},
        {"typeof system.setting('no_such_setting')", "undefined"},
        {"typeof system.setting()", "undefined"},
        // Unknown calls, legs and types change nothing.
        {"system.endCall(123456, 486, 'Busy Here', true); 'ok'", "ok"},
        {"system.setCallInfo('no-port', {name: 'A'}); 'ok'", "ok"},
        {"system.adminNotification('no_such_type', 'subject', 'body', 1); 'ok'", "ok"},
    };
    for (const row& r : rows) EXPECT_EQ(eval(js_global_context, r.code), r.result) << r.code;
}

}  // namespace
