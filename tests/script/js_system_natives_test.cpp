/*
 * Runs small scripts against the system natives and compares the text they give back with literals
 * or with the C++ function behind the native. Each test calls start_global first and then
 * evaluates in js_global_context. Two of them also plug a function into a provider slot
 * (script_display_number, script_software_update) and set it back to nullptr at the end, so that
 * the slot is empty for whatever test follows.
 */
#include "sip/phone_number_forms.h"
#include "tests/script/script_test_util.h"
#include <string>
#include "config/account_numbers.h"
#include "provisioning/phone_numbers.h"
#include "script/js_system_natives.h"
#include "sip/trunk_numbers.h"

namespace js_system_natives_test {

using script_test::eval;

namespace {

TEST_F(script_engine_test, settings_reach_scripts_but_their_secrets_do_not) {
    start_global();
    struct row {
        const char* code;
        // Rows whose native has no useful return value end in 'ok', so they pass if the script
        // gets past the call without throwing.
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

namespace {

// Copies by length rather than up to a terminator, so a zero byte inside the value would be kept.
std::string text_of(const str& v) { return std::string(v.data(), size_t(v.length())); }

TEST_F(script_engine_test, numbers_take_their_forms_by_codes) {
    start_global();
    // The global and local forms are SIP's, always there; the display form
    // comes from provisioning once it is registered.
    EXPECT_EQ(eval(js_global_context, "system.globalNumber('1', '617', '5551234')"), "+16175551234");
    // No display form is registered yet, so the number comes back as it was given. This row has to
    // run before the provide call below.
    EXPECT_EQ(eval(js_global_context, "system.displayNumber('1', '617', '+16175551234')"), "+16175551234");
    script_display_number.provide(phone_number_forms::display_number);
    struct row {
        const char* native;
        // The expected text is computed by calling this form directly. The rows therefore check
        // that the native passes country code, area code and number in the right order, whatever
        // the form makes of them.
        str (*form)(const str&, const str&, const str&);
        const char* number;
    } rows[] = {
        {"globalNumber", phone_number_forms::global_number, "6175551234"},
        {"globalNumber", phone_number_forms::global_number, "0049301234567"},
        {"localNumber", phone_number_forms::local_number, "+16175551234"},
        {"displayNumber", phone_number_forms::display_number, "+16175551234"},
        {"displayNumber", phone_number_forms::display_number, "+493012345678"},
    };
    for (const row& r : rows) {
        std::string code = std::string("system.") + r.native + "('1', '617', '" + r.number + "')";
        EXPECT_EQ(eval(js_global_context, code.c_str()), text_of(r.form(str("1"), str("617"), str(r.number))))
            << code;
    }
    // With 0 as the tenant, the digits come back unchanged.
    EXPECT_EQ(eval(js_global_context, "system.domainGlobalNumber(0, '123456')"), "123456");
    script_display_number.provide(nullptr);
}

}  // namespace

namespace {

std::string& update_url() {
    static std::string u;
    return u;
}

TEST_F(script_engine_test, a_software_update_starts_from_the_given_list) {
    start_global();
    update_url().clear();
    // The lambda captures nothing and reaches its result through update_url(), whose static string
    // outlives both the call and the test. That is also why the string is cleared first.
    script_software_update.provide([](const str& url) { update_url() = text_of(url); });
    // The second call passes a number: were it handed on as text, update_url() would read 5
    // instead of staying empty.
    eval(js_global_context, "system.softwareUpdate(''); system.softwareUpdate(5)");
    EXPECT_EQ(update_url(), "");
    eval(js_global_context, "system.softwareUpdate('https://updates.example.com/list.json')");
    EXPECT_EQ(update_url(), "https://updates.example.com/list.json");
    script_software_update.provide(nullptr);
}

}  // namespace

}  // namespace js_system_natives_test
