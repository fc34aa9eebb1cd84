#include "settings_fixture.h"
#include "storage/cell_crypt.h"
#include "storage/row_file.h"
#include "util/encoding.h"
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <initializer_list>
#include <sys/resource.h>

namespace settings_file_test {

using namespace settings_test;

namespace {

const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

std::string escaped(const std::string& v) {
    std::string r;
    for (char c : v) {
        switch (c) {
        case '\'': r += "&apos;"; break;
        case '"': r += "&quot;"; break;
        case '&': r += "&amp;"; break;
        case '<': r += "&lt;"; break;
        case '>': r += "&gt;"; break;
        default: r += c;
        }
    }
    return r;
}

bool is_base64(const std::string& v) {
    for (char c : v)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return false;
    return true;
}

std::string hex(const std::string& v) {
    static const char digits[] = "0123456789abcdef";
    std::string r;
    for (unsigned char c : v) {
        r += digits[c >> 4];
        r += digits[c & 15];
    }
    return r;
}

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> r;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        r.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return r;
}

struct row_cell {
    const char* name;
    const char* plain;
    bool encrypted;
};

// A row file as the tables write it, encrypted cells under the current key;
// cells in byte order of their names.
std::string row_text(bool binary, std::initializer_list<row_cell> cells) {
    row_file_writer writer(binary);
    for (const row_cell& c : cells)
        writer.add_cell(str(c.name), c.encrypted ? cell_encrypt(str(c.plain)) : str(c.plain), c.encrypted);
    return s(writer.finish());
}

// The element of one setting as it stands in the file.
std::string element_text(const std::string& text, const std::string& name) {
    size_t a = text.find("<" + name + ">");
    if (a == std::string::npos) a = text.find("<" + name + " ");
    if (a == std::string::npos) a = text.find("<" + name + "/>");
    if (a == std::string::npos) return "";
    size_t b = text.find('>', a);
    if (text[b - 1] == '/') return text.substr(a, b + 1 - a);
    size_t c = text.find("</" + name + ">", b);
    return text.substr(a, c + name.size() + 3 - a);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t a = text.find(from);
    if (a != std::string::npos) text.replace(a, from.size(), to);
    return text;
}

}  // namespace

class settings_file : public settings_dir_test {};

TEST_F(settings_file, fresh_start_writes_every_setting_in_index_order) {
    settings_load();
    std::string text = file("pbx.xml");
    ASSERT_EQ(text.substr(0, declaration.size()), declaration);
    std::string body = text.substr(declaration.size());
    EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos);   // one line, no final line end
    ASSERT_EQ(body.substr(0, 12), "<pbx-config>");
    ASSERT_EQ(body.substr(body.size() - 13), "</pbx-config>");

    // The secret: Base64 of 16 random bytes, written plain.
    std::string secret = value(setting_random);
    EXPECT_EQ(secret.size(), 24u);
    EXPECT_EQ(base64_decode(t(secret)).length(), 16);
    EXPECT_TRUE(pw_pass_empty_at_load);

    size_t pos = 12;
    for (int i = 0; i < setting_count; i++) {
        std::string name = s(setting_name(i)), v = value(i);
        std::string want_open = setting_is_encrypted(i) ? "<" + name + " encrypted=\"true\">" : "<" + name + ">";
        if (!setting_is_encrypted(i) && v.empty()) {
            ASSERT_EQ(body.substr(pos, name.size() + 3), "<" + name + "/>") << name;
            pos += name.size() + 3;
            continue;
        }
        ASSERT_EQ(body.substr(pos, want_open.size()), want_open) << name;
        pos += want_open.size();
        size_t close = body.find("</" + name + ">", pos);
        ASSERT_NE(close, std::string::npos) << name;
        std::string content = body.substr(pos, close - pos);
        if (setting_is_encrypted(i)) {
            EXPECT_TRUE(is_base64(content)) << name;
            EXPECT_EQ(content.size(), 4 * ((16 + v.size() + 2) / 3)) << name;   // IV and cipher text
        } else {
            EXPECT_EQ(content, escaped(v)) << name;
        }
        pos = close + name.size() + 3;
    }
    EXPECT_EQ(pos, body.size() - 13);

    // Outside readers agree: well-formed for xmllint, and Python's parser sees
    // the same elements, attributes and plain values.
    EXPECT_EQ(system("xmllint --noout pbx.xml"), 0);
    std::vector<std::string> seen =
        lines_of(run("/usr/bin/python3 " + std::string(QUILM_SOURCE_DIR) + "/tests/config/settings_xml_check.py pbx.xml"));
    ASSERT_EQ(seen.size(), size_t(setting_count) + 1);
    EXPECT_EQ(seen[0], "pbx-config");
    for (int i = 0; i < setting_count; i++) {
        std::string want = s(setting_name(i)) + "\t" + (setting_is_encrypted(i) ? "true" : "") + "\t";
        const std::string& line = seen[size_t(i) + 1];
        ASSERT_EQ(line.substr(0, want.size()), want) << i;
        if (!setting_is_encrypted(i)) {
            EXPECT_EQ(line.substr(want.size()), hex(value(i))) << i;
        }
    }

    // Read back into an empty registry: the same values, secrets deciphered.
    std::vector<std::string> before;
    for (int i = 0; i < setting_count; i++) before.push_back(value(i));
    settings_clear();
    settings_load();
    for (int i = 0; i < setting_count; i++) EXPECT_EQ(value(i), before[size_t(i)]) << s(setting_name(i));
    EXPECT_EQ(value(setting_ip_snmp_community), "qorvex");
    EXPECT_EQ(file("pbx.xml"), text);   // loading writes nothing
}

TEST_F(settings_file, values_survive_a_save_and_a_load) {
    settings_load();
    struct {
        int index;
        const char* text;
    } cases[] = {
        {setting_sys_name, "a&b <c> 'd' \"e\" Z\xc3\xbcrich"},
        {setting_pw_pass, "p&ss<w>'o\"rd"},
        {setting_pw_api, "api-key-1"},
        {setting_token, ""},            // empty encrypted: the IV alone
        {setting_max_loop, ""},         // empty plain: an empty-element tag
        {setting_app_doc, "   "},       // blanks are a value
        {setting_ip_snmp_community, "n0t-public"},
        {setting_transcription_private, "{\"key\":\"k\"}"},
    };
    for (const auto& c : cases) ctrl_write_registry(c.index, str(c.text), false);
    ASSERT_TRUE(settings_save());
    std::string text = file("pbx.xml");
    EXPECT_EQ(element_text(text, "max_loop"), "<max_loop/>");
    std::string token = element_text(text, "token");
    EXPECT_EQ(token.size(), std::string("<token encrypted=\"true\"></token>").size() + 24) << token;
    // No secret stands in the file in the clear.
    for (const char* secret : {"p&amp;ss", "p&ss", "api-key-1", "n0t-public", "{&quot;key"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(system("xmllint --noout pbx.xml"), 0);

    settings_clear();
    settings_load();
    for (const auto& c : cases) EXPECT_EQ(value(c.index), c.text) << s(setting_name(c.index));
    EXPECT_FALSE(pw_pass_empty_at_load);
}

TEST_F(settings_file, reader_accepts_any_case_order_and_legacy_elements) {
    put("pbx.xml", declaration +
                       "<!-- settings --><pbx-config>\r\n  <LOG_LENGTH>50</LOG_LENGTH> stray text "
                       "<sys_name>one</sys_name><!-- note --><sys_name>two</sys_name>"
                       "<unknown_thing>x</unknown_thing><max_loop/><record_start></record_start>"
                       "<mailbox_call></mailbox_call>\r\n</pbx-config>");
    settings_load();
    EXPECT_EQ(value(setting_log_length), "50");
    EXPECT_EQ(value(setting_sys_name), "two");
    EXPECT_EQ(value(setting_max_loop), "");
    EXPECT_TRUE(legacy_record_times_read);
    EXPECT_EQ(s(legacy_record_start), "");
    EXPECT_EQ(s(legacy_mailbox_call), "");
    // A file without secret gets one, saved at once (see
    // a_file_without_secret_gets_one_and_is_saved_from_then_on).
    EXPECT_EQ(value(setting_random).size(), 24u);
    EXPECT_TRUE(pw_pass_empty_at_load);

    put("pbx.xml", "<pbx-config><record_end>18:00</record_end><mailbox_call>*97</mailbox_call></pbx-config>");
    legacy_record_times_read = false;
    settings_load();
    EXPECT_TRUE(legacy_record_times_read);
    EXPECT_EQ(s(legacy_record_end), "18:00");
    EXPECT_EQ(s(legacy_mailbox_call), "*97");
}

TEST_F(settings_file, secrets_are_deciphered_after_the_whole_file_is_read) {
    settings_load();
    ctrl_write_registry(setting_pw_pass, str("first secret"), true);
    std::string text = file("pbx.xml");
    // The secret moved behind the enciphered values.
    std::string random_element = element_text(text, "random");
    ASSERT_FALSE(random_element.empty());
    std::string moved = replaced(text, random_element, "");
    moved = replaced(moved, "</pbx-config>", random_element + "</pbx-config>");
    put("pbx.xml", moved);
    settings_clear();
    settings_load();
    EXPECT_EQ(value(setting_pw_pass), "first secret");
}

TEST_F(settings_file, the_encrypted_attribute_decides_how_a_value_is_read) {
    settings_load();
    ctrl_write_registry(setting_pw_pass, str("stored"), true);
    std::string text = file("pbx.xml");
    std::string pw = element_text(text, "pw_pass");
    std::string hidden = s(base64_encode(cell_encrypt(str("hidden")), 65536));
    std::string other = s(base64_encode(cell_encrypt(str("other")), 65536));
    struct {
        const char* label;
        std::string pw_elements;     // in place of the pw_pass element
        std::string extra;           // before the closing root tag
        const char* pw_pass;
        const char* sys_name;
    } cases[] = {
        // A secret written plain (an older file) is taken as it stands.
        {"plain secret", "<pw_pass>plain1</pw_pass>", "", "plain1", ""},
        // Enciphered values of settings outside the set are deciphered too.
        {"enciphered other", pw, "<sys_name encrypted=\"true\">" + hidden + "</sys_name>", "stored", "hidden"},
        // The later element wins, and a value is deciphered once.
        {"enciphered then plain", pw + "<pw_pass>plain2</pw_pass>", "", "plain2", ""},
        {"plain then enciphered", "<pw_pass>plain3</pw_pass>" + pw, "", "stored", ""},
        {"enciphered twice", pw + "<pw_pass encrypted=\"true\">" + other + "</pw_pass>", "", "other", ""},
        // Only the exact attribute value counts.
        {"attribute TRUE", "<pw_pass encrypted=\"TRUE\">plain4</pw_pass>", "", "plain4", ""},
    };
    for (const auto& c : cases) {
        std::string changed = replaced(text, pw, c.pw_elements);
        changed = replaced(changed, "</pbx-config>", c.extra + "</pbx-config>");
        put("pbx.xml", changed);
        settings_clear();
        settings_load();
        EXPECT_EQ(value(setting_pw_pass), c.pw_pass) << c.label;
        EXPECT_EQ(value(setting_sys_name), c.sys_name) << c.label;
        // The next save writes each by the set it belongs to.
        ASSERT_TRUE(settings_save());
        std::string saved = file("pbx.xml");
        EXPECT_NE(saved.find("<pw_pass encrypted=\"true\">"), std::string::npos) << c.label;
        EXPECT_EQ(saved.find(std::string(">") + c.pw_pass + "<"), std::string::npos) << c.label;
        if (*c.sys_name) {
            EXPECT_NE(saved.find("<sys_name>hidden</sys_name>"), std::string::npos) << c.label;
        }
    }
}

TEST_F(settings_file, a_reload_keeps_settings_without_default) {
    settings_load();
    ctrl_write_registry(setting_sys_name, str("pbx1"), false);
    ctrl_write_registry(setting_pw_pass, str("secret"), false);
    // An imported file that names neither.
    put("pbx.xml", declaration + "<pbx-config>" + element_text(file("pbx.xml"), "random") + "</pbx-config>");
    settings_load();
    EXPECT_EQ(value(setting_sys_name), "");
    EXPECT_EQ(value(setting_pw_pass), "secret");
    EXPECT_FALSE(pw_pass_empty_at_load);
    ctrl_write_registry(setting_pw_pass, str(), false);
    settings_load();
    EXPECT_TRUE(pw_pass_empty_at_load);
    // A retention period that is no positive period keeps the default.
    put("pbx.xml", "<pbx-config><rec_keep>0</rec_keep><cdr_keep>-2d</cdr_keep><login_keep>2d</login_keep></pbx-config>");
    settings_load();
    EXPECT_EQ(value(setting_rec_keep), "4w");
    EXPECT_EQ(value(setting_cdr_keep), "4w");
    EXPECT_EQ(value(setting_login_keep), "2d");
}

TEST_F(settings_file, standby_never_writes) {
    settings_load();
    std::string before = file("pbx.xml");
    standby_flag() = true;
    ctrl_write_registry(setting_sys_name, str("changed"), true);
    EXPECT_EQ(value(setting_sys_name), "changed");
    EXPECT_EQ(file("pbx.xml"), before);
    standby_flag() = false;
    ctrl_write_registry(setting_sys_name, str("changed2"), true);
    EXPECT_NE(file("pbx.xml"), before);
}

TEST_F(settings_file, failed_write_keeps_the_previous_file) {
    settings_load();
    ctrl_write_registry(setting_sys_name, str("kept"), true);
    std::string before = file("pbx.xml");
    ASSERT_GT(before.size(), 4000u);

    // A file-size limit below the file's size makes every write fail part way.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 4000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    log_clear();
    ctrl_write_registry(setting_sys_name, str("lost"), true);
    bool saved = settings_save();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(value(setting_sys_name), "lost");
    EXPECT_EQ(file("pbx.xml"), before);
    EXPECT_TRUE(logged("Could not write"));
    // No temporary file is left behind.
    DIR* d = opendir(".");
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    EXPECT_EQ(names, std::vector<std::string>{"pbx.xml"});

    settings_clear();
    settings_load();
    EXPECT_EQ(value(setting_sys_name), "kept");
}

TEST_F(settings_file, first_start_makes_a_new_secret_each_installation) {
    settings_load();
    std::string first = value(setting_random);
    EXPECT_FALSE(file_not_empty(str("quilmd-test.txt")));
    ASSERT_EQ(remove("pbx.xml"), 0);
    settings_clear();
    settings_load();
    std::string second = value(setting_random);
    EXPECT_EQ(second.size(), 24u);
    EXPECT_NE(first, second);

    // The name given with --config, with its directory made on the way.
    settings_file_name = str("conf/other.xml");
    settings_clear();
    settings_load();
    EXPECT_TRUE(file_not_empty(str("conf/other.xml")));
}

// A whole file without the element random (written by hand before the first
// start): a secret is made and saved with the file's own values, which the
// file keeps from then on; enciphered values are read under the key of the
// missing secret and written again under the new one.
TEST_F(settings_file, a_file_without_secret_gets_one_and_is_saved_from_then_on) {
    std::string hand_written = declaration + "<pbx-config><sys_name>Hand Written</sys_name><ip_sip_udp_port>5070" +
                               "</ip_sip_udp_port></pbx-config>";
    struct {
        const char* what;
        const char* name;   // the --config file; the log's repeat of a line would hide a second one
        std::string text;
    } cases[] = {
        {"no element", "pbx.xml", hand_written},
        {"an empty element", "hand.xml", replaced(hand_written, "<pbx-config>", "<pbx-config><random/>")},
    };
    for (const auto& c : cases) {
        settings_file_name = str(c.name);
        const std::string line =
            std::string("Settings file ") + c.name + " held no per-installation secret: a new one was made and saved";
        put(c.name, c.text);
        settings_clear();
        log_clear();
        settings_load();
        std::string secret = value(setting_random);
        EXPECT_EQ(secret.size(), 24u) << c.what;
        EXPECT_TRUE(logged(line)) << c.what;
        std::string text = file(c.name);
        EXPECT_EQ(element_text(text, "random"), "<random>" + secret + "</random>") << c.what;
        EXPECT_EQ(element_text(text, "sys_name"), "<sys_name>Hand Written</sys_name>") << c.what;
        EXPECT_EQ(element_text(text, "ip_sip_udp_port"), "<ip_sip_udp_port>5070</ip_sip_udp_port>") << c.what;

        // A later write is saved; the next start reads the same secret and says nothing.
        ctrl_write_registry(setting_sys_name, str("Changed"), true);
        settings_clear();
        log_clear();
        settings_load();
        EXPECT_EQ(value(setting_random), secret) << c.what;
        EXPECT_EQ(value(setting_sys_name), "Changed") << c.what;
        EXPECT_FALSE(logged(line)) << c.what;
    }
    settings_file_name = str("pbx.xml");

    // An enciphered value of a file without secret is the empty secret's.
    settings_clear();
    ASSERT_TRUE(value(setting_random).empty());
    put("pbx.xml", declaration + "<pbx-config><pw_pass encrypted=\"true\">" +
                       s(base64_encode(cell_encrypt(str("9f86d081884c7d659a2feaa0c55ad015")), 65536)) +
                       "</pw_pass></pbx-config>");
    settings_load();
    EXPECT_EQ(value(setting_pw_pass), "9f86d081884c7d659a2feaa0c55ad015");
    EXPECT_FALSE(pw_pass_empty_at_load);
    std::string secret = value(setting_random);
    settings_clear();
    settings_load();
    EXPECT_EQ(value(setting_random), secret);
    EXPECT_EQ(value(setting_pw_pass), "9f86d081884c7d659a2feaa0c55ad015") << "written again under the new secret";
}

// A root directory started once and left without tenants keeps the tenants'
// table's next id, and rows whose encrypted cells are empty hold nothing a new
// secret would hide: the file without secret gets one and is saved.
TEST_F(settings_file, a_file_without_secret_beside_no_encrypted_cell_gets_one) {
    // Another name than the other tests', whose line the log would not repeat.
    settings_file_name = str("once.xml");
    put("once.xml", declaration + "<pbx-config><sys_name>Started once</sys_name></pbx-config>");
    put("domains/index.txt", "1");
    put("extensions/index.txt", "3");
    put("extensions/2.xml", row_text(true, {{"alias", "40", false}, {"mb_pin", "", true}, {"password", "", true}}));
    put("users/2.xml", row_text(false, {{"alias", "40", false}}));
    log_clear();
    settings_load();
    settings_file_name = str("pbx.xml");
    std::string secret = value(setting_random);
    EXPECT_EQ(secret.size(), 24u);
    EXPECT_TRUE(logged("Settings file once.xml held no per-installation secret: a new one was made and saved"));
    EXPECT_EQ(element_text(file("once.xml"), "random"), "<random>" + secret + "</random>");
    EXPECT_EQ(value(setting_sys_name), "Started once");
}

// A failover standby saves nothing: its file without secret stays as it is,
// and the start goes on until it takes over.
TEST_F(settings_file, a_standby_makes_no_secret_for_its_file) {
    std::string text = declaration + "<pbx-config><sys_name>Standby</sys_name></pbx-config>";
    put("pbx.xml", text);
    standby_flag() = true;
    settings_load();
    standby_flag() = false;
    EXPECT_EQ(value(setting_random), "");
    EXPECT_EQ(value(setting_sys_name), "Standby");
    EXPECT_EQ(file("pbx.xml"), text);
}

// A save that does not happen says why; the caller is told by the result.
TEST_F(settings_file, a_save_that_fails_is_logged) {
    settings_load();
    log_clear();
    settings_file_name = str("taken");
    ASSERT_EQ(mkdir("taken", 0700), 0);   // a directory in the file's place
    EXPECT_FALSE(settings_save());
    EXPECT_TRUE(logged("Settings: Could not save taken"));
    settings_file_name = str("pbx.xml");
    ctrl_write_setting(setting_random, str());
    log_clear();
    EXPECT_FALSE(settings_save());
    EXPECT_TRUE(logged("Settings: pbx.xml is not saved: there is no per-installation secret yet"));
}

using settings_file_death = settings_file;


TEST_F(settings_file_death, lost_file_with_tenants_refuses_to_start) {
    put("domains/index.txt", "3");
    EXPECT_EXIT(settings_load(), ::testing::ExitedWithCode(1), "FATAL: Cannot read initialization file");
    EXPECT_FALSE(file_not_empty(str("pbx.xml")));
    EXPECT_FALSE(file_not_empty(str("quilmd-test.txt")));
}

// A settings file that is there but is no whole pbx-config document is no new
// installation: nothing is drawn, read in part or written; the line names the
// file, the place and the fault.
TEST_F(settings_file_death, a_damaged_file_stops_the_start_and_stays_as_it_is) {
    settings_load();
    ctrl_write_registry(setting_pw_pass, str("0123456789abcdef0123456789abcdef"), false);
    ctrl_write_registry(setting_ip_sip_udp_port, str("5070"), false);
    ASSERT_TRUE(settings_save());
    std::string whole = file("pbx.xml");
    ASSERT_GT(whole.size(), 2000u);
    const std::string head = "FATAL: Settings file pbx\\.xml is damaged at line ";
    const std::string tail = "\\. It is left as it is: correct it, or put a copy back, and start again";
    struct {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"cut to 2000 bytes", whole.substr(0, 2000),
         head + "2, column [0-9]+: the file ends inside [^.]+ \\(it may be cut short\\)" + tail},
        {"closing tag without >",
         replaced(whole, "<ip_sip_udp_port>5070</ip_sip_udp_port>", "<ip_sip_udp_port>5070</ip_sip_udp_port"),
         head + "2, column [0-9]+: the closing tag </ip_sip_udp_port is not ended by \">\"" + tail},
        {"empty", "", head + "1, column 1: the file holds no element \\(it may be cut short\\)" + tail},
        {"other root", "<PBX-CONFIG><log_length>50</log_length></PBX-CONFIG>",
         head + "1, column 1: the element is <PBX-CONFIG>, not <pbx-config>" + tail},
        {"not XML", "not xml at all", head + "1, column 1: text before the first element" + tail},
    };
    for (const auto& c : cases) {
        put("pbx.xml", c.text);
        settings_clear();
        EXPECT_EXIT(settings_load(), ::testing::ExitedWithCode(1), c.message) << c.what;
        EXPECT_EQ(file("pbx.xml"), c.text) << c.what;
        EXPECT_FALSE(file_not_empty(str("quilmd-test.txt"))) << c.what;
    }
    // The whole file again: the same secret and password as before.
    put("pbx.xml", whole);
    settings_clear();
    settings_load();
    EXPECT_EQ(value(setting_pw_pass), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(value(setting_ip_sip_udp_port), "5070");
}

// Cells encrypted under the key of the secret the file lacks: a new one would
// make them unreadable, so the start stops, naming the first row file found,
// and the file stays as it is. Any tenant row counts; elsewhere a non-empty
// encrypted cell, in either file form.
TEST_F(settings_file_death, a_file_without_secret_beside_encrypted_cells_stops_the_start) {
    const std::string head = "FATAL: Settings file pbx\\.xml holds no per-installation secret \\(the element random\\), ";
    const std::string tail = "\\. It is left as it is: put the element back from a copy of the file, and start again";
    struct {
        const char* what;
        const char* path;
        std::string row;
        std::string message;
    } cases[] = {
        {"a tenant", "domains/1.xml", row_text(false, {{"name", "a.test", false}}),
         head + "and tenants exist \\(domains/1\\.xml\\), whose encrypted cells a new secret would make unreadable" +
             tail},
        {"an administrator's password", "admins/1.xml",
         row_text(false, {{"name", "root", false}, {"password", "hidden", true}}),
         head + "and encrypted cells exist \\(password in admins/1\\.xml\\), which a new secret would make unreadable" +
             tail},
        {"an extension's PIN, binary", "extensions/4.xml",
         row_text(true, {{"mb_pin", "1234", true}, {"password", "", true}}),
         head + "and encrypted cells exist \\(mb_pin in extensions/4\\.xml\\), which a new secret would make unreadable" +
             tail},
    };
    std::string text = declaration + "<pbx-config><sys_name>Tenants</sys_name></pbx-config>";
    for (const auto& c : cases) {
        put("pbx.xml", text);
        put("domains/index.txt", "2");
        put(c.path, c.row);
        settings_clear();
        EXPECT_EXIT(settings_load(), ::testing::ExitedWithCode(1), c.message) << c.what;
        EXPECT_EQ(file("pbx.xml"), text) << c.what;
        remove_file(t(c.path), true);
    }
}

// The secret made for such a file that cannot be saved would be lost with the
// process, and with it every cell encrypted under it meanwhile.
TEST_F(settings_file_death, a_secret_that_cannot_be_saved_stops_the_start) {
    std::string text = declaration + "<pbx-config><sys_name>Full disk</sys_name></pbx-config>";
    put("pbx.xml", text);
    // A file-size limit below the whole file's size makes its write fail.
    EXPECT_EXIT(
        {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit small;
            getrlimit(RLIMIT_FSIZE, &small);
            small.rlim_cur = 4000;
            setrlimit(RLIMIT_FSIZE, &small);
            settings_load();
        },
        ::testing::ExitedWithCode(1),
        "FATAL: Settings file pbx\\.xml holds no per-installation secret, and the one made for it could not be "
        "saved\\. It is left as it is: make the file writable, and start again");
    EXPECT_EQ(file("pbx.xml"), text);
}

TEST_F(settings_file_death, unwritable_file_system_refuses_to_start) {
    // A directory in the probe file's place: it can be neither written nor read.
    ASSERT_EQ(mkdir("quilmd-test.txt", 0700), 0);
    EXPECT_EXIT(settings_load(), ::testing::ExitedWithCode(1), "FATAL: File system access failed");
    EXPECT_FALSE(file_not_empty(str("pbx.xml")));
}

}  // namespace settings_file_test
