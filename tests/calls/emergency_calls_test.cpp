// Emergency calls: the destination by position, the variables of the notices
// (escaped in the e-mail HTML), and a call that goes on to its destination
// whatever the notices do.
#include "calls/emergency_calls.h"
#include "calls/caller_id_updates.h"
#include "clients/email_template.h"
#include "clients/email_texts.h"
#include "config/account_settings.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/locations.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "media/media_event_handlers.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace emergency_calls_test {

namespace {

using test_log::text;

// Both hooks below append here, so one comparison covers the contents of the notices and also
// their order. SetUp empties it because it outlives a test.
std::vector<std::string> sent;
void port_identity(const str& key, const str& identity) { sent.push_back("port " + text(key) + " " + text(identity)); }
void account_text(int account, const str& message) { sent.push_back("account " + std::to_string(account) + " " + text(message)); }

// One call from extension 201 to 933 with its leg on port 5, and hooks that record what would go
// to the phone and to the account's websocket.
class emergency_calls_test : public calls_test {
protected:
    // Being a member, it is in place before SetUp runs and lasts until after TearDown.
    call_log_lines::scope call_log_scope;
    int ext = 0, call = 0, leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        sent.clear();
        call_port_send_identity.provide(port_identity);
        account_websocket_send.provide(account_text);
        ext = add_extension({"201"});
        call = add_call("extcall");
        // The display name contains markup on purpose, so that a missing escape would show in the
        // rendered e-mail.
        cobjs.set(call, cobj_col::from, str("\"Ann <b>\" <sip:201@example.com>"));
        cobjs.set(call, cobj_col::to, str("<sip:933@example.com>"));
        leg = add_leg(call, 5, ext);
    }
    void TearDown() override {
        call_port_send_identity.provide(nullptr);
        account_websocket_send.provide(nullptr);
        calls_test::TearDown();
    }
};

// Positions count from 0. The extension's entry at the position comes first, then the tenant's at
// the same position, then a first entry, and at last the dialled number. With "100 200" and
// position 1 the result is 200; with "100" alone it is the tenant's 666.
TEST_F(emergency_calls_test, destination_by_position) {
    const struct {
        const char* own;
        const char* tenant_list;
        int position;
        const char* expected;
    } rows[] = {
        {"", "555", 1, "555"},          // position 1 missing in both: the tenant's first
        {"100 200", "555 666", 1, "200"},
        {"", "555 666", 1, "666"},
        {"100", "555 666", 1, "666"},   // the tenant's at the position before the extension's first
        {"", "", 0, "933"},
    };
    for (const auto& r : rows) {
        // Both settings are written on each pass, empty ones included, so no value is left over
        // from the row before.
        type_set(ext, "edest", r.own);
        tenant_set("edest", r.tenant_list);
        EXPECT_EQ(text(emergency_destination(tenant, ext, r.position, str("933"))), r.expected) << r.own << "|" << r.tenant_list;
    }
}

// The web request and the e-mail are both set up to fail, yet the number is still replaced and the
// remaining notices still go out.
TEST_F(emergency_calls_test, call_goes_on_whatever_the_notices_do) {
    tenant_set("edest", "555");
    tenant_set("acturl_emergency", "{\"url\":\"ftp://nowhere/\"}");   // cannot be sent
    // A call forward on the extension, which the emergency call is expected to clear.
    type_set(ext, "cfa", "0301234");
    // A group with extension 201 as member and the "emergency" permission; it goes with the
    // websocket notice expected below.
    int g = groups::rows.new_row(false);
    groups::rows.set(g, groups::domain, str(tenant), false, false);
    groups::rows.set(g, groups::members, str("{\"specific\":[\"201\"]}"), false, false);
    int p = group_permissions::rows.new_row(false);
    group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
    group_permissions::rows.set(p, group_permissions::name, str("emergency"), false, false);
    group_permissions::rows.set(p, group_permissions::scope, str("\"public\""), true, false);
    // The rebuild has to follow the group and permission rows, or the cache would not reflect
    // them.
    group_cache_rebuild(tenant);
    // An empty sender address stops the e-mail, which leaves a log line and no failure of the
    // call.
    settings_store_value(setting_email_from, str());
    str number("933");
    // The number is passed by reference and rewritten. Position 1 is beyond the single entry
    // "555", so the tenant's first entry is used and 933 becomes 555.
    cobj_emergency_call(call, leg, tenant, ext, 1, number);
    EXPECT_EQ(text(number), "555");
    // The priority is "911" although 933 was dialled: it marks the call and does not repeat the
    // number.
    EXPECT_EQ(text(cobjs.get(call, cobj_col::priority)), "911");
    EXPECT_TRUE(!cobjs.has_value(call, cobj_col::emergency_location));
    EXPECT_TRUE(account_setting(ext, str("cfa")).empty());
    EXPECT_TRUE(call_log_lines::logged("Calling emergency number 933 from extension 201"));
    EXPECT_TRUE(call_log_lines::logged("No sender address for sending emergency email"));
    EXPECT_EQ(sent, (std::vector<std::string>{"port 5 \"555\" <sip:555@example.com>",
                                              "account " + std::to_string(ext) + " {\"action\":\"emergency-call\"}"}));
    // The dialled number is the destination: no caller-ID update.
    sent.clear();
    tenant_set("edest", "");
    str same("911");
    cobj_emergency_call(call, leg, tenant, ext, 0, same);
    EXPECT_EQ(text(same), "911");
    // What remains is the notice to the account.
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(emergency_calls_test, variables_and_escaped_email) {
    // The time is passed in, so the epoch can be compared exactly. The final 0 means no location.
    std::map<str, str> v = emergency_variables(call, tenant, ext, str("933"), 1709622249, 0);
    EXPECT_EQ(v.count(str("haslocation")), 0u);
    // Indexing the map gives an empty text for a missing key too, so this holds whether the
    // variable is absent or empty.
    EXPECT_EQ(text(v[str("location-street")]), "");
    // The variables hold the plain name; escaping happens when the template is rendered.
    EXPECT_EQ(text(v[str("from-name")]), "Ann <b>");
    EXPECT_EQ(text(v[str("from-number")]), "201");
    EXPECT_EQ(text(v[str("extension")]), "201");
    EXPECT_EQ(text(v[str("epoch")]), "1709622249");
    EXPECT_EQ(text(v[str("hasuser")]), "true");
    int location = locations::rows.new_row(false);
    locations::rows.set(location, locations::street, str("Main St"), false, false);
    v = emergency_variables(call, tenant, ext, str("933"), 1709622249, location);
    EXPECT_EQ(text(v[str("haslocation")]), "true");
    EXPECT_EQ(text(v[str("location-street")]), "Main St");
    email_header_list headers;
    // The name stands in the title and in the body because both must be escaped. {none} is no
    // known tag and has to come through unchanged.
    str html = email_render_template(
        str("<title>Call from {ssi htmvar from-name}</title><p>{ssi htmvar from-name} {ssi htmvar location-street} "
            "{none}</p>"),
        tenant, v, str("email_ecall.htm"), headers);
    EXPECT_EQ(text(html), "<title>Call from Ann &#60;b&#62;</title><p>Ann &#60;b&#62; Main St {none}</p>");
    // The title is cut from the rendered page and keeps its entities, so code that uses it as
    // plain text has to decode them.
    EXPECT_EQ(text(html_extract_title(html)), "Call from Ann &#60;b&#62;");
    EXPECT_TRUE(headers.empty());
}

// The result has the form name, space, address in angle brackets. Without a name the leading space
// stays, quotes around a name are dropped, and an empty result means the input was rejected. The
// check is loose: a@b@c passes, while a missing local part or an unclosed bracket does not.
TEST_F(emergency_calls_test, email_addresses) {
    const struct {
        const char* in;
        const char* normalized;
    } rows[] = {{"Ann <ann@example.com>", "Ann <ann@example.com>"},
                {" bob@example.com ", " <bob@example.com>"},
                {"\"Carl\" <carl@example.com>", "Carl <carl@example.com>"},
                {"no-at-sign", ""},
                {"a@b@c", " <a@b@c>"},
                {"<x@y", ""},
                {"@example.com", ""}};
    for (const auto& r : rows) EXPECT_EQ(text(normalize_email_address(str(r.in))), r.normalized) << r.in;
}

}  // namespace

}  // namespace emergency_calls_test
