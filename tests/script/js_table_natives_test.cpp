/*
 * Checks which table rows a script can read, search, write and remove, once as a system script and
 * once as a script owned by tenant a. The fixture builds matching rows for two tenants and two
 * script contexts, and table-driven rows then run the same expression in both. Reading another
 * tenant's row looks like reading a row that is not there, while writing to it throws an error
 * that names the row. After the loop the tables themselves are inspected, because a script's
 * answer alone does not show what was stored.
 */
#include "config/columns/accesslist.h"
#include "config/columns/adrbook.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "integrations/rootdb/root_naming.h"
#include "script/js_table_natives.h"
#include "storage/table.h"
#include "tests/script/script_test_util.h"
#include "util/encoding.h"
#include <string>

namespace js_table_natives_test {

using script_test::count_lines;
using script_test::eval;

namespace {

std::string text_of(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Tenants a and b with an address-book entry and an extension each, and a
// row of the system's access list.
class table_natives_test : public script_engine_test {
protected:
    // Row numbers, filled by SetUp: ra and rb are address-book rows, xa and xb are rows of users,
    // ea and eb the extension rows those accounts point to. The tests write them as placeholders,
    // since the numbers are known only at run time.
    int a = 0, b = 0, ra = 0, rb = 0, xa = 0, xb = 0, ea = 0, eb = 0, acl = 0;
    // This context gets no owner and so acts as the system's script, while tenant_ctx is given to
    // tenant a in SetUp.
    duk_context* system_ctx = nullptr;
    duk_context* tenant_ctx = nullptr;

    // Both tenants' entries carry the same number, 555, so one search matches a row of each and
    // shows whether the result is filtered by tenant. The object id is given as 24 hex digits and
    // stored decoded, as 12 bytes, while scripts pass the hex form to tableFindOID.
    int entry(int tenant, const char* first, const char* oid) {
        int row = adrbook::rows.new_row(false);
        adrbook::rows.set(row, adrbook::domain, str(tenant), false, false);
        adrbook::rows.set(row, adrbook::first, str(first), false, false);
        adrbook::rows.set(row, adrbook::number, str("555"), true, false);
        adrbook::rows.set_object_id(row, hex_decode(str(oid)));
        return row;
    }
    // The order matters: tenants must exist before their entries and accounts, and an account
    // before its extension row can be found through users::id. The log is cleared last, so lines
    // written during the setup are not counted by a test.
    void SetUp() override {
        script_engine_test::SetUp();
        ASSERT_EQ(text_of(domain_create({str("a.test")})), "ok");
        ASSERT_EQ(text_of(domain_create({str("b.test")})), "ok");
        a = domain_find_by_name_exact(str("a.test"));
        b = domain_find_by_name_exact(str("b.test"));
        ra = entry(a, "Ann", "65aa00000000000000000001");
        rb = entry(b, "Bob", "65aa00000000000000000002");
        xa = script_test::make_account(a, "101");
        xb = script_test::make_account(b, "201");
        // The id column of a users row holds the row number of the account in its own table, here
        // extensions.
        ea = users::rows.get(xa, users::id).to_int();
        eb = users::rows.get(xb, users::id).to_int();
        extensions::rows.set(ea, extensions::password, str("Sip#Secret-1"), true, false);
        acl = accesslist::rows.new_row(false);
        accesslist::rows.set(acl, accesslist::adr, str("192.0.2.0"), true, false);
        // Tells the natives which tenant a row belongs to. Without it a tenant's script is refused
        // even its own rows, as the second test shows.
        script_table_owner.provide(table_owner_tenant);
        system_ctx = js_new_context();
        tenant_ctx = js_new_context();
        ASSERT_TRUE(js_context_take_owner(tenant_ctx, a));
        log_clear();
    }
    // The contexts are released before the engine's own TearDown runs, and the owner slot is
    // emptied so that it does not carry over to other tests.
    void TearDown() override {
        js_context_unref(system_ctx, "Context");
        js_context_unref(tenant_ctx, "Context");
        script_table_owner.provide(nullptr);
        script_engine_test::TearDown();
    }
    // Replaces each placeholder wherever it occurs: with ra at 7, "{table: 'adrbook', id: {ra}}"
    // becomes "{table: 'adrbook', id: 7}". The closing brace is part of the name, so {a} does not
    // match the start of {acl}, and other braces of the script stay as they are. The inner loop
    // ends because the digits put in cannot form a placeholder again.
    std::string fill(std::string code) const {
        const std::pair<const char*, int> names[] = {{"{a}", a},   {"{b}", b},   {"{ra}", ra}, {"{rb}", rb},
                                                     {"{xa}", xa}, {"{xb}", xb}, {"{ea}", ea}, {"{eb}", eb},
                                                     {"{acl}", acl}};
        for (const auto& [name, value] : names)
            for (size_t at; (at = code.find(name)) != std::string::npos;)
                code.replace(at, strlen(name), std::to_string(value));
        return code;
    }
    // Turns every outcome into text: String() makes undefined the word "undefined", and a thrown
    // error yields its message. The code is put in parentheses and must therefore be a single
    // expression; a row that needs statements wraps them in a function it calls at once.
    std::string run(duk_context* ctx, const char* code) {
        std::string wrapped = "try { String((" + fill(code) + ")) } catch (e) { e.message }";
        return eval(ctx, wrapped.c_str());
    }
};

// The rows share one set of tables and depend on their order. The tableCount rows expect 2 and 1
// entries and so must come before tableAddRow adds more, and company is read back as Acme only
// after the row that sets it. An added address-book row belongs to the script's tenant from the
// start, whereas one added by the system script has an empty domain.
TEST_F(table_natives_test, a_tenants_script_reaches_only_its_tenants_rows) {
    // Recognised below by its address, not its text, so rows must use this variable and not a
    // literal "same".
    const char* const same = "same";
    struct row {
        const char* code;
        // A row with nullptr here needs its own text for the tenant, because same would then refer
        // to a null pointer. These are mostly calls that would succeed for a system script and
        // spoil the rows or the final checks, such as removing rb.
        const char* as_system;   // nullptr: not run as a system script
        const char* as_tenant;   // "same": as the system script
    } rows[] = {
        {"system.tableGet({table: 'adrbook', id: {ra}}, 'first')", "Ann", same},
        {"system.tableGet({table: 'adrbook', id: {rb}}, 'first')", "Bob", "undefined"},
        {"system.tableGet({table: 'adrbook', id: {ra}}, 'no_such_column')", "undefined", same},
        {"system.tableGet({table: 'domains', id: {a}}, 'name')", "a.test", same},
        {"system.tableGet({table: 'domains', id: {b}}, 'name')", "b.test", "undefined"},
        {"system.tableGet({table: 'extensions', id: {ea}}, 'tz')", "", same},
        {"system.tableGet({table: 'extensions', id: {eb}}, 'tz')", "", "undefined"},
        {"system.tableGet({table: 'accesslist', id: {acl}}, 'adr')", "192.0.2.0", "undefined"},
        // Secrets reach no script, nor can a search guess them.
        {"system.tableGet({table: 'extensions', id: {ea}}, 'password')", "undefined", same},
        {"system.tableSearch('extensions', 'password', 'Sip#Secret-1')",
         "system.tableSearch: password is kept from scripts", same},
        {"system.tableCount('extensions', 'password', 'Sip#Secret-1')",
         "system.tableCount: password is kept from scripts", same},
        // Tables the lookups by name keep back are no script's.
        {"system.tableGet({table: 'admins', id: 1}, 'name')", "undefined", same},
        {"system.tableGet({table: 'cobjs', id: 1}, 'domain')", "undefined", same},
        {"system.tableAddRow('legs')", "undefined", same},
        {"system.tableHas({table: 'adrbook', id: {ra}})", "true", same},
        {"system.tableHas({table: 'adrbook', id: {rb}})", "true", "false"},
        {"system.tableHas({table: 'adrbook', id: 987654})", "false", same},
        {"system.tableHas('adrbook')", "false", same},
        {"JSON.stringify(system.tableSearch('adrbook', 'number', '555'))",
         "[{\"table\":\"adrbook\",\"id\":{ra}},{\"table\":\"adrbook\",\"id\":{rb}}]",
         "[{\"table\":\"adrbook\",\"id\":{ra}}]"},
        {"JSON.stringify(system.tableSearch('adrbook', 'number', '555', 'first', 'Bob'))",
         "[{\"table\":\"adrbook\",\"id\":{rb}}]", "[]"},
        {"system.tableCount('adrbook')", "2", "1"},
        {"system.tableCount('adrbook', 'first', 'Bob')", "1", "0"},
        {"system.tableCount('adrbook', 'no_such_column', '')", "0", same},
        {"system.tableCount('no_such_table')", "0", same},
        {"JSON.stringify(system.tableFindOID('adrbook', '65aa00000000000000000001'))",
         "{\"table\":\"adrbook\",\"id\":{ra}}", same},
        {"JSON.stringify(system.tableFindOID('adrbook', '65aa00000000000000000002'))",
         "{\"table\":\"adrbook\",\"id\":{rb}}", "undefined"},
        {"typeof system.tableFindOID('adrbook', '65aa00000000000000000009')", "undefined", same},
        // Writes.
        {"system.tableSet({table: 'adrbook', id: {ra}}, 'name', 'Smith', true)", "true", same},
        {"system.tableSetTemp({table: 'adrbook', id: {ra}}, 'company', 'Acme')", "true", same},
        {"system.tableGet({table: 'adrbook', id: {ra}}, 'company')", "Acme", same},
        {"system.tableSet({table: 'adrbook', id: {rb}}, 'name', 'Evil', true)", "true",
         "system.tableSet: row {rb} of adrbook is not of the script's tenant"},
        {"system.tableSetTemp({table: 'adrbook', id: {rb}}, 'name', 'Evil')", "true",
         "system.tableSetTemp: row {rb} of adrbook is not of the script's tenant"},
        {"system.tableSet({table: 'adrbook', id: {ra}}, 'domain', '{b}', true)", nullptr,
         "system.tableSet: domain would give row {ra} of adrbook to another owner"},
        // Its own rows of other tables a tenant changes through the REST
        // resources, which keep what the operator sets.
        {"system.tableSet({table: 'users', id: {xa}}, 'domain', '{b}', true)", nullptr,
         "system.tableSet: a tenant's script does not write users"},
        {"system.tableSet({table: 'domains', id: {a}}, 'credit', '1000', true)", nullptr,
         "system.tableSet: a tenant's script does not write domains"},
        {"system.tableSetTemp({table: 'extensions', id: {ea}}, 'tz', 'GMT')", nullptr,
         "system.tableSetTemp: a tenant's script does not write extensions"},
        {"system.tableRemoveRow({table: 'users', id: {xa}})", nullptr,
         "system.tableRemoveRow: a tenant's script does not write users"},
        {"system.tableSet({table: 'domains', id: {b}}, 'display', 'Evil', true)", "true",
         "system.tableSet: row {b} of domains is not of the script's tenant"},
        {"system.tableSet({table: 'adrbook', id: {ra}}, 'no_such_column', 'x', true)", "false", same},
        {"system.tableSet({table: 'adrbook', id: 987654}, 'name', 'x', true)", "false", same},
        {"(function () { var r = system.tableAddRow('adrbook'); return system.tableGet(r, 'domain'); })()", "",
         "{a}"},
        {"typeof system.tableAddRow('accesslist')", "object", "system.tableAddRow: a tenant's script does not write accesslist"},
        {"system.tableAddRow('domains').table", nullptr, "system.tableAddRow: a tenant's script does not write domains"},
        {"system.tableAddRow('user_alias').table", nullptr, "system.tableAddRow: a tenant's script does not write user_alias"},
        {"system.tableRemoveRow({table: 'adrbook', id: {rb}})", nullptr,
         "system.tableRemoveRow: row {rb} of adrbook is not of the script's tenant"},
        {"system.tableRemoveRow({table: 'adrbook', id: 987654})", "false", same},
    };
    // Taken before the loop, because tableAddRow changes the sizes.
    int acl_rows = accesslist::rows.size();
    int domain_rows = domains::rows.size();
    // For each row the system script runs first and the tenant's second, on the same data. The
    // second run therefore sees what the first one wrote.
    for (const row& r : rows) {
        if (r.as_system) {
            EXPECT_EQ(run(system_ctx, r.code), fill(r.as_system)) << "system: " << r.code;
        }
        // The expected text is filled in too, so an error such as "row {rb} of adrbook" is
        // compared with the real row number.
        const char* want = r.as_tenant == same ? r.as_system : r.as_tenant;
        EXPECT_EQ(run(tenant_ctx, r.code), fill(want)) << "tenant: " << r.code;
    }
    // The refused writes left everything as it was.
    EXPECT_EQ(adrbook::rows.get(ra, adrbook::domain).to_int(), a);
    // Moving account xa to tenant b was tried by the tenant's script only, so the old owner must
    // still stand.
    EXPECT_EQ(users::rows.get(xa, users::domain).to_int(), a);
    EXPECT_TRUE(users::rows.exists(xa));
    EXPECT_TRUE(domains::rows.get(a, domains::credit).empty());
    EXPECT_TRUE(extensions::rows.get(ea, extensions::tz).empty());
    // This value and the name of rb below come from the system script, whose writes succeed on
    // rows of any tenant. The tenant's attempts to write the same text were answered with an
    // error.
    EXPECT_EQ(text_of(domains::rows.get(b, domains::display)), "Evil");
    EXPECT_EQ(text_of(adrbook::rows.get(rb, adrbook::name)), "Evil");
    // Exactly one row more: the system script added it, and the tenant's script was refused. The
    // row that adds to domains ran for the tenant only, so that table keeps its size.
    EXPECT_EQ(accesslist::rows.size(), acl_rows + 1);
    EXPECT_EQ(domains::rows.size(), domain_rows);
    EXPECT_TRUE(adrbook::rows.exists(rb));
    // Reading the password gives the script a plain undefined, so the log line is the only sign of
    // why.
    EXPECT_GT(count_lines("Script asked for extensions.password, which is kept from scripts"), 0);
    // The tenant's own row goes; the system's script removes any.
    EXPECT_EQ(run(tenant_ctx, "system.tableRemoveRow({table: 'adrbook', id: {ra}})"), "true");
    // This comes last, since the rows above need both entries to exist.
    EXPECT_EQ(run(system_ctx, "system.tableRemoveRow({table: 'adrbook', id: {rb}})"), "true");
    EXPECT_FALSE(adrbook::rows.exists(ra));
    EXPECT_FALSE(adrbook::rows.exists(rb));
}

// Without the owners of rows a tenant's script sees none.
TEST_F(table_natives_test, without_row_owners_a_tenant_sees_nothing) {
    // SetUp has already installed the owner function, so it is taken away here before the first
    // script runs.
    script_table_owner.provide(nullptr);
    EXPECT_EQ(run(tenant_ctx, "system.tableGet({table: 'adrbook', id: {ra}}, 'first')"), "undefined");
    EXPECT_EQ(run(tenant_ctx, "system.tableCount('adrbook')"), "0");
    // The system script still reads the row, as its access does not depend on knowing the owner.
    EXPECT_EQ(run(system_ctx, "system.tableGet({table: 'adrbook', id: {ra}}, 'first')"), "Ann");
}

}  // namespace

}  // namespace js_table_natives_test
