// The header values of an INVITE toward a trunk: the script way, empty
// templates and their defaults, a withheld caller on a normal and on an
// emergency call, a call forwarded from a trunk and a DISA call, the number
// forms, the Diversion forms, the emergency location with a room, the variable
// log without the trunk password, and a caller's name holding CR LF.
#include "calls/trunk_headers.h"
#include "calls_fixture.h"
#include "config/columns/locations.h"
#include "config/columns/trunks.h"
#include "sip/caller_id_rules.h"
#include "sip/address_texts.h"
#include "sip/trunk_numbers.h"
#include "sip/uri.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace trunk_headers_test {

namespace {

// The reply that header_script hands out. It outlives a single test, so a test that provides the
// script fills it first.
std::map<str, str> script_answer;
int script_calls = 0;
// Stands in for a header script: counts its calls, replaces the headers with script_answer and
// returns true to report that it has answered.
bool header_script(int, int, int, bool, const str&, const str& ani, const str&, const str& number,
                   std::map<str, str>& headers) {
    script_calls++;
    headers = script_answer;
    headers[str("X-Seen")] = ani + " " + number;
    return true;
}

// Builds one tenant, one extension, one trunk and one outgoing call that belong together, so that
// a test changes just the cells it is about and reads the resulting headers.
class trunk_headers_test : public calls_test {
protected:
    // Row and object ids, valid once SetUp has run; first is the call's primary leg, which a test
    // can turn into a leg from a trunk.
    int trunk = 0, caller = 0, call = 0, first = 0;

    // The base fixture goes first, because the rows written here refer to its tenant.
    void SetUp() override {
        calls_test::SetUp();
        // Country code 1 and area code 212 are what the number forms are cut by: +12125550100
        // becomes 12125550100, 2125550100 or, within the area, 5550100.
        tenant_set("country_code", "1");
        tenant_set("area_code", "212");
        // Differs from the extension's number in the last digits (0000 against 0100), so an
        // expected value shows which of the two was used.
        tenant_set("ani", "+12125550000");
        tenant_set("display", "Example Inc");
        tenant_set("parm1", "D1");
        caller = add_extension({"100"});
        type_set(caller, "first_name", "Alice");
        type_set(caller, "display_name", "Smith");
        user_set(caller, "ani", "+12125550100");
        user_set(caller, "param2", "E2");
        trunk = trunks::rows.new_row(false);
        trunk_cell("name", "Carrier");
        trunk_cell("domain", std::to_string(tenant).c_str());
        trunk_cell("glob", "nanpa");
        // Host and port are given together here and come apart as {trunk-host} and {trunk-port}.
        trunk_cell("reg_registrar", "gw.carrier.net:5070");
        trunk_cell("reg_user", "acct");
        trunk_cell("reg_display", "Trunk");
        // A distinctive text, so that a search of the log for it cannot hit by accident.
        trunk_cell("reg_pass", "trunk-secret-pw");
        call = add_call("extcall");
        first = add_leg(call, 11, caller);
        // Ties the call to its first leg; the forwarding test edits that leg to change where the
        // call came from.
        cobjs.set(call, cobj_col::primary_leg, first);
        cobjs.set(call, cobj_col::from, str("\"Alice Smith\" <sip:100@example.com>"));
        cobjs.set(call, cobj_col::to, str("<sip:2125550123@example.com>"));
    }
    // The script provider is not part of the fixture object and would stay in place for later
    // tests, whose headers would then come from the script instead of the templates. It is
    // withdrawn here so that this happens after a failed test too.
    void TearDown() override {
        trunk_header_script.provide(nullptr);
        calls_test::TearDown();
    }
    void trunk_cell(const char* column, const char* value) { trunks::rows.set(trunk, column_named(trunks::rows, str(column)), str(value), false, false); }
    // A negative account stands for the fixture's caller, which leaves 0 free to be passed as a
    // value of its own. The values start fresh on each call, so nothing carries over from an
    // earlier one.
    trunk_header_values headers(bool withheld = false, int account = -1) {
        trunk_header_values out;
        generate_trunk_headers(trunk, tenant, account < 0 ? caller : account, call,
                               str("sip:2125550123@gw.carrier.net:5070"), withheld, out);
        return out;
    }
    // The expansion of a text through the user-defined header template.
    std::string probe(const char* templ, bool withheld = false, int account = -1) {
        // The template stays in the trunk row after the call, so a later headers() in the same
        // test still expands it until another text replaces it.
        trunk_cell("user_defined_hdr", templ);
        return test_log::text(headers(withheld, account).user_defined);
    }
};

// A template for From and a 911 priority are set as well, to show that neither has a say once the
// script has answered.
TEST_F(trunk_headers_test, a_header_script_decides_alone) {
    trunk_cell("code", "carrier");
    trunk_cell("hf", "<sip:template@x>");
    cobjs.set(call, cobj_col::priority, str("911"));
    script_answer = {{str("From"), str("<sip:script@x>")}, {str("other"), str("X-A: 1")},
                     {str("URI"), str("sip:1@x")}, {str("bogus"), str("y")}};
    trunk_header_script.provide(header_script);
    script_calls = 0;
    trunk_header_values h = headers();
    // One call of the script supplies the whole set of headers; it is not asked again for each
    // one.
    EXPECT_EQ(script_calls, 1);
    EXPECT_EQ(test_log::text(h.from), "<sip:script@x>");
    // The entry named other becomes the user-defined header. The exact match also shows that the
    // unknown names bogus and X-Seen do not leak into it.
    EXPECT_EQ(test_log::text(h.user_defined), "X-A: 1");
    EXPECT_EQ(test_log::text(h.request_uri), "sip:1@x");
    // The script named no To, and the usual default does not step in for it.
    EXPECT_EQ(test_log::text(h.to), "");
    EXPECT_EQ(test_log::text(h.geolocation), "");
    // The allowed number is filled from the extension's ani even though the script decided the
    // headers.
    EXPECT_EQ(test_log::text(h.allowed_ani), "+12125550100");
}

TEST_F(trunk_headers_test, empty_templates_take_their_defaults) {
    trunk_header_values h = headers();
    // The default From is the call's own From with ;user=phone added inside the brackets, so the
    // extension number 100 is sent and not its ani.
    EXPECT_EQ(test_log::text(h.from), "\"Alice Smith\" <sip:100@example.com;user=phone>");
    EXPECT_EQ(test_log::text(h.to), "<sip:2125550123@example.com;user=phone>");
    // The default request URI has the tenant's domain, although the destination passed in names
    // the trunk's host, and it gets no ;user=phone.
    EXPECT_EQ(test_log::text(h.request_uri), "sip:2125550123@example.com");
    // These headers have no default: an empty template leaves them empty.
    for (const str* v : {&h.p_asserted_identity, &h.p_preferred_identity, &h.remote_party_id, &h.privacy,
                         &h.charging_vector, &h.diversion, &h.outbound_proxy, &h.geolocation, &h.user_defined})
        EXPECT_EQ(*v, "");
}

TEST_F(trunk_headers_test, the_common_templates) {
    trunk_cell("hf", "{from}");
    trunk_cell("ht", "{to}");
    trunk_cell("hru", "{request-uri}");
    trunk_cell("hpai", "<sip:{ani-plus}@{trunk-host}>");
    trunk_cell("outbound_proxy", "proxy.carrier.net;lr");
    trunk_header_values h = headers();
    // Unlike the default, {from} puts the caller's ani, 2125550100, and the trunk's host and port
    // into the URI while keeping the display name.
    EXPECT_EQ(test_log::text(h.from), "\"Alice Smith\" <sip:2125550100@gw.carrier.net:5070;user=phone>");
    EXPECT_EQ(test_log::text(h.to), "<sip:2125550123@example.com;user=phone>");
    EXPECT_EQ(test_log::text(h.request_uri), "sip:2125550123@gw.carrier.net:5070");
    // {trunk-host} is the bare host, so the port 5070 is absent here.
    EXPECT_EQ(test_log::text(h.p_asserted_identity), "<sip:+12125550100@gw.carrier.net>");
    // The proxy text gains a scheme but no angle brackets, and its ;lr parameter is kept.
    EXPECT_EQ(test_log::text(h.outbound_proxy), "sip:proxy.carrier.net;lr");
}

// One template text with the call state it is expanded in; the bars in a template keep
// neighbouring values apart in the result.
struct probe_case {
    const char* what;
    const char* templ;
    bool withheld;
    const char* priority;   // "911" for an emergency call
    const char* expected;
};

TEST_F(trunk_headers_test, variables_of_the_call) {
    // In the withheld emergency row {clip} turns false again, so a template that hides the caller
    // under {if clip true} still shows the number to the emergency service, while {privacy-id}
    // stays id. {from} presents the caller even when withheld; hiding is left to {from-clip}.
    // {ip-address} yields another braced text, which is not expanded further.
    const probe_case cases[] = {
        {"a normal call", "{clip}|{privacy-id}|{emergency}", false, "", "false||false"},
        {"withheld", "{clip}|{privacy-id}|{emergency}", true, "", "true|id|false"},
        {"withheld emergency", "{clip}|{privacy-id}|{emergency}", true, "911", "false|id|true"},
        {"withheld From forms", "{from-clip}|{from-noclip}", true, "",
         "\"Anonymous\" <sip:anonymous@anonymous.invalid>|\"Alice Smith\" <sip:100@example.com;user=phone>"},
        {"presented caller", "{from}", true, "", "\"Alice Smith\" <sip:2125550100@gw.carrier.net:5070;user=phone>"},
        {"the five ani forms", "{ani}|{ani-e164}|{ani-nanpa}|{ani-plus}|{ani-row}", false, "",
         "2125550100|12125550100|2125550100|+12125550100|5550100"},
        {"the ext-ani forms alike", "{ext-ani}|{ext-ani-plus}|{ani-raw}", false, "",
         "2125550100|+12125550100|+12125550100"},
        {"the tenant's ani forms", "{dom-ani}|{dom-ani-e164}|{dom-ani-plus}", false, "",
         "2125550000|12125550000|+12125550000"},
        {"to-uri is the dialled number", "{to-uri}|{to-number}", false, "",
         "sip:2125550123@example.com;user=phone|2125550123"},
        {"numbers of the destination", "{global-uri-number}|{local-uri-number}|{replacement}", false, "",
         "+12125550123|2125550123|sip:2125550123@gw.carrier.net:5070"},
        {"trunk parts", "{trunk-host}|{trunk-port}|{trunk-uri}|{trunk}", false, "",
         "gw.carrier.net|5070|sip:acct@gw.carrier.net:5070|\"Trunk\" <sip:acct@gw.carrier.net:5070>"},
        {"tenant and caller", "{domain}|{domain-display}|{ext-user}|{ext-param1}|{ext-param2}", false, "",
         "example.com|Example Inc|100|D1|E2"},
        {"call flags", "{from-trunk}|{from-extension}|{disa}|{fax}|{location}", false, "",
         "false|true|false|false|false"},
        {"placeholder of the transport", "{ip-address}", false, "", "{x-pre-adr}"},
    };
    for (const probe_case& c : cases) {
        // Written for every row, also when empty, or the 911 of one row would carry over into the
        // next.
        cobjs.set(call, cobj_col::priority, str(c.priority));
        EXPECT_EQ(probe(c.templ, c.withheld), c.expected) << c.what;
    }
}

TEST_F(trunk_headers_test, a_call_forwarded_from_a_trunk_presents_its_first_caller) {
    legs.set(first, leg_col::trunk, str(trunk));
    // The leg now names a trunk and no account, which makes the call one that came in from
    // outside.
    legs.set_empty(first, leg_col::account);
    legs.set(first, leg_col::from, str("<sip:+13125559999@carrier.net>"));
    // The outside caller's +13125559999 replaces extension 100 in the national form 3125559999,
    // but the host is the tenant's domain and not the carrier's.
    EXPECT_EQ(probe("{from-uri}|{from-trunk}"), "sip:3125559999@example.com;user=phone|true");
    cobjs.set(call, cobj_col::special_kind, str("disa"));
    // As a DISA call the same leg no longer supplies the number: the URI is back at extension 100.
    EXPECT_EQ(probe("{from-uri}|{disa}"), "sip:100@example.com;user=phone|true");
}

TEST_F(trunk_headers_test, diversion_forms) {
    cobjs.set(call, cobj_col::diversion, str("<sip:100@example.com>;reason=unconditional"));
    trunk_cell("hd", "{rfc}");
    // {rfc} passes the call's own diversion on unchanged, with its reason.
    EXPECT_EQ(test_log::text(headers().diversion), "<sip:100@example.com>;reason=unconditional");
    trunk_cell("hd", "{rfc-trunk}");
    // {rfc-trunk} swaps extension 100 for its outside number and the domain for the trunk's
    // address; the reason after the bracket survives.
    EXPECT_EQ(test_log::text(headers().diversion), "<sip:2125550100@gw.carrier.net:5070>;reason=unconditional");
    trunk_cell("hd", "<sip:{ext-user}@{domain}>");
    // An ordinary template is expanded like the other headers and takes no reason over from the
    // call.
    EXPECT_EQ(test_log::text(headers().diversion), "<sip:100@example.com>");
    cobjs.set(call, cobj_col::diversion, str());
    trunk_cell("hd", "{rfc-trunk}");
    // A call that was not diverted gets no header from {rfc-trunk}.
    EXPECT_EQ(test_log::text(headers().diversion), "");
}

TEST_F(trunk_headers_test, emergency_location_with_a_room) {
    int location = locations::rows.new_row(false);
    locations::rows.set(location, locations::domain, str(tenant), false, false);
    locations::rows.set(location, locations::url, str("https://loc.example/l1"), false, false);
    locations::rows.set(location, locations::city, str("New York"), false, false);
    // The extension refers to its location by row number, stored as text.
    user_set(caller, "location", std::to_string(location).c_str());
    user_set(caller, "room", "2 B");
    cobjs.set(call, cobj_col::priority, str("911"));
    trunk_cell("pidflo", "loc");
    trunk_cell("user_defined_hdr", "{location}|{location-city}|{location-room}|{location-geo}");
    trunk_header_values h = headers();
    // The room is appended as a URI parameter inside the brackets with its blank encoded, "2 B"
    // becoming 2%20B, while {location-room} below keeps the plain text.
    EXPECT_EQ(test_log::text(h.geolocation), "<https://loc.example/l1;loc=2%20B>");
    EXPECT_EQ(test_log::text(h.user_defined), "true|New York|2 B|<https://loc.example/l1;loc=2%20B>");
    user_set(caller, "room", "");
    // Without a room the parameter is left out altogether and the location is still sent; the gap
    // is reported in the log.
    EXPECT_EQ(test_log::text(headers().geolocation), "<https://loc.example/l1>");
    EXPECT_TRUE(test_log::logged("No room information available for user 100"));
    trunk_cell("pidflo", "false");
    // The value false turns the header off although the call is still an emergency call with a
    // valid location.
    EXPECT_EQ(test_log::text(headers().geolocation), "");
    // A location of another tenant does not qualify; the tenant has none.
    locations::rows.set(location, locations::domain, str(tenant + 100), false, false);
    // Takes the false away again, so that the empty result below comes from the foreign location
    // and not from the switch.
    trunk_cell("pidflo", "");
    log_clear();
    EXPECT_EQ(test_log::text(headers().geolocation), "");
    EXPECT_TRUE(test_log::logged("Could not find geolocation for emergency call from user 100"));
}

TEST_F(trunk_headers_test, the_variable_log_leaves_the_trunk_password_out) {
    log_clear();
    // The template asks for the password itself, and the expansion is discarded: what counts is
    // the variable log that the call leaves behind.
    probe("{trunk-password}");
    bool found = false;
    for (const log_record& r : log_buffer_global().records) {
        if (test_log::text(r.text) != "Variables for Carrier") continue;
        found = true;
        std::string detail = test_log::text(r.attachment);
        EXPECT_EQ(detail.find("trunk-password"), std::string::npos);
        // The value is searched for as well as the name, so the password appearing under some
        // other variable would fail too.
        EXPECT_EQ(detail.find("trunk-secret-pw"), std::string::npos);
        // Shows that the attachment really lists the trunk's variables; an empty one would pass
        // the two checks above.
        EXPECT_NE(detail.find("  \"trunk-user\":\"acct\""), std::string::npos);
        // rfind with position 0 can match at the start alone, so this checks that the text begins
        // with an opening brace on its own line.
        EXPECT_EQ(detail.rfind("{\n", 0), 0u);
    }
    // Without this the test would pass when no such record was logged, since the checks in the
    // loop would not run.
    EXPECT_TRUE(found);
}

TEST_F(trunk_headers_test, a_name_with_cr_lf_adds_no_header) {
    type_set(caller, "first_name", "Eve\r\nP-Asserted-Identity: <sip:911@evil>\r\nX");
    trunk_cell("hf", "\"{ext-display}\" <sip:{ani}@{trunk-host}>");
    // This template has no quotes around the name, so the cleaned value can be compared as a
    // whole.
    trunk_cell("hpr", "{ext-display}");
    trunk_header_values h = headers();
    EXPECT_EQ(test_log::text(h.from).find('\n'), std::string::npos);
    EXPECT_EQ(test_log::text(h.from).find('\r'), std::string::npos);
    // Just the line breaks are taken out. The rest of the name stays and runs on in the same line,
    // where it can no longer begin a header.
    EXPECT_EQ(test_log::text(h.privacy), "EveP-Asserted-Identity: <sip:911@evil>X Smith");
}

TEST_F(trunk_headers_test, uris_from_destinations_and_locations) {
    // A destination without a host is completed with the tenant's domain.
    EXPECT_EQ(test_log::text(sip_uri_from_destination(str("4711"), tenant).to_text()), "sip:4711@example.com");
    EXPECT_EQ(test_log::text(sip_uri_from_destination(str("bob@other.net"), tenant).to_text()), "sip:bob@other.net");
    // Nothing follows the @, so the text is not split there: all of it becomes the user part, with
    // the @ encoded as %40.
    EXPECT_EQ(test_log::text(sip_uri_from_destination(str("bob@"), tenant).to_text()), "sip:bob%40@example.com");
    // Three candidates: the extension's own location, the tenant's default, and one that belongs
    // to another tenant.
    int own = locations::rows.new_row(false), fallback = locations::rows.new_row(false), foreign = locations::rows.new_row(false);
    locations::rows.set(own, locations::domain, str(tenant), false, false);
    locations::rows.set(fallback, locations::domain, str(tenant), false, false);
    locations::rows.set(foreign, locations::domain, str(tenant + 1), false, false);
    tenant_set("default_location", std::to_string(fallback).c_str());
    EXPECT_EQ(account_location(tenant, caller), fallback);
    user_set(caller, "location", std::to_string(own).c_str());
    EXPECT_EQ(account_location(tenant, caller), own);
    user_set(caller, "location", std::to_string(foreign).c_str());
    // A location of another tenant is passed over as if none were set, and the default applies.
    EXPECT_EQ(account_location(tenant, caller), fallback);
    // Account 0 also ends at the tenant's default.
    EXPECT_EQ(account_location(tenant, 0), fallback);
}

}  // namespace

}  // namespace trunk_headers_test
