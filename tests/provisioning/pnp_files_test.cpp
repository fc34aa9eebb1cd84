// The plug-and-play requests and files: MACs read from user agents and file
// names, patterns, the trust a MAC or an account gives, the bounded history,
// the template building blocks, conditions, the yealink post-processing, the
// masking of secrets and the generated file with its diagnostic copies.
#include "config/columns/extensions.h"
#include "config/event_log.h"
#include "config/columns/macs.h"
#include "config/columns/users.h"
#include "config/mac_assign.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/file.h"
#include "net/ip_port.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/pnp_generation.h"
#include "provisioning/pnp_history.h"
#include "provisioning/pnp_requests.h"
#include "provisioning/post_processing.h"
#include "provisioning/provisioning_urls.h"
#include "provisioning/template_blocks.h"
#include "provisioning/template_conditions.h"
#include "provisioning/template_expansion.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "util/encoding.h"
#include "web/account_forms.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace pnp_files_test {

namespace {

using pnp_files_test = loaded_dir_test;

TEST(pnp_mac_text, find_mac_in_text_table) {
    struct row {
        const char* text;
        char separator;
        const char* mac;
    } rows[] = {
        {"Yealink SIP-T46S 66.86.0.15 a0:b1:c2:d3:e4:f5", 0, ""},
        {"Yealink SIP-T46S 66.86.0.15 a0:b1:c2:d3:e4:f5", ':', "A0B1C2D3E4F5"},
        {"Phone/a0b1c2d3e4f5", 0, "A0B1C2D3E4F5"},
        {"Phone/a0b1c2d3e4f5a", 0, ""},            // 13 digits are no MAC
        {"x 00-04-f2-ab-cd-ef y", '-', "0004F2ABCDEF"},
        {"0004f2abcdef", 0, "0004F2ABCDEF"},       // at the end of the text
        {"", 0, ""},
    };
    for (const row& r : rows) EXPECT_EQ(find_mac_in_text(str(r.text), r.separator), r.mac) << r.text;
}

TEST(pnp_mac_text, mac_from_prefix_and_patterns) {
    EXPECT_EQ(mac_from_prefix(str("cfg0004f2-ab-cd-ef.xml").substr(3)), "0004F2ABCDEF");
    EXPECT_EQ(mac_from_prefix(str("cfg0004f2-ab-cd-ef.xml").substr(2)), "");
    EXPECT_EQ(mac_from_prefix(str("0004f2ab")), "");
    struct row {
        const char* file;
        const char* pattern;
        bool match;
        const char* captured;
    } rows[] = {
        {"0004F2ABCDEF.cfg", "############.cfg", true, ""},
        {"0004f2abcdef.CFG", "############.cfg", true, ""},
        {"0004F2ABCDEG.cfg", "############.cfg", false, ""},
        {"y000000000028.cfg", "y0000000000??.cfg", true, "28"},
        {"phone-abc.xml", "phone-*.xml", true, "abc"},
        {"phone-abc.txt", "phone-*.xml", false, ""},
    };
    for (const row& r : rows) {
        str captured;
        EXPECT_EQ(pnp_pattern_match(str(r.file), str(r.pattern), captured), r.match) << r.file << " " << r.pattern;
        if (r.match) {
            EXPECT_EQ(captured, r.captured) << r.file;
        }
    }
    EXPECT_EQ(path_tail_for_pattern(str("prov/0004F2ABCDEF.cfg"), str("############.cfg")), "0004F2ABCDEF.cfg");
}

TEST(pnp_blocks, safe_names_options_and_encodings) {
    struct row {
        const char* name;
        bool safe;
    } names[] = {{"a.cfg", true},  {"dir/a.cfg", true}, {"/etc/passwd", false}, {"\\x", false}, {".hidden", false},
                 {"a/../b", false}, {"c:/x", false},    {"", false},            {"   ", false}, {"name:", true}};
    for (const row& r : names) EXPECT_EQ(is_safe_file_name(str(r.name)), r.safe) << r.name;
    EXPECT_EQ(choose_option(str(), str("auto:auto/on/off")), "auto");
    EXPECT_EQ(choose_option(str("on"), str("auto:auto/on/off")), "on");
    EXPECT_EQ(choose_option(str("ON"), str("auto:auto/on/off")), "auto");
    // A value never adds a line of its own to a line-based file.
    EXPECT_EQ(encode_template_value(str("Bob\r\nauto_provision.server.url = x"), str("cfg")),
              "Bobauto_provision.server.url = x");
    EXPECT_EQ(encode_template_value(str("a\nb"), str("quoted")), "ab");
    secret_positions positions;
    EXPECT_EQ(encode_secret_value(str(), str("cfg"), 5, positions), "");
    EXPECT_TRUE(positions.empty());
    EXPECT_EQ(encode_secret_value(str("se\ncret"), str("cfg"), 5, positions), "secret");
    EXPECT_EQ(positions, (secret_positions{{5, 6}}));
    // XML 1.0 has no place for most control bytes: they are left out.
    EXPECT_EQ(xml_escape(str("<&\">") + str("\x01\x0b", 2) + str("\tok")), "&lt;&amp;&quot;&gt;\tok");
    std::vector<int> list{5, 7, 5};
    EXPECT_EQ(count_account_in_list(2, list), "2");
    EXPECT_EQ(sequence_of_account_in_list(2, list), "2");
    EXPECT_EQ(sequence_of_account_in_list(0, list), "1");
    EXPECT_EQ(first_position_of_account_in_list(2, list), "1");
}

TEST(pnp_blocks, mask_secret_ranges_keeps_length) {
    EXPECT_EQ(mask_secret_ranges(str("x"), {{0, 1}}), "*");
    EXPECT_EQ(mask_secret_ranges(str("user=bob pass=secret"), {{14, 6}}), "user=bob pass=******");
    // A range past the end stays inside the text.
    EXPECT_EQ(mask_secret_ranges(str("abc"), {{1, 10}}), "a**");
    EXPECT_EQ(mask_secret_ranges(str("abc"), {{5, 1}}), "abc");
}

TEST_F(pnp_files_test, conditions) {
    request_parameters p;
    p[str("model")] = str("Yealink");
    p[str("high")] = str("192.168.1.10");
    p[str("low")] = str("192.168.1.9");
    struct row {
        const char* condition;
        bool value;
    } rows[] = {
        {"", false},
        {"model", false},
        {"model == \"yealink\"", true},
        {"\"10.2\" > \"9.11\"", true},
        {"\"8.2.0\" > \"8.2\"", true},
        {"\" 5\" == \"5\"", true},
        {"high > low", true},
        {"model == \"x\" || model == \"y\" && model == \"z\"", false},
        {"model == \"yealink\" || model == \"y\" && model == \"z\"", true},
        {"model == \"x\" == \"y\"", false},
        {"12 == \"\"", true},
    };
    for (const row& r : rows) EXPECT_EQ(evaluate_condition(0, 0, p, str(r.condition)), r.value) << r.condition;
}

TEST_F(pnp_files_test, provisioning_urls_follow_the_request) {
    ctrl_write_setting(setting_provision_domain_name, str("true"));
    ctrl_write_setting(setting_provaddress, str("prov.example"));
    struct row {
        const char* scheme;
        const char* host;
        const char* http_host;
        bool https;
        const char* url_start;
    } rows[] = {
        // Over HTTPS its own Host, https or not asked.
        {"https://", "phone.example", "phone.example:8443", false, "https://phone.example:8443/prov"},
        {"http://", "10.0.0.1", "10.0.0.1:8080", false, "http://10.0.0.1:8080/prov"},
        // https asked over HTTP from an address: the provisioning host.
        {"http://", "10.0.0.1", "10.0.0.1:8080", true, "https://prov.example"},
        {"http://", "pbx.test", "pbx.test:8080", true, "https://pbx.test"},
        // TFTP: the provisioning host.
        {"", "", "", false, "http://prov.example"},
    };
    for (const row& r : rows) {
        std::map<str, str> p;
        if (*r.scheme) p[str("http_scheme")] = str(r.scheme);
        if (*r.host) p[str("host")] = str(r.host);
        if (*r.http_host) p[str("http_host")] = str(r.http_host);
        p[str("ip")] = str("\x7f\x00\x00\x01", 4);
        std::string url = test_log::text(provisioning_url(0, p, str("prov"), r.https));
        EXPECT_EQ(url.rfind(r.url_start, 0), 0u) << url << " for " << r.scheme << r.host;
        EXPECT_EQ(url.substr(url.size() - 5), "/prov") << url;
    }
}

TEST_F(pnp_files_test, yealink_post_processing_keeps_first_and_secret_positions) {
    str text("a.b = 1\nline.padding.of.thirty = x\nc.pass = secret\na.b = 2\nd = 4\nd = 5\n");
    int secret_at = text.find(str("secret"));
    secret_positions secrets{{secret_at, 6}};
    str out = post_process_yealink(0, str(), text, secrets);
    EXPECT_EQ(out, "a.b = 1\nline.padding.of.thirty = x\nc.pass = secret\nd = 4\nd = 5\n");
    ASSERT_EQ(secrets.size(), 1u);
    EXPECT_EQ(mask_secret_ranges(out, secrets).find(str("secret")), -1);
    // A secret on a dropped line leaves the map.
    str twice("p = one\np2 = 1\np = secret\n");
    secret_positions dropped{{twice.find(str("secret")), 6}};
    EXPECT_EQ(post_process_yealink(0, str(), twice, dropped), "p = one\np2 = 1\n");
    EXPECT_TRUE(dropped.empty());
}

TEST_F(pnp_files_test, history_is_bounded_by_count) {
    ctrl_write_setting(setting_provhistsize, str("20"));
    for (int i = 0; i < 20; i++) {
        pnp_history_entry e;
        e.time = int64_t(usec_time::now().value());
        e.filename = str("f.cfg");
        e.id = pnp_history_next_id();
        pnp_history_add(1, str("0004F2ABCDEF"), e);
    }
    str json = pnp_history_json(1, str("0004F2ABCDEF"));
    EXPECT_NE(json.find(str("\"count\":20")), -1) << test_log::text(json);
    int entries = 0;
    for (int at = json.find(str("\"filename\"")); at >= 0; at = json.find(str("\"filename\""), at + 1)) entries++;
    EXPECT_EQ(entries, 19) << test_log::text(json);
    EXPECT_EQ(pnp_history_json(1, str("000000000001")), "{\"count\":0,\"pairing\":0,\"history\":[]}");
    pnp_history_reset();
}

// A phone detached from its last account leaves the system: its history in
// that tenant goes, as the daemon's subscriber of phone_forgotten does it; the
// same MAC's history in another tenant stays.
TEST_F(pnp_files_test, a_forgotten_phone_loses_its_history) {
    phone_forgotten.subscribe(pnp_history_forget_phone);
    int tenant = account_rows::add_tenant("pbx.test");
    int account = account_rows::add_extension(tenant, "101", "pw101secret");
    ASSERT_TRUE(account_set_macs(account, tenant, {str("00:04:f2:ab:cd:ef")}));
    for (int t : {tenant, tenant + 1}) {
        pnp_history_entry e;
        e.time = int64_t(usec_time::now().value());
        e.id = pnp_history_next_id();
        pnp_history_add(t, str("0004F2ABCDEF"), e);
    }
    ASSERT_TRUE(account_set_macs(account, tenant, {}));
    EXPECT_EQ(pnp_history_json(tenant, str("0004F2ABCDEF")), "{\"count\":0,\"pairing\":0,\"history\":[]}");
    EXPECT_NE(pnp_history_json(tenant + 1, str("0004F2ABCDEF")).find(str("\"count\":1")), -1);
    phone_forgotten.unsubscribe(pnp_history_forget_phone);
    pnp_history_reset();
}

// Two tenants, 101 served by a device, 102 not.
class pnp_trust_test : public loaded_dir_test {
protected:
    int tenant = 0, other_tenant = 0, ext101 = 0, ext102 = 0, ext201 = 0, row = 0;
    ip_port phone{str("\x7f\x00\x00\x05", 4), 5060};
    void SetUp() override {
        loaded_dir_test::SetUp();
        tenant = account_rows::add_tenant("pbx.test");
        other_tenant = account_rows::add_tenant("other.test");
        ext101 = account_rows::add_extension(tenant, "101", "sip101");
        ext102 = account_rows::add_extension(tenant, "102", "sip102");
        ext201 = account_rows::add_extension(other_tenant, "201", "sip201");
        row = macs::rows.new_row(false);
        macs::rows.set(row, macs::adr, str("0004F2ABCDEF"), false, false);
        macs::rows.set(row, macs::domain, str(tenant), false, false);
        macs::rows.set(row, macs::user, str(ext101), false, false);
    }
    std::vector<int> accounts(int account, int vouching_tenant) {
        return device_accounts_for_request(tenant, str("0004F2ABCDEF"), phone, account, vouching_tenant, str());
    }
};

TEST_F(pnp_trust_test, an_account_vouches_only_for_a_device_that_serves_it) {
    log_set_level(log_prov, str("5"));
    // The device's own account: its accounts, whatever the pairing window.
    EXPECT_EQ(accounts(ext101, 0), (std::vector<int>{ext101}));
    // Another account of the tenant, an account of another tenant, no
    // account: nothing while the window is closed.
    EXPECT_TRUE(accounts(ext102, 0).empty());
    EXPECT_TRUE(accounts(ext201, 0).empty());
    EXPECT_TRUE(accounts(0, 0).empty());
    // A tenant's credentials reach only the tenant's own devices.
    EXPECT_EQ(accounts(0, tenant), (std::vector<int>{ext101}));
    EXPECT_TRUE(accounts(0, other_tenant).empty());
    // The same account in a row of another tenant vouches for nothing.
    macs::rows.set(row, macs::domain, str(other_tenant), false, false);
    EXPECT_TRUE(accounts(ext101, 0).empty());
    macs::rows.set(row, macs::domain, str(tenant), false, false);
    // An open window admits the MAC alone, and moves its end on.
    macs::rows.set(row, macs::pairing, usec_time(scheduler_now().value() + 60000000).to_hex(), false, false);
    EXPECT_EQ(accounts(0, 0), (std::vector<int>{ext101}));
    EXPECT_TRUE(device_pairing_open(row));
    // A window that closed a second ago is cleared.
    macs::rows.set(row, macs::pairing, usec_time(scheduler_now().value() - 1000000).to_hex(), false, false);
    EXPECT_TRUE(accounts(0, 0).empty());
    EXPECT_EQ(macs::rows.get(row, macs::pairing), "");
    // The log tells a withheld extension from none: the cures differ.
    EXPECT_TRUE(test_log::logged("MAC 0004F2ABCDEF has an extension assigned, but its pairing window is closed and the "
                                 "request shows no credentials of it"));
    EXPECT_FALSE(test_log::logged("MAC 0004F2ABCDEF has no extension assigned"));
    macs::rows.set(row, macs::user, str(), false, false);
    EXPECT_TRUE(accounts(0, 0).empty());
    EXPECT_TRUE(test_log::logged("MAC 0004F2ABCDEF has no extension assigned"));
}

// The pairing window of a MAC polled every 4 minutes: each request gives it
// pnp_after (5) minutes more, but it closes pnp_duration (30) minutes after
// its opening, and afterwards the MAC alone gets nothing.
usec_time pinned_clock;
usec_time pinned_now() { return pinned_clock; }

TEST_F(pnp_trust_test, a_polled_window_closes_at_its_duration) {
    pinned_clock = usec_time(uint64_t(1700000000) * 1000000u);
    scheduler_set_test_source(pinned_now);
    ctrl_write_setting(setting_pnp_after, str("5"));
    ctrl_write_setting(setting_pnp_duration, str("30"));
    const uint64_t minute = 60000000u, opened = pinned_clock.value();
    mac_set_pairing_window(str("0004F2ABCDEF"), setting_value(setting_pnp_duration).to_int(), event_origin{});
    auto end = [&] { return usec_time::from_hex(macs::rows.get(row, macs::pairing)).value(); };
    EXPECT_EQ(end(), opened + 30 * minute);
    struct poll_row {
        int minutes;          // after the opening
        bool served;
        uint64_t end_minutes; // the window's end after the request, from the opening; 0 closed
    } polls[] = {
        {1, true, 6},     // the first fetch starts the countdown of pnp_after
        {5, true, 10}, {9, true, 14}, {13, true, 18}, {17, true, 22}, {21, true, 26},
        {25, true, 30},   // would be 30: the opening's end
        {29, true, 30},   // would be 34: held at the opening's end
        {33, false, 0},   // closed, and cleared
        {37, false, 0},
    };
    for (const poll_row& p : polls) {
        pinned_clock = usec_time(opened + uint64_t(p.minutes) * minute);
        std::vector<int> got = accounts(0, 0);
        EXPECT_EQ(!got.empty(), p.served) << p.minutes;
        if (p.end_minutes)
            EXPECT_EQ(end(), opened + p.end_minutes * minute) << p.minutes;
        else
            EXPECT_EQ(macs::rows.get(row, macs::pairing), "") << p.minutes;
    }
    // A new opening starts a new window of its own duration.
    mac_set_pairing_window(str("0004F2ABCDEF"), 30, event_origin{});
    pinned_clock = usec_time(pinned_clock.value() + 2 * minute);
    EXPECT_EQ(accounts(0, 0), (std::vector<int>{ext101}));
    scheduler_set_test_source(nullptr);
}

TEST_F(pnp_trust_test, query_credentials_need_the_web_password_and_a_strong_login) {
    ctrl_write_setting(setting_pnp_description, str("pnp.xml"));
    pnp_load_definitions(0, str("<plug-and-play><file name=\"y.cfg\" encoding=\"cfg\">"
                                "<pattern>############.cfg</pattern><uamac>1</uamac>"
                                "<uri-username>user</uri-username><uri-password>pass</uri-password>"
                                "</file></plug-and-play>"));
    extensions::rows.set(users::rows.get(ext102, users::id).to_int(), extensions::web_pass, str("Strong-Pass-102!"), false, false);
    request_parameters p;
    p[str("user")] = str("102");
    p[str("pass")] = str("wrong");
    pnp_lookup found;
    str ua("Yealink SIP-T46S 66.86.0.15 00:04:f2:ab:cd:ef");
    ASSERT_TRUE(pnp_find_definition(tenant, str("0004F2ABCDEF.cfg"), str("http"), ua, found, p));
    EXPECT_EQ(found.mac, "0004F2ABCDEF");
    EXPECT_EQ(found.definition, "y.cfg");
    EXPECT_EQ(p.count(str("curr_user")), 0u);
    p[str("pass")] = str("Strong-Pass-102!");
    ASSERT_TRUE(pnp_find_definition(tenant, str("0004F2ABCDEF.cfg"), str("http"), ua, found, p));
    EXPECT_EQ(p[str("curr_user")], str(ext102));
    // Valid credentials of 102 do not open 101's device.
    int current = p[str("curr_user")].to_int();
    EXPECT_TRUE(device_accounts_for_request(tenant, found.mac, phone, current, 0, ua).empty());
    pnp_definitions_clear();
}

TEST_F(pnp_trust_test, generated_file_copies_and_history) {
    ctrl_write_setting(setting_tftp_log, str("true"));
    ctrl_write_setting(setting_http_content, str("system"));
    ASSERT_EQ(mkdir("pbxwebai", 0755), 0);
    pnp_load_definitions(0, str("<plug-and-play><file name=\"y.cfg\" encoding=\"cfg\">"
                                "<pattern>############.cfg</pattern><uri-username>user</uri-username>"
                                "<uri-password>pass</uri-password></file></plug-and-play>"));
    ASSERT_TRUE(write_file(str("account.1.user_name = {account}\naccount.1.password = {password}\n"),
                           str("pbxwebai/y.cfg")));
    request_parameters p;
    p[str("mac")] = str("0004F2ABCDEF");
    p[str("filename")] = str("0004F2ABCDEF.cfg");
    p[str("ip")] = phone.adr;
    p[str("http")] = str("true");
    p[str("header")] = str("GET /prov/0004F2ABCDEF.cfg?user=101&pass=topsecret HTTP/1.1\r\n"
                           "Authorization: Basic MTAxOnNlY3JldA==\r\n\r\n");
    str content = pnp_generate_file(tenant, ext101, {ext101}, str("y.cfg"), p);
    EXPECT_EQ(content, "account.1.user_name = 101\naccount.1.password = sip101\n");
    EXPECT_EQ(p[str("content-type")], "text/plain");
    // The diagnostic copy never holds the password; a name from the request
    // that leaves the folder is not written.
    str copy = load_file(str("generated/pbx.test/101/0004F2ABCDEF.cfg"), true);
    EXPECT_EQ(copy, "account.1.user_name = 101\naccount.1.password = ******\n");
    str history = load_file(str("generated/pbx.test/101/history.txt"), true);
    EXPECT_NE(history.find(str(": 127.0.0.5 y.cfg 0004F2ABCDEF.cfg\r\n")), -1) << test_log::text(history);
    str json = pnp_history_json(tenant, str("0004F2ABCDEF"));
    EXPECT_EQ(json.find(str("MTAxOnNlY3JldA")), -1) << test_log::text(json);
    EXPECT_EQ(json.find(str("sip101")), -1) << test_log::text(json);
    EXPECT_EQ(json.find(str("topsecret")), -1) << test_log::text(json);
    EXPECT_EQ(macs::rows.get(row, macs::ip), "127.0.0.5");
    p[str("filename")] = str("../../escape.cfg");
    pnp_generate_file(tenant, ext101, {ext101}, str("y.cfg"), p);
    EXPECT_FALSE(file_not_empty(str("generated/escape.cfg")));
    pnp_definitions_clear();
    pnp_history_reset();
}

}  // namespace

}  // namespace pnp_files_test
