/*
 * Checks what script hooks hand to functions on the system object: emitted events, dialog states
 * and a caller lookup. Each test starts the global context, installs a JavaScript stub that
 * records its arguments in a global, calls the hook and reads the global back with eval. Stubs
 * stay installed until replaced or deleted, so the order of installing, calling and deleting
 * matters within a test.
 */
#include "core/dialog_state.h"
#include "script/js_hooks.h"
#include "tests/script/script_test_util.h"

namespace event_hooks_test {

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

namespace {

TEST_F(script_engine_test, dialog_states_reach_only_a_listening_script) {
    start_global();
    dialog_info info;
    info.version = 4;
    dialog_info_entry e;
    e.id = str("7");
    e.cid = str("abc");
    e.state = 5;
    e.local.display = str("Ann");
    info.dialogs.push_back(e);
    // push_back copied the first entry, so the two differ in state alone.
    e.state = dialog_state_early;
    info.dialogs.push_back(e);
    eval(js_global_context, "var got = ''; system.emit = function (n, e) { got = n + ':' + JSON.stringify(e); };");
    // Without a dialog list under system.events the hook must stay silent; the guard keeps the
    // delete from throwing when system.events is absent.
    eval(js_global_context, "if (system.events) delete system.events.dialog;");
    js_emit_dialog_state(1, 2, info);
    EXPECT_EQ(eval(js_global_context, "got"), "");
    eval(js_global_context, "system.events = system.events || {}; system.events.dialog = [];");
    js_emit_dialog_state(1, 2, info);
    // "dialog:" is 7 characters, so the JSON starts at offset 7. State 5 reads back as terminated.
    EXPECT_EQ(eval(js_global_context, "var d = JSON.parse(got.substring(7)); got.substring(0, 7) + d.version + ','"
                                      " + d.state.map(function (s) { return s.id + s.state + s['local-display'] + s.rendering; }).join()"
                                      " + ',' + Object.keys(d.state[0]).length"),
              "dialog:4,7terminatedAnntrue,7earlyAnntrue,15");
}

}  // namespace

namespace {

TEST_F(script_engine_test, only_a_boolean_true_takes_the_call_to_the_lookup) {
    start_global();
    struct row {
        // Pasted as source after return, so 'true' with quotes is a string and fails where the
        // boolean passes.
        const char* answer;
        bool taken;
    } rows[] = {{"true", true}, {"1", false}, {"'true'", false}, {"({})", false}};
    for (const row& r : rows) {
        eval(js_global_context, (std::string("system.lookup = function (d, p, q, a, cb) { seen = d + '|' + p + '|' + q['from-number']"
                                             " + '|' + q['to-display'] + '|' + a + '|' + cb.length; return ") + r.answer + "; };").c_str());
        EXPECT_EQ(js_caller_id_lookup(0, str("{}"), str("spamcheck"), str("sip:1@x"), str("Ann"), str("100"), str("Bob"),
                                      str("200")),
                  r.taken)
            << r.answer;
    }
    // Domain 0 arrives as empty text, hence the leading bar; the 3 is the callback's declared
    // parameter count.
    EXPECT_EQ(eval(js_global_context, "seen"), "|spamcheck|100|Bob|{}|3");
    eval(js_global_context, "delete system.lookup;");
    EXPECT_FALSE(js_caller_id_lookup(0, str("{}"), str("p"), str(), str(), str(), str(), str()));
    eval(js_global_context, "system.lookup = function () { throw new Error('x'); };");
    log_clear();
    EXPECT_FALSE(js_caller_id_lookup(0, str("{}"), str("p"), str(), str(), str(), str(), str()));
    EXPECT_EQ(count_lines("Script error system.lookup"), 1);
}

}  // namespace

}  // namespace event_hooks_test
