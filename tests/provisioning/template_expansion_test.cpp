// The expansion of provisioning templates: placeholders found innermost
// first, the output switch of conditional sections, loops, unknown tags,
// values never scanned again, escaping per encoding with the secrets
// recorded, the device's own credentials and the bound on nesting.
#include "provisioning/template_expansion.h"
#include "config/account_settings.h"
#include "config/columns/adrbook.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/macs.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "crypto/hash.h"
#include "provisioning/device_dial_plans.h"
#include "core/clock.h"
#include "core/syslog_collector.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/pnp_generation.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/python_peer.h"
#include "tests/common/test_ca.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "util/encoding.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace template_expansion_test {

namespace {

// Runs small provisioning templates through the real expander and compares the whole text that
// comes out. Each test first puts the rows, settings, definitions or certificates it needs into
// the shared tables, then calls expand(), which passes the tenant, the chosen accounts and the
// request parameters on. The request parameters stay in the fixture between calls, so a value set
// for one expansion still holds for the next one in the same test. The recorded secret positions
// describe only the latest expansion. Some placeholders also write: they set a challenge, store a
// password or register a phone, and those tests depend on the order of their calls.
class template_expansion_test : public loaded_dir_test {
protected:
    int tenant = 0, ext101 = 0, ext102 = 0;
    request_parameters p;
    secret_positions secrets;
    void SetUp() override {
        loaded_dir_test::SetUp();
        tenant = account_rows::add_tenant("pbx.test");
        ext101 = account_rows::add_extension(tenant, "101", "sip101");
        ext102 = account_rows::add_extension(tenant, "102", "sip102");
        p[str("mac")] = str("0004F2ABCDEF");
    }
    // Clears the secret positions first, because they are offsets into one output and would mask
    // the wrong characters in another. With the default empty account list the template runs for
    // the tenant alone, which several tests use to see account values come out empty.
    std::string expand(const char* text, std::vector<int> accounts = {}, const char* encoding = "cfg") {
        secrets.clear();
        // The file name f.cfg is more than a label: the definitions loaded in the nesting and
        // parameter tests match their pattern against it, and the nesting message prints it.
        return test_log::text(expand_provisioning_template(tenant, str(text), str("f.cfg"), str(encoding), accounts, p,
                                                           0, secrets));
    }
};

// The rows run while no model parameter is set, so the if_parm row takes its else part. In the
// last row the condition is false, which silences {mac}, yet {use-account 2} inside still takes
// effect and {account} gives 102: a section that is off stops output, not processing. The loop
// from 1 to 3 leaves out its end, hence X1X2.
TEST_F(template_expansion_test, syntax_and_sections) {
    struct row {
        const char* text;
        const char* out;
    } rows[] = {
        {"no braces at all", "no braces at all"},
        {"{{mac}}", "{0004F2ABCDEF}"},
        {"}{mac}", "}0004F2ABCDEF"},
        {"{ MAC colon }", "00:04:f2:ab:cd:ef"},
        {"{if_parm model x}A{else}B{fi_parm}", "B"},
        {"{fi}tail", "tail"},
        {"{loop-start 1 3}X{lc 0}{loop-end}", "X1X2"},
        {"{open-curly}\"a\":1{close-curly}", "{\"a\":1}"},
        {"{\"a\":1}", "\"a\":1"},          // an unknown tag loses its braces
        {"{loop-end}", "loop-end"},
        {"{if model == \"x\"}{mac}{use-account 2}{fi}{account}", "102"},
    };
    for (const row& r : rows) EXPECT_EQ(expand(r.text, {ext101, ext102}), r.out) << r.text;
    // Set only after the table has run, since the rows above need the parameter absent. The
    // capital X against the x of the template shows that the comparison ignores case.
    p[str("model")] = str("X");
    EXPECT_EQ(expand("{if_parm model x}A{else}B{fi_parm}"), "A");
}

TEST_F(template_expansion_test, values_are_written_once_and_escaped) {
    // The id column of a user holds the row number of its extension, so names, passwords and other
    // extension fields are written through this row and not through ext101.
    int row = users::rows.get(ext101, users::id).to_int();
    extensions::rows.set(row, extensions::first_name, str("{sip-pass} <&\">"), false, false);
    // A value holding a placeholder stays text.
    EXPECT_EQ(expand("{display-name}", {ext101}), "{sip-pass} <&\">");
    // Only the inserted value is escaped; the <n> tags belong to the template and pass unchanged.
    EXPECT_EQ(expand("<n>{display-name}</n>", {ext101}, "xml"), "<n>{sip-pass} &lt;&amp;&quot;&gt;</n>");
    // A line break cannot add a setting to a line-based file.
    extensions::rows.set(row, extensions::first_name, str("Eve\r\nauto_provision.server.url = x"), false, false);
    // Both the carriage return and the line feed are dropped with nothing put in their place, so
    // the two halves run together as Eveauto_provision.
    EXPECT_EQ(expand("label = {display-name}\n", {ext101}), "label = Eveauto_provision.server.url = x\n");
    // Secrets: recorded where they went, masked in a logged copy.
    std::string out = expand("a = 1\npass = {password}\n", {ext101});
    // The secret starts at offset 13, after the 6 characters of the first line and the 7 of "pass
    // = ", and is 6 characters long.
    EXPECT_EQ(out, "a = 1\npass = sip101\n");
    // Masking writes one star per character, so sip101 becomes six stars and the text around it
    // keeps its place. The positions fit only this very output, so no other expansion may come
    // between the two.
    EXPECT_EQ(test_log::text(mask_secret_ranges(str(out.c_str()), secrets)), "a = 1\npass = ******\n");
}

TEST_F(template_expansion_test, device_credentials_or_the_pairing_window) {
    int device = macs::rows.new_row(false);
    macs::rows.set(device, macs::adr, str("0004F2ABCDEF"), false, false);
    macs::rows.set(device, macs::domain, str(tenant), false, false);
    macs::rows.set(device, macs::user, str(ext101), false, false);
    macs::rows.set(device, macs::pass, str("devpass"), false, false);
    // The address is given as four raw bytes, 127.0.0.1. The explicit length is needed because the
    // bytes include zeros, which would end a plain C string.
    p[str("ip")] = str("\x7f\x00\x00\x01", 4);
    p[str("authorization")] = str("Basic ") + base64_encode(str("0004F2ABCDEF:devpass"), -1);
    EXPECT_EQ(expand("{require-credentials}{account}"), "101");
    p[str("authorization")] = str("Basic ") + base64_encode(str("0004F2ABCDEF:wrong"), -1);
    // A wrong password empties the output, including the {account} that follows, and leaves a
    // challenge in the request parameters for the caller to act on.
    EXPECT_EQ(expand("{require-credentials}{account}"), "");
    EXPECT_EQ(p[str("challenge")], "true");
    // The parameters outlive the call, so the mark of the refused attempt is removed before the
    // next expansion.
    p.erase(str("challenge"));
    // The pairing time is stored as hexadecimal microseconds, here 60000000 ahead, one minute from
    // now. The wrong password is still in the parameters, so it is the open window alone that lets
    // the next expansion through.
    macs::rows.set(device, macs::pairing, usec_time(scheduler_now().value() + 60000000).to_hex(), false, false);
    EXPECT_EQ(expand("{require-credentials}{account}"), "101");
}

TEST_F(template_expansion_test, nesting_stops_at_its_bound) {
    // A vendor parameter that names itself would expand for ever.
    pnp_load_definitions(0, str("<plug-and-play><file name=\"f.cfg\"><pattern>f.cfg</pattern>"
                                "<parameter name=\"self\"><value>x{parameter self}</value></parameter>"
                                "</file></plug-and-play>"));
    // Each level writes one x and then expands itself again. The outer template uses up one of the
    // 8 levels and writes no x, which leaves seven.
    std::string out = expand("{parameter self}", {ext101});
    // The template itself and the nested expansions below it: 8 in all.
    EXPECT_EQ(out, std::string(template_nesting_most - 1, 'x'));
    // The 8 is spelled out in the expected message, so a change of template_nesting_most needs a
    // change here too.
    EXPECT_TRUE(test_log::logged("Template of f.cfg nested deeper than 8 expansions, the rest left out"));
    // The definitions live outside the fixture, so they are removed here to keep f.cfg plain for
    // other tests.
    pnp_definitions_clear();
}

// The account, tenant and parameter values, for account 101 of the tenant.
TEST_F(template_expansion_test, account_and_tenant_placeholders) {
    int ext_row = users::rows.get(ext101, users::id).to_int();
    extensions::rows.set(ext_row, extensions::web_pass, str("Web-101"), false, false);
    // The order of this list is the priority: 9 0 8 gives g722,pcmu,pcma in the rows below, and
    // show=2 picks the second of them, pcmu.
    extensions::rows.set(ext_row, extensions::codecs, str("9 0 8"), false, false);
    users::rows.set(ext101, users::param2, str("p-two"), false, false);
    // The stored password comes out as admin, without its leading xx, while the PIN of 12 below
    // comes out as nothing.
    domains::rows.set(tenant, domains::prov_pass, str("xxadmin"), false, false);
    domains::rows.set(tenant, domains::prov_pin, str("12"), false, false);
    domains::rows.set(tenant, domains::prov_user, str("boss"), false, false);
    domains::rows.set(tenant, domains::country_code, str("1"), false, false);
    // This prefix shows up in several rows: {mwicallback} puts it before the account number, 8 and
    // 101 giving 8101, and the dial plan turns {prefix}xx into 8xx.
    domains::rows.set(tenant, domains::mb_prefix, str("8"), false, false);
    domains::rows.set(tenant, domains::e911, str("911 112"), false, false);
    domains::rows.set(tenant, domains::dp, str("us"), false, false);
    int alias = domain_alias::rows.new_row(false);
    domain_alias::rows.set(alias, domain_alias::domain, str(tenant), false, false);
    domain_alias::rows.set(alias, domain_alias::name, str("other.test"), false, false);
    // The plan's name must equal the dp value of the tenant, us, and its vendor pattern the
    // argument of {dialplan yealink}.
    load_device_dial_plans(str("<dialplans><plan name=\"us\"><vendor pattern=\"yealink\">{prefix}xx</vendor></plan></dialplans>"));
    p[str("model")] = str("D785");
    // The hash covers account, colon and web password. It is kept in a named string because the
    // table below holds only a pointer to its characters.
    std::string hash = test_log::text(md5_hex(str("101:Web-101")));
    struct row {
        const char* text;
        const char* out;
        const char* timeformat;
        const char* dateformat;
    } rows[] = {
        {"{admin-pass}", "admin", "", ""},
        {"{admin-pin}", "", "", ""},
        {"{admin-user}", "boss", "", ""},
        {"{webhash}", hash.c_str(), "", ""},
        {"{attribute-partial model 2}", "D7", "", ""},
        {"{attribute-match model [0-9]+}", "785", "", ""},
        {"{codec-priority 0=pcmu 8=pcma 9=g722 seperator=comma}", "g722,pcmu,pcma", "", ""},
        {"{codec-priority 0=pcmu 8=pcma 9=g722 seperator=comma show=2}", "pcmu", "", ""},
        {"{timeformat 0 1}", "1", "", ""},
        {"{timeformat 0 1%2B}", "1+", "12", ""},
        {"{timeformat a%20b 1}", "a b", "24", ""},
        {"{dateformat a b}", "a", "", "uk"},
        {"{dateformat a b c%2F}", "c/", "", "uk"},
        {"{dateformat a b}", "b", "", "us"},
        {"{dateformat a b}", "b", "", ""},
        {"{enum domain lang_web en de=german en=english}", "english", "", ""},
        {"{enum extension lang_web x de=german}", "x", "", ""},
        {"{enum other lang_web x}", "", "", ""},
        {"{id}", "", "", ""},
        {"{display-number}", "101", "", ""},
        {"{domain-alias}", "other.test", "", ""},
        {"{mwicallback}", "8101", "", ""},
        {"{parameter2}", "p-two", "", ""},
        {"{language}", "en", "", ""},
        {"{starcode mb_prefix}", "8", "", ""},
        {"{dialplan yealink}", "8xx", "", ""},
        {"{emergency-numbers ,}", "911,112", "", ""},
        {"{emergency-numbers}", "911 112", "", ""},
    };
    // Words in a placeholder are split at spaces, so a space or special character inside one is
    // written as a percent code: a%20b gives "a b". An empty time setting acts like 12 and picks
    // the second word; an empty date setting picks the same word as us for this tenant, whose
    // country code is 1.
    for (const row& r : rows) {
        // Both settings are written for every row, even when empty, so that the choice of one row
        // does not leak into the next.
        settings_store_value(setting_timeformat, str(r.timeformat));
        settings_store_value(setting_dateformat, str(r.dateformat));
        std::string want = r.out;
        // The account's id is known only at run time, so the table leaves it empty and it is
        // filled in here.
        if (std::string(r.text) == "{id}") want = std::to_string(ext101);
        EXPECT_EQ(expand(r.text, {ext101}), want) << r.text;
    }
    // Without an account the account values give nothing.
    EXPECT_EQ(expand("[{admin-pass}{webhash}{dialplan yealink}{id}]"), "[]");
    // Secrets are recorded: the admin password is masked in a logged copy.
    std::string out = expand("a={admin-pass}", {ext101});
    EXPECT_EQ(test_log::text(mask_secret_ranges(str(out.c_str()), secrets)), "a=*****");
    // A new LDAP password is stored once and given again.
    std::string first = expand("{ldap-pass}", {ext101});
    // This placeholder has a side effect: the first use makes a 16-character password and stores
    // it as the account's ldap_pass. If each expansion made a new one, phones already set up with
    // the earlier password would no longer match.
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(expand("{ldap-pass}", {ext101}), first);
    EXPECT_EQ(test_log::text(account_setting(ext101, str("ldap_pass"))), first);
    device_dial_plans_clear();
}

// The device, network and system values.
TEST_F(template_expansion_test, device_network_and_system_placeholders) {
    p[str("mac")] = str("0004F2A1B2C3");
    p[str("ip")] = str("\x7f\x00\x00\x01", 4);
    // The rows read this both ways: as text it is ef, and as int it is 184, the code point 46 of
    // EF shifted left by the two low bits of the TOS byte.
    settings_store_value(setting_tos_rtp, str("ef"));
    // A real value is stored so that the empty result of {global email_pass} means the password is
    // withheld, not that it was unset. An unknown setting name gives the same empty text.
    settings_store_value(setting_email_pass, str("mail-secret"));
    settings_store_value(setting_backup_server, str("backup.test"));
    int device = macs::rows.new_row(false);
    macs::rows.set(device, macs::adr, str("0004F2A1B2C3"), false, false);
    macs::rows.set(device, macs::name, str("Front desk"), false, false);
    macs::rows.set(device, macs::pass, str("dev-secret"), false, false);
    struct row {
        const char* text;
        const char* out;
        const char* siptrans;
    } rows[] = {
        {"{mac colon}", "00:04:f2:a1:b2:c3", ""},
        {"{mac}", "0004F2A1B2C3", ""},
        {"{mac-name}", "Front desk", ""},
        {"{mac-hash}", "dev-secret", ""},
        {"{global tos_rtp int}", "184", ""},
        {"{global tos_rtp}", "ef", ""},
        {"{global email_pass}", "", ""},
        {"{global no_such_setting}", "", ""},
        {"{outbound-secure udp:udp/tls 1 0}", "1", "tls"},
        {"{outbound-secure udp:udp/tls 1 0}", "0", "udp"},
        {"{outbound-secure udp:udp/tls 1 0}", "0", ""},
        {"{outbound-layer udp:udp/tls tls=TLS udp=UDP}", "TLS", "tls"},
        {"{backup-ip}", "backup.test", ""},
        {"{backup-port}", "5061", "tls"},
        {"{backup-port}", "5060", "udp"},
        {"{multicast-enable 0 true false}", "false", ""},
        {"{multicast-adr 0 none}", "none", ""},
        {"{filehash missing.cfg}", "", ""},
        {"{image nophoto.png}", "", ""},
    };
    for (const row& r : rows) {
        // The transport belongs to the tenant and is set anew per row, so one template can be
        // checked under several transports: the same {outbound-secure} text gives 1 for tls and 0
        // for udp or an empty value.
        domains::rows.set(tenant, domains::siptrans, str(r.siptrans), false, false);
        EXPECT_EQ(expand(r.text, {ext101}), r.out) << r.text << " " << r.siptrans;
    }
    domains::rows.set(tenant, domains::siptrans, str(), false, false);
    // The two placeholders are compared with each other, so the test does not depend on which
    // ports are configured. An unknown transport such as xyz falls back to the UDP port.
    EXPECT_EQ(expand("{sip-port TLS}"), expand("{sip-tls-port}"));
    EXPECT_EQ(expand("{sip-port xyz}"), expand("{sip-udp-port}"));
    // An argument takes the place of the default path, so /prov must be missing here and present
    // in the plain form.
    EXPECT_EQ(expand("{http-url /}").find("/prov"), std::string::npos);
    EXPECT_NE(expand("{http-url}").find("/prov"), std::string::npos);
    // Day, month, year, hour and always 00 minutes.
    std::string stamp = expand("{ddmmyyhhmm}");
    // Stops the test on a wrong length, because substr(8) would throw on a text shorter than 8.
    // The four two-digit fields before the minutes fill offsets 0 to 7.
    ASSERT_EQ(stamp.size(), 10u);
    EXPECT_EQ(stamp.substr(8), "00");
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
    // Without a row the device values give nothing; an empty MAC is all zeros.
    p[str("mac")] = str();
    EXPECT_EQ(expand("[{mac-name}{mac-hash}]{mac}"), "[]000000000000");
    settings_store_value(setting_backup_server, str());
    // Without a backup server the port is empty too, although the transport could still supply
    // one.
    EXPECT_EQ(expand("[{backup-ip}{backup-port}]", {ext101}), "[]");
}

// Address-book entries in their loop, nothing outside it; the line count; a
// phone that reads its syslog switch joins the extension's syslog list.
TEST_F(template_expansion_test, address_book_lines_and_syslog) {
    int entry = adrbook::rows.new_row(false);
    adrbook::rows.set(entry, adrbook::domain, str(tenant), false, false);
    adrbook::rows.set(entry, adrbook::first, str("Ann"), false, false);
    adrbook::rows.set(entry, adrbook::name, str("Lee"), false, false);
    adrbook::rows.set(entry, adrbook::number, str("+15551234"), false, false);
    // The star is part of the stored speed dial but not of the output, where *12 appears as 12.
    adrbook::rows.set(entry, adrbook::speed, str("*12"), false, false);
    // The loop body is written once per entry, and the brackets and bars are plain template text
    // that show where each value begins and ends. With one entry the body appears once.
    EXPECT_EQ(expand("{adrbook-start}[{adrbook-first-name}|{adrbook-last-name}|{adrbook-number}|{adrbook-speed}]"
                     "{adrbook-end}",
                     {ext101}),
              "[Ann|Lee|+15551234|12]");
    EXPECT_EQ(expand("[{adrbook-first-name}{adrbook-speed}]", {ext101}), "[]");
    EXPECT_EQ(expand("{lines}", {ext101}), "0");
    // With an account that has no lines the count is 0, but with no account at all it is empty.
    EXPECT_EQ(expand("[{lines}{adrbook-name}]"), "[]");
    int row = users::rows.get(ext101, users::id).to_int();
    extensions::rows.set(row, extensions::syslog, str("true"), false, false);
    str phone("\x7f\x00\x00\x07", 4);
    // The address in the request is what ties the phone to the extension, so it must equal the
    // source address given to the collector below.
    p[str("ip")] = phone;
    syslog_collector_clear();
    // Reading the switch is what registers the phone, so this expansion has to come before the
    // first message is received.
    EXPECT_EQ(expand("{get syslog}", {ext101}), "true");
    syslog_collector_receive(phone, str("<14>boot done"));
    EXPECT_NE(test_log::text(syslog_collector_list(ext101)).find("boot done"), std::string::npos);
    extensions::rows.set(row, extensions::syslog, str("false"), false, false);
    // Reading false removes the phone again. Setting the column alone would not show this, since
    // the registration changes while the template is expanded.
    EXPECT_EQ(expand("{get syslog}", {ext101}), "false");
    syslog_collector_receive(phone, str("<14>later"));
    EXPECT_EQ(test_log::text(syslog_collector_list(ext101)).find("later"), std::string::npos);
    syslog_collector_clear();
}

// A vendor parameter holding {mac}: the MAC, escaped once by its own placeholder.
TEST_F(template_expansion_test, parameter_holding_the_mac) {
    pnp_load_definitions(0, str("<plug-and-play><file name=\"f.cfg\"><pattern>f.cfg</pattern>"
                                "<parameter name=\"dev\"><value>&lt;m&gt;{mac}</value></parameter>"
                                "</file></plug-and-play>"));
    // The definition's XML is decoded on loading, so the parameter holds a real <m>. It is written
    // as it stands even under the xml encoding; escaping the finished parameter as a value would
    // give &lt;m&gt; instead.
    EXPECT_EQ(expand("{parameter dev}", {ext101}, "xml"), "<m>0004F2ABCDEF");
    pnp_definitions_clear();
}

}  // namespace

namespace {

// The PEM body of the first certificate of a file: its DER in Base64, lines of
// 64 characters joined by "\n".
std::string first_pem_body(const std::string& pem) {
    size_t begin = pem.find('\n', pem.find("-----BEGIN CERTIFICATE-----")) + 1;
    // Stops at the first end marker, so further certificates in a chain file are ignored. The cut
    // leaves the newline before the marker, which is then trimmed so that joined() adds no
    // separator at the end.
    std::string body = pem.substr(begin, pem.find("-----END CERTIFICATE-----") - begin);
    while (!body.empty() && body.back() == '\n') body.pop_back();
    return body;
}

// Puts the given text in place of every newline: an empty one makes a single line, "\r\n" keeps
// the lines of 64 characters with the line ends a phone's file uses.
std::string joined(std::string text, const std::string& with) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += with;
        else out += c;
    }
    return out;
}

}  // namespace

// The certificate a phone is told to trust: the self-signed top of the host's
// chain, else the trusted root that anchors it, else nothing (logged).
TEST_F(template_expansion_test, certificate_of_the_host) {
    ASSERT_TRUE(test_ca::have_openssl()) << test_peer::install_hint("openssl");
    ASSERT_TRUE(test_ca::make_root(dir));
    ASSERT_TRUE(test_ca::make_leaf(dir, "pbx", "pbx.test", "DNS:pbx.test"));
    ASSERT_TRUE(certificate_cache_init(str()));
    // The .leaf file holds the host's certificate alone and the .pem file the leaf with its root,
    // so the stages below can offer the same host with and without its issuer.
    std::string root = test_ca::file_text(dir + "/root.pem"), leaf = test_ca::file_text(dir + "/pbx.leaf");
    std::string chain = test_ca::file_text(dir + "/pbx.pem"), key = test_ca::file_text(dir + "/pbx.key");
    std::string root_body = first_pem_body(root);
    // The host parameter selects the certificate, so it must equal the name the certificates are
    // added under.
    p[str("host")] = str("pbx.test");

    // The leaf and its self-signed root: the chain's top, in one line or in
    // lines of the groups asked.
    ASSERT_FALSE(certificate_cache_add_pem(str("domain"), str("pbx.test"), str(chain.c_str()), str(key.c_str())).is_empty());
    // Emptied before each stage so that the message checked afterwards comes from that stage's
    // expansion.
    log_clear();
    EXPECT_EQ(expand("{certificate}"), joined(root_body, ""));
    EXPECT_TRUE(test_log::logged("Provision self-signed certificate from chain for pbx.test"));
    // The argument counts groups of four Base64 characters: 16 groups make lines of 64, the same
    // breaks as in the PEM file.
    EXPECT_EQ(expand("{certificate 16}"), joined(root_body, "\r\n"));

    // The leaf alone, its root unknown: nothing, said in the log.
    ASSERT_FALSE(certificate_cache_add_pem(str("domain"), str("pbx.test"), str(leaf.c_str()), str(key.c_str())).is_empty());
    log_clear();
    EXPECT_EQ(expand("{certificate}"), "");
    EXPECT_TRUE(test_log::logged("Could not find a root CA for provisioning for pbx.test"));

    // The leaf alone under a trusted root: that root.
    ASSERT_FALSE(certificate_cache_add_pem(str("server"), str("Test Root"), str(root.c_str()), str()).is_empty());
    ASSERT_FALSE(certificate_cache_add_pem(str("domain"), str("pbx.test"), str(leaf.c_str()), str(key.c_str())).is_empty());
    log_clear();
    EXPECT_EQ(expand("{certificate}"), joined(root_body, ""));
    EXPECT_TRUE(test_log::logged("Provision trusted certificate for chain pbx.test"));
}

}  // namespace template_expansion_test
