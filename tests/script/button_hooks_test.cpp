// The script hooks of phone keys: getButtons of "model.js", oldModelName and
// upgradeButtons of "upgrade.js", their text answers and failures, and the
// notice that "model.js" changed.
#include "config/catalogue.h"
#include "script/js_engine.h"
#include "script/js_hooks.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/script/script_test_util.h"

using script_test::files;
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
        "  if (m == 'X2') return {n: b['3'].type, t: u['40']};"
        "  if (m == 'X3') throw new Error('no');"
        "  return b['3'].label + ':' + u['40'] + ':' + v; };");
    js_model_script_changed.subscribe(count_change);
    model_changes = 0;
    start_global();
    EXPECT_EQ(model_changes, 1);
    EXPECT_EQ(js_get_buttons(str("Acme"), str("X1")), str("Acme/X1"));
    EXPECT_EQ(js_old_model_name(str("Acme"), str("X1")), str("old"));
    EXPECT_EQ(js_old_model_name(str("Acme"), str("X2")), str());
    int tenant = account_rows::add_tenant("t1");
    account_rows::add_extension(tenant, "40", "pw");
    str keys("{\"3\":{\"type\":\"speed\",\"parameter\":\"1\",\"pickup\":\"\",\"label\":\"L\",\"identity\":\"\",\"mode\":\"\"}}");
    EXPECT_EQ(js_upgrade_buttons(tenant, keys, str("Acme"), str("X1")), str("L:extensions:Acme"));
    EXPECT_EQ(js_upgrade_buttons(tenant, keys, str("Acme"), str("X2")), str("{\"n\":\"speed\",\"t\":\"extensions\"}"));
    EXPECT_EQ(js_upgrade_buttons(tenant, keys, str("Acme"), str("X3")), str());
    EXPECT_TRUE(logged("JavaScript threw error for upgrading buttons"));
    // The same text again is no change; another one is.
    js_load_file(js_global_context, str("model.js"));
    EXPECT_EQ(model_changes, 1);
    files()[str("model.js")] = str("system.getButtons = function () { return 'new'; };");
    EXPECT_EQ(js_get_buttons(str("Acme"), str("X1")), str("new"));
    EXPECT_EQ(model_changes, 2);
    js_model_script_changed.unsubscribe(count_change);
}

}  // namespace
