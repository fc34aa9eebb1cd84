/*
 * Checks the natives that make or parse text (random data, formatting, SQL and CSV quoting, data
 * URLs, e-mail addresses, translations) and those that deal with dates and time zones. The text
 * rows must give the same result in a system context and in a tenant's, while the date rows may
 * differ, as a script without a named zone takes its tenant's. The fixture loads its own small
 * zone list and a one-entry translator, so the expected values do not depend on installed data.
 */
#include "config/account_create.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "storage/table.h"
#include "tests/script/script_test_util.h"
#include "util/timezone.h"
#include <string>

namespace js_text_natives_test {

using script_test::eval;

namespace {

std::string text_of(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Stands in for the dictionary and knows a single text. Anything else gives an empty string, which
// is what the row for the item 'unknown' expects.
str translate(const str& section, const str& item, const str& language) {
    if (section == "dom_acd" && item == "enterwuc" && language == "de") return str("Nachbearbeitung");
    return str();
}

// Two tenants in zones of their own; a system context and a context of the
// first tenant.
class text_natives_test : public script_engine_test {
protected:
    // Tenant numbers, and the rows of account 101 in a and 201 in b.
    int a = 0, b = 0, ext_a = 0, ext_b = 0;
    duk_context* system_ctx = nullptr;
    duk_context* tenant_ctx = nullptr;

    // The zone list is emptied before it is read, so that it holds just these two zones. Tenant a
    // gets Europe/Berlin, and its account 101 gets Asia/Tokyo, which must win over the tenant's.
    // Tenant b gets no zone, so asking for it gives a system script an empty string.
    void SetUp() override {
        script_engine_test::SetUp();
        timezones_reset();
        timezones_read(str("<timezones><zone name=\"Europe/Berlin\"><gmt_offset>3600</gmt_offset></zone>"
                           "<zone name=\"Asia/Tokyo\"><gmt_offset>32400</gmt_offset></zone></timezones>"));
        ASSERT_EQ(text_of(domain_create({str("a.test")})), "ok");
        ASSERT_EQ(text_of(domain_create({str("b.test")})), "ok");
        a = domain_find_by_name_exact(str("a.test"));
        b = domain_find_by_name_exact(str("b.test"));
        domains::rows.set(a, domains::tz, str("Europe/Berlin"), true, false);
        ext_a = script_test::make_account(a, "101");
        ext_b = script_test::make_account(b, "201");
        extensions::rows.set(users::rows.get(ext_a, users::id).to_int(), extensions::tz, str("Asia/Tokyo"), true, false);
        dict_translate.provide(translate);
        system_ctx = js_new_context();
        tenant_ctx = js_new_context();
        ASSERT_TRUE(js_context_take_owner(tenant_ctx, a));
        log_clear();
    }
    // The translator and the zones are shared beyond this fixture, so both are cleared once the
    // contexts are released.
    void TearDown() override {
        js_context_unref(system_ctx, "Context");
        js_context_unref(tenant_ctx, "Context");
        dict_translate.provide(nullptr);
        timezones_reset();
        script_engine_test::TearDown();
    }
    // Only the four names listed are replaced. Counts in regular expressions, such as {16} or
    // {11}, pass through untouched.
    std::string fill(std::string code) const {
        const std::pair<const char*, int> names[] = {{"{a}", a}, {"{b}", b}, {"{xa}", ext_a}, {"{xb}", ext_b}};
        for (const auto& [name, value] : names)
            for (size_t at; (at = code.find(name)) != std::string::npos;)
                code.replace(at, strlen(name), std::to_string(value));
        return code;
    }
    // A thrown error becomes its message, so the rows for bad input, such as randomBytes(65537),
    // are compared like the others.
    std::string run(duk_context* ctx, const char* code) {
        std::string wrapped = "try { String((" + fill(code) + ")) } catch (e) { e.message }";
        return eval(ctx, wrapped.c_str());
    }
};

// Some results worked out: 8 random bytes are 64 bits, and at 6 bits a character base64url needs
// 11 without padding. The bytes 1, 2, 255 split into the 6-bit values 0, 16, 11 and 63, which are
// A, Q, L and /. random(-3, 4) yields whole numbers from -3 to 3, and when the upper bound is not
// above the lower one, the first argument comes back. With a string as second argument, random
// picks that many characters from it.
TEST_F(text_natives_test, texts_are_made_and_taken_apart) {
    struct row {
        // The code is unescaped twice, first by C++ and then by the script. Four backslashes in
        // the MySQLEncode row are thus one in the value, and the native doubles it.
        const char* code;
        // The CSV rows pass through JSON.stringify, so that the line ends show up here as visible
        // escapes. A null cell becomes an empty field, and an empty row just a line end.
        const char* result;
    } rows[] = {
        // Random material: its size, its alphabet, its range.
        {"system.randomBytes(16).length", "16"},
        {"system.randomBytes(0).length", "0"},
        {"system.randomBytes(8, 'hex').length", "16"},
        {"/^[0-9a-f]{16}$/.test(system.randomBytes(8, 'hex'))", "true"},
        {"/^[A-Za-z0-9_-]{11}$/.test(system.randomBytes(8, 'base64url'))", "true"},
        {"system.randomBytes(16, 'hex') != system.randomBytes(16, 'hex')", "true"},
        {"system.randomBytes(65537)", "system.randomBytes: 65537 bytes are not 0 to 65536"},
        {"system.randomBytes(-1)", "system.randomBytes: -1 bytes are not 0 to 65536"},
        {"(function () { for (var i = 0; i < 200; i++) { var r = system.random(-3, 4);"
         " if (r < -3 || r >= 4 || r !== Math.floor(r)) return 'out: ' + r; } return 'ok'; })()",
         "ok"},
        {"system.random(5, 5)", "5"},
        {"system.random(9, 2)", "9"},
        {"/^[ab]{12}$/.test(system.random(12, 'ab'))", "true"},
        {"system.random(3, '')", ""},
        // The system's formatter.
        {"system.format('%s has %d calls, %05d %x', 'Ann', 3, 42, 255)", "Ann has 3 calls, 00042 FF"},
        {"system.format('%j|%m|%r', 'a\"b', '<x&y>', 'a b/c')", "\"a\\\"b\"|&lt;x&amp;y&gt;|a%20b%2fc"},
        {"system.format('%s %s %s', 1.5, true, null)", "1.5 true "},
        {"system.format('%d of %d', 7)", "7 of "},
        {"system.format('100%%')", "100%"},
        {"system.format('%d', 12345678901234)", "12345678901234"},
        // Literals for MariaDB: the quote cannot end the literal.
        {"system.MySQLEncode(\"O'Brien \\\\ \\\"x\\\"\\n\\r\\u0000\\u001a\")", "O\\'Brien \\\\ \\\"x\\\"\\n\\r\\0\\Z"},
        {"system.MySQLEncode('plain')", "plain"},
        // Data URLs both ways.
        {"system.encodeDataUrl('image/png', new Uint8Array([1, 2, 255]))", "data:image/png;base64,AQL/"},
        {"system.encodeDataUrl('text/plain', 'hi')", "data:text/plain;base64,aGk="},
        {"(function () { var d = system.decodeDataUrl('data:image/png;base64,AQL/');"
         " return d.type + ' ' + Array.prototype.join.call(d.data, ','); })()",
         "image/png 1,2,255"},
        {"(function () { var d = system.decodeDataUrl('DATA:,a%20b%2C');"
         " return d.type + '|' + String.fromCharCode.apply(null, d.data); })()",
         "text/plain;charset=US-ASCII|a b,"},
        {"typeof system.decodeDataUrl('http://example.com/')", "undefined"},
        {"typeof system.decodeDataUrl('data:no comma')", "undefined"},
        // CSV.
        {"JSON.stringify(system.encodeCSV([['a', 'b,c'], ['say \"hi\"', 1, null], []]))",
         "\"a,\\\"b,c\\\"\\r\\n\\\"say \\\"\\\"hi\\\"\\\"\\\",1,\\r\\n\\r\\n\""},
        {"JSON.stringify(system.encodeCSV([['a;b', 'c,d']], ';'))", "\"\\\"a;b\\\";c,d\\r\\n\""},
        {"system.encodeCSV('x')", "system.encodeCSV: the rows are no array"},
        // E-mail addresses.
        {"JSON.stringify(system.parseEmailAdr('\"Ann Smith\" <Ann@Example.COM>'))",
         "{\"name\":\"Ann Smith\",\"address\":\"ann@example.com\"}"},
        {"JSON.stringify(system.parseEmailAdr('bob@example.com'))", "{\"name\":\"\",\"address\":\"bob@example.com\"}"},
        {"system.parseEmailAdr('not an address')", "null"},
        {"system.parseEmailAdr('<a b@example.com>')", "null"},
        // Translations.
        {"system.lang('dom_acd', 'enterwuc', 'de')", "Nachbearbeitung"},
        {"system.lang('dom_acd', 'unknown', 'de')", ""},
    };
    // These natives do not depend on the tenant, so one expected text serves both contexts.
    for (const row& r : rows) {
        EXPECT_EQ(run(system_ctx, r.code), fill(r.result)) << "system: " << r.code;
        EXPECT_EQ(run(tenant_ctx, r.code), fill(r.result)) << "tenant: " << r.code;
    }
}

// Berlin adds 3600 seconds, giving 23:13:20 on the same day. Tokyo adds 32400, nine hours, giving
// 07:13:20 on the 15th, hence weekday 3. The week 2811 is a running number, not the week of the
// year. system.time() must stay within 600 seconds of the clock in the tenant's context too, so a
// zone offset of 3600 mixed into it would fail the row.
TEST_F(text_natives_test, dates_take_the_zone_of_the_script_or_the_one_named) {
    // 1700000000: Tuesday 2023-11-14 22:13:20 UTC.
    struct row {
        const char* code;
        const char* as_system;
        // Here nullptr means that the tenant's script is expected to get the same text as the
        // system's.
        const char* as_tenant;
    } rows[] = {
        {"JSON.stringify(system.date(1700000000, 'GMT'))",
         "{\"year\":2023,\"month\":11,\"day\":14,\"hour\":22,\"minute\":13,\"second\":20,\"weekday\":2,\"week\":2811,"
         "\"offset\":0}",
         nullptr},
        {"(function () { var d = system.date(1700000000); return d.day + ' ' + d.hour + ' ' + d.offset; })()",
         "14 22 0", "14 23 3600"},
        {"(function () { var d = system.date(1700000000, 'Asia/Tokyo'); return d.day + ' ' + d.hour + ' ' + d.weekday; })()",
         "15 7 3", nullptr},
        {"Math.abs(system.time() - Date.now() / 1000) < 600", "true", nullptr},
        {"typeof system.date(NaN)", "undefined", nullptr},
        {"typeof system.date(1e300, 'GMT')", "undefined", nullptr},
        {"system.timeZone()", "", "Europe/Berlin"},
        {"system.timeZone({a})", "Europe/Berlin", nullptr},
        {"system.timeZone('a.test', '101')", "Asia/Tokyo", nullptr},
        {"system.timeZone({a}, {xa})", "Asia/Tokyo", nullptr},
        {"system.timeZone({b})", "", "system.timeZone: tenant {b} is not the script's tenant"},
        {"system.timeZone({a}, {xb})", "", "system.timeZone: account {xb} is not of the script's tenant"},
    };
    // All rows run in both contexts. The calls only read, so neither run affects the other.
    for (const row& r : rows) {
        EXPECT_EQ(run(system_ctx, r.code), fill(r.as_system)) << "system: " << r.code;
        EXPECT_EQ(run(tenant_ctx, r.code), fill(r.as_tenant ? r.as_tenant : r.as_system)) << "tenant: " << r.code;
    }
}

}  // namespace

}  // namespace js_text_natives_test
