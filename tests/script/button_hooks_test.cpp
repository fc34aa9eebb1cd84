// The script hooks of phone keys: getButtons of "model.js", oldModelName and
// upgradeButtons of "upgrade.js", their text answers and failures, and the
// notice that "model.js" changed.
#include "script/js_engine.h"
#include "script/js_hooks.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/script/script_test_util.h"

namespace button_hooks_test {

using script_test::files;
using script_test::eval;
using test_log::logged;

namespace {

int model_changes = 0;
void count_change() { model_changes++; }

TEST_F(script_engine_test, get_buttons_old_model_name_and_upgrade_buttons) {
    EXPECT_EQ(js_get_buttons(str("Acme"), str("X1")), str());
    EXPECT_TRUE(logged("JavaScript threw error for buttons of Acme X1"));
    files()[str("model.js")] =
        str("system.getButtons = function (v, m, all) { return all === true ? v + '/' + m : 7; };");
    files()[str("upgrade.js")] = str(
        "system.oldModelName = function (v, m) { return m == 'X1' ? 'old' : undefined; };"
        "system.upgradeButtons = function (v, m, b, u) {"
        "  if (m == 'X2') return new Uint8Array([0x41, 0x42]);"
        "  if (m == 'X4') return {n: b['3'].type};"
        "  if (m == 'X3') throw new Error('no');"
        "  return b['3'].label + ':' + u['40'] + ':' + v; };");
    js_model_script_changed.subscribe(count_change);
    model_changes = 0;
    start_global();
    EXPECT_EQ(model_changes, 1);
    EXPECT_EQ(js_get_buttons(str("Acme"), str("X1")), str("Acme/X1"));
    // No getVendorAndModels yet: an empty list and no line.
    log_clear();
    EXPECT_EQ(js_get_vendor_and_models(), str());
    EXPECT_EQ(test_log::texts().size(), 0u);
    eval(js_global_context, "system.getVendorAndModels = function () { return '{\"Acme\":[\"X1\"]}'; };");
    EXPECT_EQ(js_get_vendor_and_models(), str("{\"Acme\":[\"X1\"]}"));
    eval(js_global_context, "system.getVendorAndModels = function () { throw new Error('no'); };");
    EXPECT_EQ(js_get_vendor_and_models(), str());
    EXPECT_EQ(script_test::count_lines("Script error jsGetVendorAndModels"), 1);
    eval(js_global_context, "delete system.getVendorAndModels;");
    EXPECT_EQ(js_old_model_name(str("Acme"), str("X1")), str("old"));
    EXPECT_EQ(js_old_model_name(str("Acme"), str("X2")), str());
    int tenant = account_rows::add_tenant("t1");
    account_rows::add_extension(tenant, "40", "pw");
    str keys("{\"3\":{\"type\":\"speed\",\"parameter\":\"1\",\"pickup\":\"\",\"label\":\"L\",\"identity\":\"\",\"mode\":\"\"}}");
    EXPECT_EQ(js_upgrade_buttons(tenant, keys, str("Acme"), str("X1")), str("L:extensions:Acme"));
    EXPECT_EQ(js_upgrade_buttons(tenant, keys, str("Acme"), str("X2")), str("AB"));
    log_clear();
    EXPECT_EQ(js_upgrade_buttons(tenant, keys, str("Acme"), str("X3")), str());
    EXPECT_EQ(script_test::count_lines("Script error ConvertOldButtons"), 1);
    EXPECT_FALSE(logged("JavaScript threw error for upgrading buttons"));
    // An object that is no buffer cannot be read as bytes.
    EXPECT_EQ(js_upgrade_buttons(tenant, keys, str("Acme"), str("X4")), str());
    EXPECT_TRUE(logged("JavaScript threw error for upgrading buttons"));
    // The same key twice reaches the script once, holding the later record.
    str twice("{\"3\":{\"type\":\"a\",\"label\":\"first\"},\"3\":{\"type\":\"b\",\"label\":\"later\"}}");
    EXPECT_EQ(js_upgrade_buttons(tenant, twice, str("Acme"), str("X1")), str("later:extensions:Acme"));
    // A missing getButtons is no failure to log.
    eval(js_global_context, "system.getButtons = undefined;");
    log_clear();
    EXPECT_EQ(js_get_buttons(str("Acme"), str("X9")), str());
    EXPECT_EQ(test_log::texts().size(), 0u);

    // The same text again is no change; another one is.
    js_load_file(js_global_context, str("model.js"));
    EXPECT_EQ(model_changes, 1);
    files()[str("model.js")] = str("system.getButtons = function () { return 'new'; };");
    EXPECT_EQ(js_get_buttons(str("Acme"), str("X1")), str("new"));
    EXPECT_EQ(model_changes, 2);
    js_model_script_changed.unsubscribe(count_change);
}

// No "upgrade.js" ships: a phone's file generation asks it at every turn, and
// only a function that fails is worth a line.
TEST_F(script_engine_test, upgrade_hooks_log_only_a_failing_function) {
    struct row {
        const char* script;   // nullptr: no "upgrade.js"
        const char* old_name;
        const char* buttons;
        const char* error;    // the one script error line, nullptr: no line at all
    } rows[] = {
        {nullptr, "", "", nullptr},
        {"var upgraded = 0;", "", "", nullptr},
        {"system.upgradeButtons = function () { return 'keys'; };", "", "keys", nullptr},
        {"system.oldModelName = function (v, m) { return v + m; };", "AcmeX1", "", nullptr},
        {"system.oldModelName = function () { throw new Error('no'); };", "", "", "Script error oldModelName"},
        {"system.upgradeButtons = function () { throw new Error('no'); };", "", "", "Script error ConvertOldButtons"},
    };
    int tenant = account_rows::add_tenant("t1");
    str keys("{\"3\":{\"type\":\"speed\",\"label\":\"L\"}}");
    for (const row& r : rows) {
        SCOPED_TRACE(r.script ? r.script : "no script");
        files().clear();
        if (r.script) files()[str("upgrade.js")] = str(r.script);
        start_global();
        EXPECT_EQ(js_old_model_name(str("Acme"), str("X1")), str(r.old_name));
        EXPECT_EQ(js_upgrade_buttons(tenant, keys, str("Acme"), str("X1")), str(r.buttons));
        // The script error and the engine's message under it ("TypeError: ...",
        // "Error: no") are the lines that tell of a failure.
        std::vector<std::string> errors;
        for (const std::string& t : test_log::texts())
            if (t.find("rror") != std::string::npos) errors.push_back(t);
        if (r.error) {
            EXPECT_EQ(script_test::count_lines(r.error), 1);
            EXPECT_EQ(script_test::count_lines("Script error"), 1);
            EXPECT_FALSE(logged("JavaScript threw error for upgrading"));
        } else {
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
        js_context_unref(js_global_context, "Global");
    }
}

}  // namespace

}  // namespace button_hooks_test
