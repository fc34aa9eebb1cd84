// The association of new inbound calls, their default destination and the six
// authentication outcomes, the trunk matched by domain alone included.
#include "../config/account_fixture.h"
#include "calls/inbound_call.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/log.h"
#include "net/ip_port.h"
#include "sip/incoming_call.h"
#include "sip/packet_log.h"
#include <gtest/gtest.h>
#include <string>

namespace inbound_call_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// Tenant 1 alpha.net: extension 100 (password secret, auth_adr on 101),
// 102 with euse mailbox, 103 with euse app, door 104 with a phone, hunt group
// 200, a cell phone of 100; trunk 5 with aadr, trunk 6 with neither aadr nor
// outbound proxy, trunk 7 with "!" and interoffice.
const account_test::row_file installation[] = {
    {"domains/1.xml", "<name>alpha.net</name><trust_callerid>true</trust_callerid><country_code>49</country_code>"},
    {"domain_alias/1.xml", "<domain>1</domain><name>alpha.net</name>"},
    {"users/10.xml", "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"},
    {"extensions/1.xml", "<password>secret</password>"},
    {"users/11.xml", "<alias>2</alias><domain>1</domain><id>2</id><type>extensions</type>"},
    {"extensions/2.xml", "<password>pw101</password><auth_adr>192.0.2.0/24</auth_adr>"},
    {"users/12.xml", "<alias>3</alias><domain>1</domain><id>3</id><type>extensions</type>"},
    {"extensions/3.xml", "<password>pw</password><euse>mailbox</euse>"},
    {"users/13.xml", "<alias>4</alias><domain>1</domain><id>4</id><type>extensions</type>"},
    {"extensions/4.xml", "<password>pw</password><euse>app</euse>"},
    {"users/14.xml", "<alias>5</alias><domain>1</domain><id>1</id><type>doors</type>"},
    {"doors/1.xml", "<name>Door</name>"},
    {"macs/1.xml", "<adr>0004f2aabbcc</adr><pass>doorpass</pass><user>14</user>"},
    {"users/20.xml", "<alias>6</alias><domain>1</domain><id>1</id><type>hunts</type>"},
    {"hunts/1.xml", "<name>Sales</name>"},
    {"user_alias/1.xml", "<domain>1</domain><name>100</name><user>10</user>"},
    {"user_alias/2.xml", "<domain>1</domain><name>101</name><user>11</user>"},
    {"user_alias/3.xml", "<domain>1</domain><name>102</name><user>12</user>"},
    {"user_alias/4.xml", "<domain>1</domain><name>103</name><user>13</user>"},
    {"user_alias/5.xml", "<domain>1</domain><name>104</name><user>14</user>"},
    {"user_alias/6.xml", "<domain>1</domain><name>200</name><user>20</user>"},
    {"user_alias/7.xml", "<domain>1</domain><name>+4930123456</name><user>11</user>"},
    {"trunks/5.xml", "<domain>1</domain><name>Carrier</name><aadr>192.0.2.1</aadr><reg_account>acc5</reg_account>"
                     "<reg_pass>p5</reg_pass><from_source>pai</from_source>"},
    {"trunks/6.xml", "<domain>1</domain><name>Plain</name><reg_user>u6</reg_user><reg_account>acc6</reg_account>"
                     "<reg_pass>p6</reg_pass><dial_extension>100</dial_extension>"},
    {"trunks/7.xml", "<domain>1</domain><name>Office</name><dial_extension>!</dial_extension>"
                     "<glob>row</glob><interoffice>true</interoffice>"},
};

class inbound_call_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
    }
    static incoming_call call(const char* trunk, const char* from, const char* uri = "sip:300@alpha.net") {
        incoming_call info;
        info.trunk = str(trunk);
        info.from = name_addr::from_text(str(from));
        info.to = name_addr::from_text(str("<sip:300@alpha.net>"));
        info.uri = sip_uri::from_text(str(uri));
        info.source = ip_port(ip_adr_from_text(str("192.0.2.1")), 5060);
        return info;
    }
};

TEST_F(inbound_call_test, association) {
    // Loopback: a "+" To user finds the tenant of its account; else the host.
    incoming_call lo = call("lo", "<sip:x@elsewhere>");
    lo.to = name_addr::from_text(str("<sip:+4930123456@x>"));
    inbound_association a = associate_inbound_call(lo);
    EXPECT_TRUE(a.loopback);
    EXPECT_EQ(a.tenant, 1);
    EXPECT_EQ(a.account, 0);
    lo.to = name_addr::from_text(str("<sip:+49999@x>"));
    a = associate_inbound_call(lo);
    EXPECT_TRUE(a.loopback);
    EXPECT_EQ(a.tenant, 0);

    // On a trunk with aadr the caller is the trunk's; without aadr an
    // extension caller is that extension.
    a = associate_inbound_call(call("5", "<sip:100@alpha.net>"));
    EXPECT_EQ(a.trunk, 5);
    EXPECT_EQ(a.account, 0);
    EXPECT_EQ(s(a.caller_source), "from");   // pai selected but absent
    a = associate_inbound_call(call("6", "<sip:100@alpha.net>"));
    EXPECT_EQ(a.trunk, 0);
    EXPECT_EQ(a.account, 10);
    EXPECT_EQ(s(a.caller_source), "extension");

    // The cell phones live in memory only.
    int cell = cells::rows.new_row(false);
    cells::rows.set(cell, cells::number, str("+491701234567"), false, false);
    cells::rows.set(cell, cells::user, str("10"), false, false);
    incoming_call pai = call("5", "<sip:anon@x>");
    pai.p_asserted_identity = str("\"Ann\" <sip:+491701234567@carrier>");
    a = associate_inbound_call(pai);
    EXPECT_EQ(s(a.caller_source), "pai");
    EXPECT_EQ(a.account, 10);   // cell phone of 100, trust_callerid on
    domains::rows.set(1, domains::trust_callerid, str(""), false, false);
    EXPECT_EQ(associate_inbound_call(pai).account, 0);

    // With ext_field "from" the P-Preferred-Identity never decides.
    incoming_call ppi = call("", "<sip:unknown@alpha.net>");
    ppi.p_preferred_identity = str("<sip:100@alpha.net>");
    EXPECT_EQ(associate_inbound_call(ppi).account, 10);
    settings_store_value(setting_ext_field, str("from"));
    EXPECT_EQ(associate_inbound_call(ppi).account, 0);
}

// A trunk caller is a cell phone's extension only while a cell phone row of
// the tenant has the number, whether other rows come before or after it.
TEST_F(inbound_call_test, trunk_callers_by_cell_phone_rows) {
    incoming_call pai = call("5", "<sip:anon@x>");
    pai.p_asserted_identity = str("<sip:+491701234567@carrier>");
    EXPECT_EQ(associate_inbound_call(pai).account, 0);
    struct row {
        const char* number;
        const char* user;
    };
    const row rows[] = {{"+491700000000", "10"}, {"+491701234567", "10"}, {"+491709999999", "10"}};
    std::vector<int> ids;
    for (const row& r : rows) {
        int cell = cells::rows.new_row(false);
        cells::rows.set(cell, cells::number, str(r.number), false, false);
        cells::rows.set(cell, cells::user, str(r.user), false, false);
        ids.push_back(cell);
    }
    const struct {
        int delete_index;   // -1: none
        int account;
    } steps[] = {{-1, 10}, {0, 10}, {2, 10}, {1, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.delete_index);
        if (step.delete_index >= 0) cells::rows.delete_row(ids[step.delete_index]);
        EXPECT_EQ(associate_inbound_call(pai).account, step.account);
    }
    EXPECT_EQ(cells::rows.first(), 0);
}

TEST_F(inbound_call_test, destinations) {
    name_addr none;
    // A plain alias sends every call of the trunk to that alias.
    trunk_destination d = trunk_call_destination(6, sip_uri::from_text(str("sip:999@alpha.net")),
                                                 name_addr::from_text(str("<sip:999@alpha.net>")), none, none);
    EXPECT_EQ(d.account, 10);
    EXPECT_EQ(s(d.destination), "100");
    EXPECT_EQ(d.tenant, 1);
    // Default mode: the Request-URI number in global form, then the To number,
    // then the first hunt group.
    d = trunk_call_destination(7, sip_uri::from_text(str("sip:030123456@alpha.net")),
                               name_addr::from_text(str("<sip:1@alpha.net>")), none, none);
    EXPECT_EQ(d.account, 11);
    EXPECT_EQ(s(d.destination), "+4930123456");
    d = trunk_call_destination(7, sip_uri::from_text(str("sip:1@alpha.net")),
                               name_addr::from_text(str("<sip:030123456@alpha.net>")), none, none);
    EXPECT_EQ(d.account, 11);
    d = trunk_call_destination(7, sip_uri::from_text(str("sip:0307777777@alpha.net")),
                               name_addr::from_text(str("<sip:1@alpha.net>")), none, none);
    EXPECT_EQ(d.account, 20);
    EXPECT_EQ(s(d.destination), "200");
}

TEST_F(inbound_call_test, plain_alias_rules_are_taken_literally) {
    // Trunk 7 hands an unknown result on as its inter-office destination, so
    // the rule's result shows whatever it names.
    struct {
        const char* rule;
        const char* destination;
    } cases[] = {
        {"+1.0+2", "+1.0+2"},           // name characters only, though "+" leads: literal
        {"+4930+9+", "+4930+9+"},       // so is a "+" rule without a pattern
        {"!1.0!2!", "2"},               // an expression on the Request-URI number
        {"!(.*)!\\1!u!", "1x0"},
        {"!!1x0!!2!!", "2"},            // runs of the delimiter count as one
        {"!1x0!3!\r\n!x!", "3"},         // a field ends at a line end
    };
    for (auto& k : cases) {
        trunks::rows.set(7, trunks::dial_extension, str(k.rule), false, false);
        trunk_destination d = trunk_call_destination(7, sip_uri::from_text(str("sip:1x0@alpha.net")),
                                                     name_addr::from_text(str("<sip:1x0@alpha.net>")), name_addr(),
                                                     name_addr());
        EXPECT_EQ(s(d.destination), k.destination) << k.rule;
    }
}

// A trunk without rules hands the Request-URI number on as the written-out
// identity rule does, whatever the number holds.
TEST_F(inbound_call_test, no_rule_gives_what_the_identity_rule_gives) {
    const char* uris[] = {"sip:1x0@alpha.net",     "sip:030123456@alpha.net", "sip:+4930123456@alpha.net",
                          "sip:0307777777@alpha.net", "sip:a%0Ab%0Dc@alpha.net", "sip:*21%23@alpha.net",
                          "sip:alpha.net",          "sip:100@alpha.net;user=phone"};
    for (const char* uri : uris) {
        trunk_destination by_rule[2];
        const char* rules[] = {"!(.*)!\\1!u!", ""};
        for (int i = 0; i < 2; i++) {
            trunks::rows.set(7, trunks::dial_extension, str(rules[i]), false, false);
            by_rule[i] = trunk_call_destination(7, sip_uri::from_text(str(uri)),
                                                name_addr::from_text(str("<sip:1@alpha.net>")), name_addr(), name_addr());
        }
        EXPECT_EQ(s(by_rule[1].destination), s(by_rule[0].destination)) << uri;
        EXPECT_EQ(by_rule[1].account, by_rule[0].account) << uri;
        EXPECT_EQ(by_rule[1].tenant, by_rule[0].tenant) << uri;
    }
}

// The INVITE reached the port before its tenant was known: deciding the
// policy hands it to the tenant's own log when the tenant's filter wants it.
TEST_F(inbound_call_test, policy_puts_the_invite_into_the_tenant_log) {
    log_set_length_for_domain(1, -1);
    for (const char* filter : {"dialog=true", ""}) {
        packet_log_forget_domain(1);
        domains::rows.set(1, domains::log_level, str(filter), false, false);
        log_buffer_for_domain(1).records.clear();
        incoming_call info = call("", "<sip:100@alpha.net>");
        info.call_id = str("-1");
        info.packet = str("INVITE sip:300@alpha.net SIP/2.0\r\n\r\n");
        inbound_call_policy_for(info);
        bool found = false;
        for (const log_record& r : log_buffer_for_domain(1).records)
            if (s(r.text) == "SIP Rx 192.0.2.1:5060 invite:") found = true;
        EXPECT_EQ(found, *filter != 0) << filter;
    }
}

TEST_F(inbound_call_test, policy_outcomes) {
    incoming_call lo = call("lo", "<sip:x@alpha.net>");
    inbound_call_policy p = inbound_call_policy_for(lo);
    EXPECT_TRUE(p.accept && p.trusted);
    EXPECT_EQ(p.tenant, 0);

    incoming_call from_trunk = call("5", "<sip:+4930999@carrier.example>");
    from_trunk.trunk_by_address = true;
    p = inbound_call_policy_for(from_trunk);
    EXPECT_TRUE(p.accept && p.trusted);
    EXPECT_EQ(p.tenant, 1);
    ASSERT_EQ(p.credentials.size(), 1u);
    EXPECT_EQ(s(p.credentials[0].user), "acc5");

    // Found by the domain alone: challenged with the trunk's credentials.
    incoming_call by_domain = call("6", "<sip:+4930999@alpha.net>");
    p = inbound_call_policy_for(by_domain);
    EXPECT_TRUE(p.accept);
    EXPECT_FALSE(p.trusted);
    ASSERT_EQ(p.credentials.size(), 1u);
    EXPECT_EQ(s(p.credentials[0].user), "u6");
    EXPECT_EQ(s(p.credentials[0].password), "p6");

    p = inbound_call_policy_for(call("", "<sip:nobody@alpha.net>"));
    EXPECT_FALSE(p.accept || p.trusted);
    EXPECT_TRUE(p.credentials.empty());
    // Challenged in the realm a known user gets: unknown users do not show.
    EXPECT_EQ(s(p.realm), "alpha.net");

    p = inbound_call_policy_for(call("", "<sip:104@alpha.net>"));
    EXPECT_TRUE(p.accept);
    EXPECT_FALSE(p.trusted);
    ASSERT_EQ(p.credentials.size(), 1u);
    EXPECT_EQ(s(p.credentials[0].password), "doorpass");

    EXPECT_FALSE(inbound_call_policy_for(call("", "<sip:102@alpha.net>")).accept);
    EXPECT_FALSE(inbound_call_policy_for(call("", "<sip:103@alpha.net>")).accept);

    p = inbound_call_policy_for(call("", "<sip:100@Alpha.net>"));
    EXPECT_TRUE(p.accept);
    EXPECT_FALSE(p.trusted);
    EXPECT_EQ(s(p.realm), "alpha.net");
    ASSERT_EQ(p.credentials.size(), 1u);
    EXPECT_EQ(s(p.credentials[0].user), "100");
    EXPECT_EQ(s(p.credentials[0].password), "secret");
    EXPECT_EQ(s(inbound_call_policy_for(call("", "<sip:101@alpha.net>")).allowed_networks), "192.0.2.0/24");

    // On a trunk without aadr an extension caller is challenged as itself.
    incoming_call ext_on_trunk = call("6", "<sip:100@alpha.net>");
    ext_on_trunk.trunk_by_address = true;
    p = inbound_call_policy_for(ext_on_trunk);
    EXPECT_FALSE(p.trusted);
    EXPECT_EQ(s(p.credentials[0].password), "secret");
}

std::vector<std::string> trunk_lines() {
    std::vector<std::string> out;
    for (const log_record& r : log_buffer_global().records)
        if (r.category == log_trunk) out.push_back(s(r.text));
    return out;
}

// The screening of a call offered from within its admission starts from the
// association the policy was decided by wherever associating again would come
// out no other way and write no line; a global trunk (which reads the
// Diversion the offer adds), a Teams trunk (the History-Info) and a trunk
// whose lines are wanted associate afresh. Either way the screening gets what
// associating the call gives, and the trunk's lines come as often as when
// both associated.
TEST_F(inbound_call_test, an_offer_takes_its_admission_s_association_where_that_repeats) {
    auto add_trunk = [](const char* column, const char* address) {
        int t = trunks::rows.new_row(false);
        trunks::rows.set(t, trunks::domain, str("1"), false, false);
        trunks::rows.set(t, trunks::aadr, str(address), false, false);
        trunks::rows.set(t, column_named(trunks::rows, str(column)), str("true"), false, false);
        return std::to_string(t);
    };
    std::string global = add_trunk("global", "192.0.2.8"), teams = add_trunk("teams", "192.0.2.9");
    int cell = cells::rows.new_row(false);
    cells::rows.set(cell, cells::number, str("+491701234567"), false, false);
    cells::rows.set(cell, cells::user, str("10"), false, false);
    struct row {
        std::string trunk;
        const char* from;
        const char* trunk_level;
    } rows[] = {
        {"", "<sip:100@alpha.net>", "0"},         {"", "<sip:nobody@alpha.net>", "0"},
        {"lo", "<sip:x@alpha.net>", "0"},         {"5", "<sip:+491701234567@carrier>", "0"},
        {"5", "<sip:+491701234567@carrier>", "9"}, {"6", "<sip:+4930999@alpha.net>", "0"},
        {global, "<sip:+4930999@carrier>", "9"},  {teams, "<sip:+4930999@carrier>", "9"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.trunk + " " + r.from + " " + r.trunk_level);
        log_set_level(log_trunk, str(r.trunk_level));
        incoming_call info = call(r.trunk.c_str(), r.from);
        info.call_id = str("-1");
        info.packet = str("INVITE sip:300@alpha.net SIP/2.0\r\n\r\n");
        // A line of its own before each run: the log folds a line repeating
        // the one before it.
        auto fresh_log = [](const char* run) {
            log_message(log_app, 1, 0, str(run));
            log_clear();
        };
        fresh_log("both associate");
        inbound_call_policy_for(info);
        inbound_association fresh = associate_inbound_call(info);
        std::vector<std::string> both = trunk_lines();
        fresh_log("the offer takes it");
        incoming_call_authenticate(info);
        inbound_association offered = offered_call_association(info);
        EXPECT_EQ(trunk_lines(), both);
        EXPECT_EQ(offered.tenant, fresh.tenant);
        EXPECT_EQ(offered.account, fresh.account);
        EXPECT_EQ(offered.trunk, fresh.trunk);
        EXPECT_EQ(offered.loopback, fresh.loopback);
        EXPECT_EQ(s(offered.caller.to_text()), s(fresh.caller.to_text()));
        EXPECT_EQ(s(offered.caller_source), s(fresh.caller_source));
    }
    log_set_level(log_trunk, str("0"));
}

// The kept association serves the offer of the same request once; another
// request, or a second offer, is associated afresh (here after the caller's
// cell phone was dropped, which a fresh association sees).
TEST_F(inbound_call_test, an_admission_s_association_serves_one_offer_of_its_request) {
    // Trunk lines from level 8 would make every association fresh.
    log_set_level(log_trunk, str("0"));
    int cell = cells::rows.new_row(false);
    cells::rows.set(cell, cells::number, str("+491701234567"), false, false);
    cells::rows.set(cell, cells::user, str("10"), false, false);
    incoming_call info = call("5", "<sip:+491701234567@carrier>");
    info.call_id = str("-1");
    info.packet = str("INVITE sip:300@alpha.net SIP/2.0\r\nCSeq: 1 INVITE\r\n\r\n");
    incoming_call other = info;
    other.packet = str("INVITE sip:300@alpha.net SIP/2.0\r\nCSeq: 2 INVITE\r\n\r\n");
    incoming_call_authenticate(info);
    cells::rows.delete_row(cell);
    EXPECT_EQ(offered_call_association(other).account, 0);
    EXPECT_EQ(offered_call_association(info).account, 0);

    cell = cells::rows.new_row(false);
    cells::rows.set(cell, cells::number, str("+491701234567"), false, false);
    cells::rows.set(cell, cells::user, str("10"), false, false);
    incoming_call_authenticate(info);
    cells::rows.delete_row(cell);
    EXPECT_EQ(offered_call_association(info).account, 10);
    EXPECT_EQ(offered_call_association(info).account, 0);
}

TEST(socket_is_websocket, needs_a_websocket_connection) {
    EXPECT_FALSE(socket_is_websocket(str("udp:1")));
    EXPECT_FALSE(socket_is_websocket(str("tcp:abc")));
    EXPECT_FALSE(socket_is_websocket(str("tcp:12")));
}

}  // namespace

}  // namespace inbound_call_test
