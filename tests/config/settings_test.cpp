/*
 * Drives the settings catalogue by index and by name, and compares what it stores, returns, logs
 * and triggers with tables of expected results. A write goes through settings_store_value,
 * ctrl_write_setting or ctrl_write_registry; the outcome is then read back with value() as stored
 * text, with setting_value() as converted text, or from the records kept by calls(), mirrored()
 * and the global log buffer. Those records and the settings are shared by the steps of a test, so
 * a step clears what it is about to check after its preparation has run. Many tables depend on
 * their row order, because a row starts from the values left by the row before it.
 */
#include "config/catalogue.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "core/named_mutex.h"
#include "core/syslog_collector.h"
#include "crypto/tls.h"
#include "settings_fixture.h"
#include "storage/table.h"
#include <set>

namespace settings_test {

using namespace settings_test;

class settings_registry : public settings_dir_test {};

// Walks the whole catalogue and requires name to index and index to name to be exact inverses,
// whatever the case of the name that is looked up.
TEST_F(settings_registry, catalogue_names_are_unique_words_found_in_any_case) {
    std::set<std::string> lower;
    for (int i = 0; i < setting_count; i++) {
        std::string n = s(setting_name(i));
        ASSERT_FALSE(n.empty()) << i;
        for (char c : n) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << n;
        // insert() reports false for a name already in the set. Two settings with one name could
        // not both be found, since a lookup returns a single index.
        EXPECT_TRUE(lower.insert(n).second) << n;
        std::string upper = n, mixed = n;
        for (size_t k = 0; k < n.size(); k++) {
            upper[k] = char(toupper(n[k]));
            // Odd positions become capitals, so "log_length" is looked up as "lOg_lEnGtH" as well
            // as in all small and all capital letters.
            if (k % 2) mixed[k] = upper[k];
        }
        EXPECT_EQ(setting_index_by_name(t(n)), i);
        EXPECT_EQ(setting_index_by_name(t(upper)), i);
        EXPECT_EQ(setting_index_by_name(t(mixed)), i);
    }
    // Indexes the code relies on by number.
    struct {
        // Pins chosen settings to their positions. A setting inserted in the middle of the
        // catalogue shifts those behind it: one added before "timezone" would move it from 269 to
        // 270 and fail here. New entries must leave these numbers as they are.
        const char* name;
        int index;
    } fixed[] = {{"random", 0},           {"log_length", 2},           {"log_duration", 3},
                 {"log_event_general", 11}, {"log_event_crm", 34},     {"sys_adr", 88},
                 {"sys_wildcard", 89},     {"ip_routing_list", 108},   {"codec_preference", 196},
                 {"codec_prefmobile", 197}, {"mcast_addresses", 198},  {"mcast_ttl", 199},
                 {"timezone", 269},        {"ntp_host", 273},          {"acme_url", 287},
                 {"acme_cert_type", 290},  {"syslog_server_ip", 326},  {"thread_level", 395},
                 {"dns_server", 421},      {"tunnel_server", 422},     {"toheader_ua", 437},
                 {"cloud_provider_public", 446}, {"cloud_provider_private", 447}, {"mb_warn", 484}};
    for (const auto& f : fixed) EXPECT_EQ(setting_index_by_name(str(f.name)), f.index) << f.name;
    EXPECT_EQ(setting_index_by_name(str("LOG_LENGTH")), 2);
    // A failed lookup returns setting_count, one past the last index, and not -1. Callers have to
    // compare with setting_count; an empty name counts as not found too.
    EXPECT_EQ(setting_index_by_name(str("no_such_setting")), setting_count);
    EXPECT_EQ(setting_index_by_name(str()), setting_count);
    // The not-found index can be passed on to setting_name, which answers with an empty name for
    // it and for negative indexes.
    EXPECT_EQ(setting_name(setting_count).length(), 0);
    EXPECT_EQ(setting_name(-1).length(), 0);
}

// Checks a sample of defaults, then what a second run of the defaults does to values that were
// changed in between.
TEST_F(settings_registry, defaults_across_the_catalogue) {
    settings_apply_defaults();
    struct {
        int index;
        // An empty string here is a real default, which differs from having no default at all: the
        // settings in the loop further down have none, and the two kinds behave differently when
        // defaults are applied again.
        const char* expected;
    } cases[] = {
        {setting_log_length, "100"},
        {setting_log_keep, "3"},
        {setting_log_event_sip, "5"},
        {setting_code_version, "*#5190243#"},
        {setting_ip_sip_udp_port, "5060"},
        {setting_ip_sip_tls_port, "5061"},
        {setting_ip_snmp_community, "qorvex"},
        {setting_tls_rc4, "ALL -RC4"},
        {setting_csp, "default-src 'self'; style-src 'self' 'unsafe-inline'; base-uri 'self'; form-action "
                      "'self'; frame-ancestors 'none'"},
        {setting_pw_user, "admin"},
        {setting_cdr_keep, "4w"},
        {setting_max_expires, "360"},
        {setting_codec_preference, "0 8 opus 9 18"},
        {setting_codec_prefmobile, "opus 0 8"},
        {setting_cdr_file_name, "$c/$m/$d.csv"},
        {setting_update_exceptions, "message-summary:Grandstream; message-summary:Yealink"},
        {setting_toheader_ua, "\"Grandstream HT*\""},
        {setting_swappiness, "/proc/sys/vm/swappiness=10"},
        {setting_did_pattern, "[0-9]{7,}"},
        {setting_mb_warn, "100%"},
        {setting_sys_name, ""},
        {setting_mcast_ttl, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(value(c.index), c.expected) << s(setting_name(c.index));
    // The default codec lists hold payload numbers and opus, no names that need mapping, so the
    // converted reading equals the stored text.
    EXPECT_EQ(s(setting_value(setting_codec_preference)), "0 8 opus 9 18");
    EXPECT_EQ(s(setting_value(setting_codec_prefmobile)), "opus 0 8");
    // Settings without default are empty at the first load of a process.
    for (int i : {int(setting_pw_pass), int(setting_dns_server), int(setting_tunnel_server), int(setting_token),
                  int(setting_random)})
        EXPECT_EQ(value(i), "") << s(setting_name(i));

    // A later defaults step (a configuration import) resets what has a default
    // and keeps what has none.
    settings_store_value(setting_sys_name, str("pbx1"));
    // The two stores cover both kinds: sys_name has an empty default and falls back from "pbx1" to
    // "", while pw_pass has no default and keeps "secret" through the next call.
    settings_store_value(setting_pw_pass, str("secret"));
    settings_apply_defaults();
    EXPECT_EQ(value(setting_sys_name), "");
    EXPECT_EQ(value(setting_pw_pass), "secret");
}

// Both ends of the range are tried, -1 and setting_count, on the readers as well as the writers.
TEST_F(settings_registry, out_of_range_indexes_are_no_setting) {
    settings_apply_defaults();
    EXPECT_EQ(setting_value(-1).length(), 0);
    EXPECT_EQ(setting_value(setting_count).length(), 0);
    EXPECT_EQ(setting_raw_value(setting_count).length(), 0);
    ctrl_write_setting(setting_count, str("x"));
    // The last argument asks for saving and mirroring. With it set to true, an empty mirror list
    // and an absent pbx.xml show that a bad index is turned away before either step.
    ctrl_write_registry(-1, str("x"), true);
    EXPECT_TRUE(mirrored().empty());
    EXPECT_FALSE(file_not_empty(str("pbx.xml")));
    EXPECT_FALSE(setting_is_encrypted(-1));
}

// Conversion works word by word: a known small-letter name becomes its number, numbers pass
// through, and opus, ilbc and g726-32 stay as names. Other words are dropped without an error.
TEST_F(settings_registry, codec_names_become_payload_numbers) {
    struct {
        // In the first row ulaw becomes 0, g722 becomes 9, opus stays, xyz is dropped and 101
        // passes, which gives "0 9 opus 101". "PCMU" alone leaves an empty list, and "-1" passes
        // as a number while a lone "+" does not.
        const char* list;
        const char* numbers;
    } cases[] = {
        {"ulaw g722 opus xyz 101", "0 9 opus 101"},
        {"ulaw  alaw OPUS 9", "0 8 9"},   // the empty word and the capitals go
        {"gsm cn g729 g726 l16 ilbc", "3 13 18 2 10 ilbc"},
        {"0 8 g726-32 9 18", "0 8 g726-32 9 18"},
        {"", ""},
        {"PCMU", ""},
        {"-1 0 +", "-1 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(codec_names_to_numbers(str(c.list))), c.numbers) << c.list;
    // Only the two codec lists are mapped when read.
    settings_store_value(setting_codec_preference, str("ulaw  alaw OPUS 9"));
    settings_store_value(setting_codec_prefmobile, str("g722 opus"));
    // A setting that is no codec list serves as the control: it holds codec names too, yet must
    // come back unchanged.
    settings_store_value(setting_no_intercom, str("ulaw alaw"));
    EXPECT_EQ(s(setting_value(setting_codec_preference)), "0 8 9");
    EXPECT_EQ(s(setting_value(setting_codec_prefmobile)), "9 opus");
    // Mapping happens on reading and leaves the stored text alone, with its double blank and
    // capitals.
    EXPECT_EQ(value(setting_codec_preference), "ulaw  alaw OPUS 9");
    EXPECT_EQ(s(setting_value(setting_no_intercom)), "ulaw alaw");
}

// The mapped lists are read at every call; each way a value changes must show
// at the next read, whichever list was read before.
TEST_F(settings_registry, codec_lists_read_after_each_change) {
    // The steps build on each other and alternate between the two lists and the ways of writing.
    // The row with an empty value checks that an emptied list does not return the numbers of the
    // one before it.
    struct {
        int index;
        // Selects the function that makes the change in the loop below. Writer 4 clears all
        // settings, so the index of its row only tells which list is checked first.
        int writer;   // 0 store, 1 ctrl_write_setting, 2 ctrl_write_registry, 4 clear
        const char* value;
        const char* numbers;
    } steps[] = {
        {setting_codec_preference, 0, "ulaw alaw", "0 8"},
        {setting_codec_prefmobile, 0, "opus", "opus"},
        {setting_codec_preference, 1, "g722", "9"},
        {setting_codec_prefmobile, 2, "gsm ulaw", "3 0"},
        {setting_codec_preference, 2, "gsm ulaw", "3 0"},
        {setting_codec_preference, 1, "", ""},
        {setting_codec_prefmobile, 4, "", ""},
        {setting_codec_preference, 0, "alaw", "8"},
        {setting_codec_preference, 0, "alaw 101", "8 101"},
    };
    for (const auto& c : steps) {
        // Both lists are read before the change, so a stale conversion would be kept.
        setting_value(setting_codec_preference);
        // This list is read last before the change. A step that changes the other list therefore
        // also covers a conversion remembered for the wrong setting.
        setting_value(setting_codec_prefmobile);
        str v(c.value);
        if (c.writer == 0) settings_store_value(c.index, v);
        else if (c.writer == 1) ctrl_write_setting(c.index, v);
        else if (c.writer == 2) ctrl_write_registry(c.index, v, false);
        else if (c.writer == 4) settings_clear();
        EXPECT_EQ(s(setting_value(c.index)), c.numbers) << c.index << " " << c.value;
        // The second read must agree with the first one after the change, whether it is converted
        // afresh or taken from a kept result.
        EXPECT_EQ(s(setting_value(c.index)), c.numbers) << c.index << " " << c.value;
        // Clearing affects both lists, so the one not named in the row is checked as well.
        if (c.writer == 4) { EXPECT_EQ(s(setting_value(setting_codec_preference)), ""); }
    }
    settings_clear();
    settings_apply_defaults();
    // The expected text is computed from the raw default, so a changed default needs no edit here.
    // The check is that reading after a clear and a reload gives the conversion of the new value.
    EXPECT_EQ(s(setting_value(setting_codec_preference)), s(codec_names_to_numbers(setting_raw_value(setting_codec_preference))));
}

// Compares complete sets, so the test fails both when a listed secret loses its encryption and
// when a setting becomes encrypted without being added to the list.
TEST_F(settings_registry, encrypted_set_holds_the_secrets) {
    std::set<std::string> expected = {
        "pw_pass",       "location_password", "soap_cdr_password",   "acme_private",
        "dns_private",   "dns_password",      "email_pass",          "billing_secret",
        "provpass",      "provpass2",         "provpass3",           "provpass4",
        "provpass5",     "provpass6",         "provpass7",           "provpass9",
        "provpass10",    "provpass11",        "sms_password",        "truecnam_password",
        "token",         "rootdb_url",        "cloud_provider_private", "pw_api",
        "presence_auth_token", "cdav_clientsecret", "google_voice2text_key", "transcription_private",
        "ip_snmp_community", "tunnel_relay_secret"};
    std::set<std::string> found;
    // Collects names by asking for each index. A renamed setting shows up as one missing and one
    // unexpected name.
    for (int i = 0; i < setting_count; i++)
        if (setting_is_encrypted(i)) found.insert(s(setting_name(i)));
    EXPECT_EQ(found, expected);
    EXPECT_FALSE(setting_is_encrypted(setting_random));
}

// Writes one setting per row and expects exactly the listed hook call, or none. The hook sees the
// new value, so the effect runs on the text that was just written.
TEST_F(settings_registry, effects_of_written_settings) {
    settings_apply_defaults();
    struct {
        int index;
        const char* value;
        // The two cloud rows depend on their order. The first reports the public value with an
        // empty private part; the second reports both, because the public value written by the row
        // before it is still stored.
        const char* call;   // the hook call it makes; nullptr: none
    } cases[] = {
        {setting_dns_server, "1.1.1.1 dns.example 2001:db8::1", "dns:1.1.1.1 dns.example 2001:db8::1"},
        {setting_ip_routing_list, "private public", "routing:private public"},
        {setting_tunnel_server, "tunnel.example:8080", "tunnel"},
        {setting_codec_preference, "ulaw opus", "codecs:ulaw opus"},   // as written, not mapped
        {setting_cloud_provider_public, "{\"a\":1}", "cloud:0:{\"a\":1}:"},
        {setting_cloud_provider_private, "{\"b\":2}", "cloud:0:{\"a\":1}:{\"b\":2}"},
        {setting_sys_name, "pbx1", nullptr},
    };
    for (const auto& c : cases) {
        // Drops the calls of the previous row, so that the comparison below covers this write
        // alone.
        calls().clear();
        ctrl_write_registry(c.index, str(c.value), false);
        EXPECT_EQ(value(c.index), c.value);
        std::vector<std::string> want;
        if (c.call) want.push_back(c.call);
        EXPECT_EQ(calls(), want) << s(setting_name(c.index));
    }
    // The same value again: stored already, so no effect.
    calls().clear();
    // The last argument is false, so nothing is to be saved either. The table above left this same
    // value in dns_server, which is why the write has no effect.
    ctrl_write_registry(setting_dns_server, str("1.1.1.1 dns.example 2001:db8::1"), false);
    EXPECT_TRUE(calls().empty());
}

// Links the level settings to the log categories through the names the logging core gives out,
// then checks the settings for buffer length and duration.
TEST_F(settings_registry, log_settings_reach_the_logging_core) {
    settings_apply_defaults();
    // Every category with a level setting, found by the logging core's own names.
    for (int c = 0; c < log_category_count; c++) {
        std::string name = log_level_setting_name(c);
        // The packet category has no level setting and answers with an empty name, so there is
        // nothing to look up or write for it.
        if (c == log_packets) {
            EXPECT_EQ(name, "");
            continue;
        }
        int i = setting_index_by_name(t(name));
        // The two range checks stop the test before it writes to an unrelated setting: a name that
        // is not found yields setting_count, which lies beyond the last level setting.
        ASSERT_GE(i, setting_log_event_general) << name;
        ASSERT_LE(i, setting_log_event_crm) << name;
        ctrl_write_registry(i, str("7"), false);
        EXPECT_EQ(log_level(c), 7) << name;
        // A level can be a number or a word: "7" gives 7, "TRUE" gives 5 and "off" gives 0.
        ctrl_write_registry(i, str("TRUE"), false);
        EXPECT_EQ(log_level(c), 5) << name;
        ctrl_write_registry(i, str("off"), false);
        EXPECT_EQ(log_level(c), 0) << name;
    }
    ctrl_write_registry(setting_log_length, str("2"), false);
    // The loop above left this category at level 0. It is raised again so that the five lines of
    // level 1 are recorded; with a length of 2, two of them remain.
    log_set_level(log_general, str("9"));
    for (int k = 0; k < 5; k++) log_message(log_general, 1, 0, t("line " + std::to_string(k)));
    EXPECT_EQ(log_buffer_global().records.size(), 2u);

    // The duration restarts even when the value is unchanged.
    ctrl_write_registry(setting_log_duration, str("100"), false);
    uint64_t first = log_buffer_global().stop_time.v;
    EXPECT_GT(first, usec_time::now().v);
    // The stop time is wiped before the same value is written again. Without that, the old time
    // would satisfy the last check even if the second write did nothing. This setting differs from
    // dns_server, where an unchanged value has no effect.
    log_buffer_global().stop_time = usec_time();
    ctrl_write_registry(setting_log_duration, str("100"), false);
    EXPECT_GE(log_buffer_global().stop_time.v, first);
}

// A value that is no number of its kind is named with the setting, as written,
// with what is used instead, once until the value changes.
TEST_F(settings_registry, typed_readers_report_values_that_do_not_read) {
    // rfind with position 0 matches at the start of the text only, so this is a prefix test. It
    // keeps the readers' reports and leaves out other log lines.
    auto lines = [] {
        std::vector<std::string> out;
        for (const auto& r : log_buffer_global().records)
            if (s(r.text).rfind("Setting ", 0) == 0) out.push_back(s(r.text));
        return out;
    };
    struct {
        int index;
        const char* value;
        // A port setting may hold several words, and the reader is given one of them. For "8080 x"
        // with the item "x" the report quotes the whole value first and then the word at fault.
        const char* item;   // nullptr: the whole value
        int fallback;
        // The result of the read: the fallback for unusable text, else the number itself. "65535"
        // is the largest port taken, while "065535" falls back to 5061 although its digits amount
        // to the same number.
        int port;
        const char* line;   // nullptr: none
    } ports[] = {
        {setting_ip_sip_tcp_port, "99999", nullptr, 5060, 5060,
         "Setting ip_sip_tcp_port: \"99999\" is no port number (1 to 65535), using 5060 instead"},
        {setting_ip_sip_udp_port, "abc", nullptr, 5060, 5060,
         "Setting ip_sip_udp_port: \"abc\" is no port number (1 to 65535), using 5060 instead"},
        {setting_ip_http_port, "8080 x", "x", 80, 80,
         "Setting ip_http_port: \"8080 x\": \"x\" is no port number (1 to 65535), using 80 instead"},
        {setting_ip_tftp_port, "0", nullptr, 69, 69,
         "Setting ip_tftp_port: \"0\" is no port number (1 to 65535), using 69 instead"},
        {setting_ip_snmp_port, "-161", nullptr, 161, 161,
         "Setting ip_snmp_port: \"-161\" is no port number (1 to 65535), using 161 instead"},
        {setting_ip_sip_tls_port, "5061", nullptr, 5061, 5061, nullptr},
        {setting_ip_sip_tls_port, "65535", nullptr, 5061, 65535, nullptr},
        {setting_ip_sip_tls_port, "065535", nullptr, 5061, 5061,
         "Setting ip_sip_tls_port: \"065535\" is no port number (1 to 65535), using 5061 instead"},
    };
    for (const auto& c : ports) {
        ctrl_write_setting(c.index, str(c.value));
        // Cleared after the write, so only lines caused by the two reads are counted.
        log_clear();
        str item = c.item ? str(c.item) : str(c.value);
        // Read twice, as the listeners are: one report.
        EXPECT_EQ(setting_port(c.index, item, c.fallback), c.port) << c.value;
        EXPECT_EQ(setting_port(c.index, item, c.fallback), c.port) << c.value;
        EXPECT_EQ(lines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << c.value;
    }
    struct {
        const char* value;
        int level;
        // Tells an unusable value apart from one that means 0: "false" and an empty value give
        // level 0 without a report, "banana" gives 0 with one.
        bool reported;
    } levels[] = {{"7", 7, false}, {"TRUE", 5, false}, {"false", 0, false}, {"", 0, false}, {"banana", 0, true}};
    for (const auto& c : levels) {
        // Cleared before the write here, unlike in the port loop, because the write itself reads
        // the level and may be what reports it. The write and the two reads together must leave
        // one line.
        log_clear();
        // The write applies the level (its effect reads it), then two reads.
        ctrl_write_registry(setting_log_event_sip, str(c.value), false);
        EXPECT_EQ(log_level(log_sip), c.level) << c.value;
        EXPECT_EQ(setting_log_level(setting_log_event_sip), c.level) << c.value;
        EXPECT_EQ(setting_log_level(setting_log_event_sip), c.level) << c.value;
        const std::string banana = "Setting log_event_sip: \"banana\" is no log level (0 to 9), using 0 instead";
        EXPECT_EQ(lines(), c.reported ? std::vector<std::string>{banana} : std::vector<std::string>{}) << c.value;
    }
    // A change, even back to the same bad value, is reported again.
    ctrl_write_setting(setting_ip_sip_tcp_port, str("5060"));
    // The first row of the port table already reported "99999" for this setting. Only the write of
    // "5060" in between makes this one a change, so that the next read reports it again.
    ctrl_write_setting(setting_ip_sip_tcp_port, str("99999"));
    log_clear();
    setting_port(setting_ip_sip_tcp_port, str("99999"), 5060);
    EXPECT_EQ(lines().size(), 1u);
}

// The writes by name refuse what the readers cannot use, by the same rule
// per form; the reason is worded as the readers' reports word it.
TEST_F(settings_registry, values_are_checked_by_the_form_of_their_setting) {
    // Port settings differ in form. ip_sip_udp_port takes a list with addresses, IPv6 ones in
    // brackets, and ip_snmp_port takes a comma, but ip_syslog_port holds one port and refuses "514
    // 515". ip_dhcp_monitor also accepts 0, which its message mentions.
    struct {
        int index;
        // Numbers may be negative or have blanks around them, but 9999999999999999999 is refused,
        // being above the signed 64-bit maximum of 9223372036854775807. "TRUE" is a valid log
        // level but no boolean. Word lists belong to each setting: "max" is taken by
        // dtls_max_version and refused by tls_min_version.
        const char* value;
        const char* fault;   // nullptr: taken
    } cases[] = {
        {setting_ip_ldap_port, "2345", nullptr},
        {setting_ip_ldap_port, "", nullptr},
        {setting_ip_ldap_port, "99999", "Setting ip_ldap_port: \"99999\" is no port number (1 to 65535)"},
        {setting_ip_ldap_port, "0", "Setting ip_ldap_port: \"0\" is no port number (1 to 65535)"},
        {setting_ip_sip_udp_port, "127.0.0.1:5060 [::1]:5062 5064", nullptr},
        {setting_ip_http_port, "8080 x", "Setting ip_http_port: \"8080 x\": \"x\" is no port number (1 to 65535)"},
        {setting_ip_http_port, "127.0.0.1:", "Setting ip_http_port: \"127.0.0.1:\" is no port number (1 to 65535)"},
        {setting_ip_snmp_port, "161,1161", nullptr},
        {setting_ip_tftp_port, "065535", "Setting ip_tftp_port: \"065535\" is no port number (1 to 65535)"},
        {setting_ip_syslog_port, "514 515", "Setting ip_syslog_port: \"514 515\" is no port number (1 to 65535)"},
        {setting_ip_dhcp_monitor, "0", nullptr},
        {setting_ip_dhcp_monitor, "-1",
         "Setting ip_dhcp_monitor: \"-1\" is no port number (1 to 65535, or 0 for none)"},
        {setting_max_regs, "5", nullptr},
        {setting_max_regs, "-1", nullptr},
        {setting_max_regs, " 12 ", nullptr},
        {setting_max_regs, "many", "Setting max_regs: \"many\" is no number"},
        {setting_max_regs, "5x", "Setting max_regs: \"5x\" is no number"},
        {setting_max_tcp_length, "9999999999999999999", "Setting max_tcp_length: \"9999999999999999999\" is no number"},
        {setting_ring180, "true", nullptr},
        {setting_ring180, "false", nullptr},
        {setting_ring180, "TRUE", "Setting ring180: \"TRUE\" is no boolean (true or false)"},
        {setting_ring180, "yes", "Setting ring180: \"yes\" is no boolean (true or false)"},
        {setting_log_event_sip, "TRUE", nullptr},
        {setting_log_event_sip, "7", nullptr},
        {setting_log_event_sip, "banana", "Setting log_event_sip: \"banana\" is no log level (0 to 9)"},
        {setting_cdr_keep, "36h", nullptr},
        {setting_cdr_keep, "", "Setting cdr_keep: \"\" is no positive period"},
        {setting_cdr_keep, "-1d", "Setting cdr_keep: \"-1d\" is no positive period"},
        {setting_tls_min_version, "tls13", nullptr},
        {setting_tls_min_version, "max", "Setting tls_min_version: \"max\" is not one of tls10, tls11, tls12, tls13"},
        {setting_dtls_max_version, "tls13", "Setting dtls_max_version: \"tls13\" is not one of tls10, tls11, tls12, max"},
        {setting_email_blacklist_ip, "sms", nullptr},
        {setting_email_global, "cloud", nullptr},
        {setting_codec_preference, "ulaw alaw 101 opus g726-32", nullptr},
        {setting_codec_preference, "ulaw speex",
         "Setting codec_preference: \"ulaw speex\": \"speex\" is no codec name or payload number"},
        {setting_codec_prefmobile, "G722", "Setting codec_prefmobile: \"G722\" is no codec name or payload number"},
        {setting_sys_name, "anything at all", nullptr},
        {setting_camp_enabled, "false", nullptr},
    };
    // Every default is a value of its setting's form.
    for (int i = 0; i < setting_count; i++) {
        const char* d = setting_catalogue_default(i);
        // A null default means the setting has none and there is nothing to check. An empty
        // default is checked like any other.
        if (d) {
            EXPECT_FALSE(setting_value_check(i, str(d)).refused()) << setting_catalogue_name(i) << " " << d;
        }
    }
    for (const auto& c : cases) {
        setting_fault f = setting_value_check(c.index, str(c.value));
        EXPECT_EQ(f.refused(), c.fault != nullptr) << setting_catalogue_name(c.index) << " " << c.value;
        if (c.fault) {
            // The text is built from the name, the value and the fault, so it is compared only for
            // refused rows. It ends where a reader would add the value used instead.
            EXPECT_EQ(s(setting_fault_text(setting_name(c.index), str(c.value), f)), c.fault);
        }
    }
    // A value refused at the write is the one the reader reports unusable.
    for (const char* value : {"99999", "0", "x", "6 5"}) {
        ctrl_write_setting(setting_ip_syslog_port, str(value));
        log_clear();
        // Makes the reader log its report. The report must be the text of the check followed by ",
        // using 514 instead", so a change to one wording has to be made in both.
        setting_port(setting_ip_syslog_port, str(value), 514);
        EXPECT_TRUE(setting_value_check(setting_ip_syslog_port, str(value)).refused()) << value;
        EXPECT_TRUE(logged(s(setting_fault_text(str("ip_syslog_port"), str(value),
                                                setting_value_check(setting_ip_syslog_port, str(value)))) +
                           ", using 514 instead"))
            << value;
    }
    // A client's long value is quoted within the log's bound for peer text.
    std::string long_value(5000, '7');
    // 5000 digits are too many for a number, so the value is refused, and the message has to quote
    // it. It must stay under 400 characters and say how many bytes were left out.
    str text = setting_fault_text(str("max_regs"), t(long_value), setting_value_check(setting_max_regs, t(long_value)));
    EXPECT_LT(text.length(), 400);
    EXPECT_NE(s(text).find("bytes more"), std::string::npos) << s(text);

    // A tenant's columns: those named after a system setting take its form,
    // the limits are numbers, empty is always taken, other names anything.
    schema_load_tables();
    // The same name can be treated differently here. An empty cdr_keep is taken for a tenant but
    // refused for the system, "99999" passes for ip_ldap_port, and "MAX_REGS" escapes the rule for
    // max_regs because this lookup minds the case.
    struct {
        const char* column;
        const char* value;
        bool refused;
    } tenant_cases[] = {
        {"max_regs", "many", true},         {"max_regs", "3", false},         {"max_extensions", "ten", true},
        {"max_trunk_notify", "20", false},  {"cdr_keep", "", false},          {"cdr_keep", "0", true},
        {"redirect_emergency", "maybe", true}, {"display", "anything", false}, {"ip_ldap_port", "99999", false},
        {"MAX_REGS", "many", false},        {"anipolicy", "nanpa", false},
    };
    for (const auto& c : tenant_cases)
        EXPECT_EQ(tenant_setting_check(str(c.column), str(c.value)).refused(), c.refused) << c.column << " " << c.value;
}

// Separates the effect of a write from its saving: writing the value already stored makes no hook
// call, yet with the last argument true the file is written and the name is mirrored.
TEST_F(settings_registry, unchanged_value_still_saves_and_mirrors) {
    settings_load();   // first start: the secret and the file
    mirrored().clear();
    calls().clear();
    // Removing the file makes its reappearance proof of a new save. The assertion also confirms
    // that the load had created it.
    ASSERT_EQ(remove(std::string(dir + "/pbx.xml").c_str()), 0);
    ctrl_write_registry(setting_dns_server, str(), true);   // empty already
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(file_not_empty(str("pbx.xml")));
    EXPECT_EQ(mirrored(), std::vector<std::string>{"dns_server"});
}

// Follows certificates through changes of the provider address, the system name, the wildcard and
// the certificate type. The sections share state, so their order matters.
TEST_F(settings_registry, certificate_settings) {
    settings_apply_defaults();
    ctrl_write_registry(setting_random, str("c2VjcmV0LXNlY3JldC1zZWNyZXQ="), false);
    // Two tenants with their names, and a third without any.
    schema_load_tables();
    int t1 = domains::rows.new_row(false), t2 = domains::rows.new_row(false), t3 = domains::rows.new_row(false);
    (void)t3;
    // The names are entered out of tenant order, the second tenant's first. The calls expected
    // below are grouped and ordered by tenant, so they cannot simply follow the alias rows.
    struct {
        int tenant;
        const char* name;
    } aliases[] = {{t2, "b.example"}, {t1, "a.example"}, {t1, "www.a.example"}};
    for (const auto& a : aliases) {
        int row = domain_alias::rows.new_row(false);
        domain_alias::rows.set(row, domain_alias::domain, str(a.tenant), false, false);
        domain_alias::rows.set(row, domain_alias::name, str(a.name), false, false);
    }

    // Gives the change of acme_url an account to erase. Plain stores are used here, and the
    // recorded calls are cleared before the write under test.
    settings_store_value(setting_acme_private, str("key"));
    settings_store_value(setting_acme_account, str("acct"));
    ctrl_write_registry(setting_sys_adr, str("pbx.example"), false);
    calls().clear();
    ctrl_write_registry(setting_acme_url, str("https://acme.example/dir"), true);
    EXPECT_EQ(value(setting_acme_private), "");
    EXPECT_EQ(value(setting_acme_account), "");
    // The system name comes first, then one call per tenant with all its names joined by commas.
    // The third tenant has no alias and still gets a call, with an empty list.
    std::vector<std::string> want = {"acme_create:[pbx.example]", "acme_create:[a.example,www.a.example]",
                                     "acme_create:[b.example]", "acme_create:[]"};
    EXPECT_EQ(calls(), want);
    // The empty element shows that the account was already erased when the file was written, so a
    // restart would not bring the old one back.
    EXPECT_NE(file("pbx.xml").find("<acme_account/>"), std::string::npos);

    // A new system name moves the certificate unless a wildcard covers it.
    calls().clear();
    ctrl_write_registry(setting_sys_adr, str("pbx2.example"), false);
    // The old name's certificate is deleted before the new one is requested, and tenants are not
    // touched by a new system name.
    want = {"acme_delete:[pbx.example]", "acme_create:[pbx2.example]"};
    EXPECT_EQ(calls(), want);
    ctrl_write_registry(setting_sys_wildcard, str("*.example"), false);
    // Cleared after the wildcard is set, so calls made by that write do not count. "*.example"
    // covers pbx3.example, hence no call for the new name.
    calls().clear();
    ctrl_write_registry(setting_sys_adr, str("pbx3.example"), false);
    EXPECT_TRUE(calls().empty());

    // Another certificate type needs another account.
    settings_store_value(setting_acme_private, str("key"));
    settings_store_value(setting_acme_account, str("acct"));
    ctrl_write_registry(setting_acme_cert_type, str("ecdsa"), false);
    EXPECT_EQ(value(setting_acme_private), "");
    EXPECT_EQ(value(setting_acme_account), "");

    // A wildcard without a system address creates the default address.
    ctrl_write_registry(setting_sys_adr, str(), false);
    // With the address already empty, the wildcard is emptied too. The write below then changes a
    // value while there is no system address, which is the case under test.
    ctrl_write_registry(setting_sys_wildcard, str(), false);
    calls().clear();
    log_clear();
    ctrl_write_registry(setting_sys_wildcard, str("*.pbx.example"), false);
    EXPECT_EQ(calls(), std::vector<std::string>{"default_address"});
    EXPECT_TRUE(logged("Creating default system address"));

    // The table rows are shared objects that outlive this test, so tenants and names left in them
    // would show up in later ones.
    domains::rows.delete_all_rows();
    domain_alias::rows.delete_all_rows();
}

// The value is a list of name=level words, and writing it sets the debug level of each named
// mutex. The words "bw=9" and "junk" must not disturb the other three.
TEST_F(settings_registry, thread_level_sets_the_mutex_levels) {
    settings_apply_defaults();
    ctrl_write_registry(setting_thread_level, str("ctrl=3 srv=2 str=1 bw=9 junk"), false);
    EXPECT_EQ(ctrl_run_mutex.get_debug_level(), 3u);
    EXPECT_EQ(srv_run_mutex.get_debug_level(), 2u);
    EXPECT_EQ(str_mutex.get_debug_level(), 1u);
    // A name left out goes back to 0.
    ctrl_write_registry(setting_thread_level, str("srv=4"), false);
    EXPECT_EQ(ctrl_run_mutex.get_debug_level(), 0u);
    EXPECT_EQ(srv_run_mutex.get_debug_level(), 4u);
    EXPECT_EQ(str_mutex.get_debug_level(), 0u);
}

// Both write functions refuse a period of zero, a negative one, an empty text and text that is no
// period. The old value then stays in place. A plain number such as "90" is accepted without a
// unit.
TEST_F(settings_registry, retention_periods_must_be_positive) {
    settings_load();
    struct {
        const char* text;
        bool accepted;
    } cases[] = {{"0", false},  {"-1d", false}, {"", false},   {"abc", false}, {"0w", false},
                 {"36h", true}, {"90", true},   {"1s", true},  {"5000w", true}};
    for (int index : {int(setting_cdr_keep), int(setting_rec_keep), int(setting_login_keep)}) {
        for (const auto& c : cases) {
            // Each case starts from "4w", so a refused write is seen as "4w" again and a value
            // accepted by the previous case cannot be mistaken for the result.
            settings_store_value(index, str("4w"));
            mirrored().clear();
            ctrl_write_registry(index, str(c.text), true);
            EXPECT_EQ(value(index), c.accepted ? c.text : "4w") << c.text;
            // A refused value must not be mirrored either, although the write asks for it;
            // otherwise the mirror would differ from the stored setting.
            EXPECT_EQ(mirrored().size(), c.accepted ? 1u : 0u) << c.text;
            // Restored once more, since the first write may have been accepted, and the second
            // function needs the same start.
            settings_store_value(index, str("4w"));
            ctrl_write_setting(index, str(c.text));
            EXPECT_EQ(value(index), c.accepted ? c.text : "4w") << c.text;
        }
    }
    EXPECT_TRUE(logged("refused"));
    // Other duration settings take any text.
    ctrl_write_registry(setting_actdur, str("0"), false);
    EXPECT_EQ(value(setting_actdur), "0");
}

// Stores one setting in four ways and measures the resulting bound from outside, by sending
// datagrams and counting what is kept.
TEST_F(settings_registry, core_components_follow_their_settings) {
    // The device syslog store keeps its own bound: every store of the setting,
    // the defaults and the file included, reaches it.
    str device("\x7f\x00\x00\x09", 4);
    // Counts the "msg" keys in the list returned for subscriber 7, the id used in the subscription
    // below, so each match stands for one kept message.
    auto entries = [&]() {
        std::string list = s(syslog_collector_list(7));
        size_t n = 0;
        for (size_t p = 0; (p = list.find("\"msg\"", p)) != std::string::npos; p++) n++;
        return n;
    };
    struct {
        const char* how;
        // A bound of 1 leaves 2 of the five, 2 leaves 3 and 3 leaves 4. With the default bound all
        // five remain, which sets that step apart from the others.
        size_t kept;   // of five datagrams: the bound plus the new one
    } steps[] = {{"write 1", 2}, {"defaults", 5}, {"setting 2", 3}, {"file 3", 4}};
    for (const auto& st : steps) {
        // Has to come before the store under test: it undoes the bound of the previous step, and
        // after the store it would undo the one being measured.
        syslog_collector_clear();   // back to its own default bound
        syslog_collector_subscribe(7, device);
        std::string how = st.how;
        if (how == "write 1") ctrl_write_registry(setting_syslog_max_size, str("1"), false);
        if (how == "defaults") settings_apply_defaults();
        if (how == "setting 2") ctrl_write_setting(setting_syslog_max_size, str("2"));
        // This way goes through the file alone: the value is placed in pbx.xml and reaches the
        // store when the settings are loaded.
        if (how == "file 3") {
            put("pbx.xml", "<pbx-config><syslog_max_size>3</syslog_max_size></pbx-config>");
            settings_load();
        }
        for (int k = 0; k < 5; k++) syslog_collector_receive(device, t("<14>message " + std::to_string(k)));
        EXPECT_EQ(entries(), st.kept) << st.how;
    }
    syslog_collector_clear();
}

// The TLS code asks for settings by name through tls_setting. The table checks that lookup, and
// the sessions check how the texts turn into version bounds.
TEST_F(settings_registry, tls_sessions_read_the_settings_by_name) {
    // config_start's registration, in force for every test of this area.
    ASSERT_TRUE(tls_setting.provided());
    settings_apply_defaults();
    ctrl_write_setting(setting_sys_adr, str("PBX-Admin.example"));
    struct {
        // Names are found in any case, as the TLSC_MIN_VERSION row shows, while values keep their
        // capitals. Unknown and empty names give an empty text.
        const char* name;
        const char* expected;
    } cases[] = {
        {"tls_min_version", "tls12"},      {"TLSC_MIN_VERSION", "tls10"}, {"dtls_max_version", "max"},
        {"tls_rc4", "ALL -RC4"},           {"ignore_wrong_domain", "false"}, {"sni_sip_ldap", "auto"},
        {"tls_session_duration", "86400"}, {"sys_adr", "PBX-Admin.example"}, {"no_such_setting", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(s(tls_setting(str(c.name))), c.expected) << c.name;

    // What a session configured from the defaults allows: TLS 1.0 to 1.3 as a
    // client, 1.2 and 1.3 as a server, DTLS 1.2; a changed value counts at
    // the next session.
    tls session;
    set_tls_parameters(session);
    // Client and server bounds come from different settings: tlsc_min_version is "tls10" by
    // default and tls_min_version is "tls12". For DTLS the word "max" ends up as version 1.2.
    EXPECT_EQ(session.client_min_version, tls_version_10);
    EXPECT_EQ(session.client_max_version, tls_version_13);
    EXPECT_EQ(session.server_min_version, tls_version_12);
    EXPECT_EQ(session.server_max_version, tls_version_13);
    EXPECT_EQ(session.dtls_min_version, dtls_version_12);
    EXPECT_EQ(session.dtls_max_version, dtls_version_12);
    ctrl_write_setting(setting_tls_min_version, str("tls13"));
    ctrl_write_setting(setting_tls_max_version, str("tls12"));
    // A new session is needed to see the change, as the bounds are copied in when it is
    // configured. Minimum and maximum are taken over separately, so the server gets 1.3 and 1.2
    // just as written.
    tls next;
    set_tls_parameters(next);
    EXPECT_EQ(next.server_min_version, tls_version_13);
    EXPECT_EQ(next.server_max_version, tls_version_12);
}

// Counts warnings over many sessions. The log is not cleared between the steps, so the expected
// counts 0, 1, 2 and 3 are running totals.
TEST_F(settings_registry, an_old_version_bound_is_warned_about_once_per_value) {
    log_set_level(log_tls, str("4"));
    // A safe value first: whatever an earlier test configured is forgotten.
    ctrl_write_setting(setting_tlsc_min_version, str("tls12"));
    {
        // The value is noticed when a session is configured, not when it is written, so one
        // session is set up and dropped right away.
        tls session;
        set_tls_parameters(session);
    }
    settings_apply_defaults();
    auto warnings = [] {
        int n = 0;
        for (const auto& r : log_buffer_global().records)
            if (s(r.text).find("allows versions before TLS 1.2") != std::string::npos) n++;
        return n;
    };
    // Stands for n connections: each round configures a fresh session, as an accepted connection
    // does.
    auto connections = [](int n) {
        for (int i = 0; i < n; i++) {
            tls session;
            set_tls_parameters(session);
        }
    };
    // The default client minimum "tls10" is the daemon's own: no warning.
    connections(3);
    EXPECT_EQ(warnings(), 0);
    // Every accepted connection configures its session; an operator's old
    // bound is warned about once, not per connection.
    ctrl_write_setting(setting_tlsc_min_version, str("tls11"));
    connections(3);
    EXPECT_EQ(warnings(), 1);
    EXPECT_TRUE(logged("Warning: tlsc_min_version tls11 allows versions before TLS 1.2, which are not secure"));
    // The server bound is remembered apart from the client bound. It adds its own warning, while
    // the unchanged "tls11" of the client is not reported again.
    ctrl_write_setting(setting_tls_min_version, str("tls10"));
    connections(2);
    EXPECT_EQ(warnings(), 2);
    EXPECT_TRUE(logged("Warning: tls_min_version tls10 allows versions before TLS 1.2, which are not secure"));
    ctrl_write_setting(setting_tls_min_version, str("tls12"));
    ctrl_write_setting(setting_tlsc_min_version, str("tls12"));
    // This connection is needed between the two writes: it lets the session setup see "tls12" and
    // forget the old value. The next "tls11" then counts as new and brings the total to 3.
    connections(1);
    ctrl_write_setting(setting_tlsc_min_version, str("tls11"));
    connections(1);
    EXPECT_EQ(warnings(), 3);   // back to an old version after a safe one
    ctrl_write_setting(setting_tlsc_min_version, str("tls12"));
}

}  // namespace settings_test
