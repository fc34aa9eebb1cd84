// The key renderers of the phone families: exact output per family for the
// edge cases of each, values that cannot break the file (XML well-formed
// under xmllint, no line added to line-based files), and the placeholders
// reaching their renderers through the template expansion.
#include "provisioning/buttons/renderers/key_renderers.h"
#include "config/account_hooks.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/hoots.h"
#include "config/columns/ipeis.h"
#include "config/columns/macs.h"
#include "config/columns/orbits.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "provisioning/buttons/button_layouts.h"
#include "provisioning/buttons/renderers/xml_fragments.h"
#include "provisioning/template_expansion.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/shell.h"
#include <gtest/gtest.h>
#include <fstream>
#include <string>

namespace key_renderers_test {

namespace {

const char mac[] = "000413AABBCC";

class key_renderers_test : public loaded_dir_test {
protected:
    int tenant = 0, ext40 = 0, ext100 = 0, paging = 0, orbit = 0, phone = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        mac_button_profiles().clear();
        ipei_button_profiles().clear();
        button_template_map().clear();
        model_defaults().clear();
        model_button_cache().clear();
        tenant = account_rows::add_tenant("t1");
        const char* codes[][2] = {{"code_pickup", "*87"}, {"code_intercom", "*90"}, {"code_govm", "*97"},
                                  {"code_agent_toggle", "*64"}, {"code_ob", "*65"}, {"code_c3", "*33"},
                                  {"code_dndt", "*78"}, {"code_cfat", "*72"}};
        for (auto& c : codes) domains::rows.set(tenant, column_named(domains::rows, str(c[0])), str(c[1]), false, false);
        ext40 = account_rows::add_extension(tenant, "40", "pw");
        ext100 = account_rows::add_extension(tenant, "100", "pw");
        users::rows.set(ext100, users::shortname, str("Ann"), false, false);
        account_rows::add_account(tenant, "acds", acds::rows.new_row(false), {"300"});
        paging = add_paging("400", "true", "239.1.1.1:5000", "multicast");
        int orbit_row = orbits::rows.new_row(false);
        orbit = account_rows::add_account(tenant, "orbits", orbit_row, {"700"});
        users::rows.set(orbit, users::shortname, str("P1"), false, false);
        phone = macs::rows.new_row(false);
        macs::rows.set(phone, macs::adr, str(mac), false, false);
        macs::rows.set(phone, macs::domain, str(tenant), false, false);
    }
    int add_paging(const char* name, const char* p2p, const char* ip, const char* mode) {
        int row = hoots::rows.new_row(false);
        hoots::rows.set(row, hoots::p2p, str(p2p), false, false);
        hoots::rows.set(row, hoots::ip, str(ip), false, false);
        hoots::rows.set(row, hoots::mode, str(mode), false, false);
        hoots::rows.set(row, hoots::display, str("Paging"), false, false);
        return account_rows::add_account(tenant, "hoots", row, {name});
    }
    std::string render(const char* placeholder, const std::string& keys, const char* model = "",
                       const char* argument = "") {
        mac_buttons_profile_load(phone, str(("{\"buttons\":[" + keys + "]}").c_str()));
        key_render_input in;
        in.account = ext40;
        in.mac = str(mac);
        in.model = str(model);
        in.argument = str(argument);
        in.accounts = {ext40};
        in.base_url = str("http://pbx.t1:8080");
        key_renderer r = key_placeholder_renderer(str(placeholder));
        EXPECT_NE(r, nullptr) << placeholder;
        return r ? test_log::text(r(in)) : std::string();
    }
};

// One key as JSON: number, type, parameter, label, identity, pickup.
std::string k(const char* number, const char* type, const char* parameter = "", const char* label = "",
              const char* identity = "", const char* pickup = "") {
    auto q = [](const char* s) {
        std::string out = "\"";
        for (const char* p = s; *p; p++) {
            if (*p == '"' || *p == '\\') out += '\\';
            if (*p == '\n') {
                out += "\\n";
                continue;
            }
            out += *p;
        }
        return out + "\"";
    };
    return "{\"number\":" + q(number) + ",\"type\":" + q(type) + ",\"parameter\":" + q(parameter) +
           ",\"label\":" + q(label) + ",\"identity\":" + q(identity) + ",\"pickup\":" + q(pickup) + "}";
}

std::string operator,(const std::string& a, const std::string& b) { return a + "," + b; }

// The key with its mode.
std::string km(const char* mode, const std::string& key) {
    return key.substr(0, key.size() - 1) + ",\"mode\":\"" + mode + "\"}";
}

struct render_case {
    const char* placeholder;
    std::string keys;
    const char* model;
    std::string out;
};

}  // namespace

TEST_F(key_renderers_test, plain_lists_and_numeric_types) {
    render_case cases[] = {
        {"shandong-buttons", (k("1", "speed", "100"), k("2", "speed", "200")), "", "pb_num1=100\n\npb_num2=200\n"},
        {"shandong-buttons", "", "", ""},
        {"vtech-buttons2", (k("1", "speed", "100"), k("2", "dnd", "200")), "",
         "autodial_settings.cfg.autodial_1=100\nautodial_settings.cfg.autodial_2=200"},
        {"vtech-buttons3", k("1", "extension", "100"), "", "pfk.1.label = Ann\npfk.1.quick_dial = 100"},
        {"behnke-buttons", (k("3", "extension", "100"), k("4", "none", "5"), k("5", "local", "9", "L")), "",
         "name_3=\nnumber_3=100\nnumber_3_3=100\nschedule_number_3=100\nname_5=L\nnumber_5=9\nnumber_5_5=9\n"
         "schedule_number_5=9"},
        {"aei-buttons", (k("1", "speed", "100", "Bob", "0"), k("2", "speed", "200"), k("3", "dnd")), "",
         "[1]\nSWITCH=1\nNAME=Bob\nNUMBER=100\nINSTANCE=-1\n\n[2]\nSWITCH=1\nNAME=\nNUMBER=200\nINSTANCE=0\n\n[3]\n"
         "SWITCH=0\n"},
        {"aei-buttons", "", "", ""},
        {"yealink-buttons", (k("linekey.1", "dnd"), k("linekey.2", "hold", "", "H"), k("linekey.3", "local")), "",
         "linekey.1.line = 1\nlinekey.1.value = %NULL%\nlinekey.1.pickup_value = %NULL%\nlinekey.1.type = 5\n"
         "linekey.1.xml_phonebook = %NULL%\nlinekey.1.label = %NULL%\n\n"
         "linekey.2.line = null\nlinekey.2.value = %NULL%\nlinekey.2.pickup_value = %NULL%\nlinekey.2.type = null\n"
         "linekey.2.xml_phonebook = %NULL%\nlinekey.2.label = H\n"},
        {"yealink-buttons", (k("k1", "yealink", "value=123;type=16;pickup=*8", "R"), k("k2", "yealink", "x=1", "S")),
         "", "k1.line = 1\nk1.value = 123\nk1.pickup_value = *8\nk1.type = 16\nk1.xml_phonebook = %NULL%\nk1.label = R\n\n"
         "k2.line = null\nk2.value = x=1\nk2.pickup_value = %NULL%\nk2.type = null\nk2.xml_phonebook = %NULL%\n"
         "k2.label = S\n"},
        {"yealink-buttons", (k("e", "extension", "100", "", "1", "*8"), k("p", "page", "400", "", "")), "T38G",
         "e.line = 0\ne.value = 100\ne.pickup_value = *8\ne.type = 16\ne.xml_phonebook = %NULL%\ne.label = Ann\n\n"
         "p.line = 0\np.value = 239.1.1.1:5000\np.pickup_value = %NULL%\np.type = 24\np.xml_phonebook = %NULL%\n"
         "p.label = 400 Paging\n"},
        {"yealink-buttons", (k("g", "group", "100", "G", "2"), k("i", "intercom", "100", "I")), "",
         "g.line = 2\ng.value = *87\ng.pickup_value = %NULL%\ng.type = 16\ng.xml_phonebook = %NULL%\ng.label = G\n\n"
         "i.line = 1\ni.value = *90100\ni.pickup_value = %NULL%\ni.type = 16\ni.xml_phonebook = %NULL%\ni.label = I\n"},
        {"ale-buttons", (k("5 2", "speed", "123", "S"), k("5", "hold", "", "H", "3")), "",
         "<setting id=\"Aom2ProgramKey5Value\" value=\"123\" override=\"true\"/>\n"
         "<setting id=\"Aom2ProgramKey5Label\" value=\"S\" override=\"true\"/>\n"
         "<setting id=\"Aom2ProgramKey5Type\" value=\"1\" override=\"true\"/>\n"
         "<setting id=\"Aom2ProgramKey5Account\" value=\"1\" override=\"true\"/>\n\n"
         "<setting id=\"ProgramKey5Value\" value=\"\" override=\"true\"/>\n"
         "<setting id=\"ProgramKey5Label\" value=\"H\" override=\"true\"/>\n"
         "<setting id=\"ProgramKey5Type\" value=\"0\" override=\"true\"/>\n"
         "<setting id=\"ProgramKey5Account\" value=\"3\" override=\"true\"/>\n"},
        {"htek-buttons", (k("lk1,10,11,12,13,14,15", "extension", "100", "", "1"), k("lk2,20", "local", "9", "L", "3")),
         "",
         "<P10 para=\"lk1.Type\">3</P10>\n<P11 para=\"lk1.Mode\">0</P11>\n<P12 para=\"lk1.Value\">100</P12>\n"
         "<P13 para=\"lk1.Label\">Ann</P13>\n<P14 para=\"lk1.Account\">0</P14>\n<P15 para=\"lk1.PickupCode\" />\n\n"
         "<P20 para=\"lk2.KeyType\">0</P20>\n<P21 para=\"lk2.Value\">9</P21>\n<P22 para=\"lk2.Label\">L</P22>\n"
         "<P23 para=\"lk2.Account\">2</P23>\n<P24 para=\"lk2.PickupCode\" />\n"},
    };
    for (const render_case& c : cases) EXPECT_EQ(render(c.placeholder, c.keys, c.model), c.out) << c.placeholder << " " << c.keys;
}

TEST_F(key_renderers_test, function_words_xml_and_treq) {
    int zone_a = add_paging("410", "true", "239.1.1.2:5000", "multicast");
    add_paging("415", "false", "", "other");
    int zone_c = add_paging("420", "true", "239.1.1.3:5000", "multicast");
    (void)zone_a;
    (void)zone_c;
    render_case cases[] = {
        {"avaya-buttons",
         (k("1", "extension", "100", "A\"B;C"), k("2", "avaya", "type=feature;name=x", "R"), k("3", "page", "400", "P"),
          k("4", "page", "100", "Q"), k("5", "hold"), k("6", "page", "999"), k("7", "dnd", "", "D")),
         "",
         "SET PHONEKEY \"key=1;type=feature;name=blf;attr1=100;label=ABC;forced\"\n"
         "SET PHONEKEY \"key=2;type=feature;name=x;label=R;forced\"\n"
         "SET PHONEKEY \"key=3;type=feature;name=sendmpage;attr1=239.1.1.1;attr2=5000;label=P;forced\"\n"
         "SET PHONEKEY \"key=4;type=feature;name=blf;attr1=100;label=Q;forced\"\n"
         "SET PHONEKEY \"key=7;type=feature;name=blf;attr1=*78;label=D;forced\""},
        {"aastra-buttons", (k("softkey1", "hold", "", "H"), k("softkey2", "mitel", "type=xml;label=Apps", "", "2")), "",
         "softkey1 type: \nsoftkey1 label: H\nsoftkey1 value: \nsoftkey1 line: 1\n\n"
         "softkey2 type: xml\nsoftkey2 label: Apps\nsoftkey2 value: type=xml;label=Apps\nsoftkey2 line: 2\n"},
        {"vtech-buttons",
         (k("1", "local"), k("2", "prefix", "9", "", "1"), k("3", "vtech", "zz=1;feature=x;aa=2=3"), k("4", "page", "420")),
         "",
         "pfk.1.account = 1\npfk.1.feature = unassigned\n\npfk.2.account = 2\npfk.2.feature = prefix dial\n"
         "pfk.2.prefix = 9%N\n\npfk.3.account = 1\npfk.3.feature = x\npfk.3.aa = 2\npfk.3.zz = 1\n\n"
         "pfk.4.account = 1\npfk.4.feature = multicast page\npfk.4.multicast_zone = 3\n"},
        {"vtech-buttons", (k("1", "extension", "100"), k("2", "group")), "",
         "pfk.1.account = 1\npfk.1.feature = busy lamp field\npfk.1.blf = 100@t1\n\n"
         "pfk.2.account = 1\npfk.2.feature = busy lamp field\npfk.2.blf = *87@t1\n"},
        {"auerswald-buttons",
         (k("keys 1", "extension", "100", "A&B"), k("keys 2", "page", "400"), k("module 1", "local"),
          k("keys 3", "auerswald", "<key a=\"1\"/>"), k("1", "speed", "5")),
         "",
         "<keys>\n<key info=\"\" icon=\"@drawable/invite\" keyNumber=\"1\" label=\"A&amp;B\">\n"
         "  <templateName>@string/speed_dial_title</templateName>\n  <keyConfiguration>\n    <function>\n"
         "      <invocations>\n        <invocation>\n          <invite>\n            <uri>100</uri>\n"
         "            <line>\n              <id>1</id>\n            </line>\n          </invite>\n"
         "        </invocation>\n      </invocations>\n      <reactions>\n        <reaction>\n"
         "          <presence>\n            <subscribe type=\"dialog\">\n              <uri>100</uri>\n"
         "              <line>\n                <id>1</id>\n              </line>\n            </subscribe>\n"
         "          </presence>\n        </reaction>\n      </reactions>\n    </function>\n"
         "  </keyConfiguration>\n</key>\n\n<key a=\"1\"/></keys>\n<module />"},
        {"unify-buttons",
         (k("1", "dnd"), k("2", "none"), k("3", "unify", "function-key-def=1;select-dial=123;=x;y"), k("4", "local")), "",
         "\n<Item name=\"function-key-def\" index=\"2\">0</Item>\n\n"
         "<Item name=\"function-key-def\" index=\"3\">1</Item>\n<Item name=\"select-dial\" index=\"3\">123</Item>\n"},
        {"treq-buttons",
         (k("1", "extension", "999"), k("2", "extension", "100", "Ann"), k("3", "group", "100", "G", "2"),
          k("4", "redirect", "100", "R"), k("5", "redirect", "", "R"), k("6", "park", "700", "Park")),
         "",
         "\n<fkey idx=\"2\" context=\"active\" label=\"Ann\" default_text=\"Ann\" perm=\"RW\">blf &lt;sip:100@t1;user=phone&gt;|*87</fkey>\n"
         "<fkey idx=\"3\" context=\"2\" label=\"G\" default_text=\"G\" perm=\"RW\">blf &lt;sip:%2a87@t1;user=phone&gt;</fkey>\n"
         "<fkey idx=\"4\" context=\"active\" label=\"R\" perm=\"RW\">keyevent F_REDIRECT:100</fkey>\n"
         "<fkey idx=\"5\" context=\"active\" label=\"R\" perm=\"RW\">keyevent F_REDIRECT</fkey>\n"
         "<fkey idx=\"6\" context=\"active\" label=\"Park\" default_text=\"P1\" perm=\"RW\">orbit &lt;sip:700@t1;user=phone&gt;</fkey>"},
        {"treq-vz-buttons", (k("1", "dnd", "5", "D"), k("2", "speed", "123", "S")), "",
         "<idx id=\"1\"><quick_dial></quick_dial><label>D</label></idx>\n"
         "<idx id=\"2\"><quick_dial>123</quick_dial><label>S</label></idx>"},
    };
    for (const render_case& c : cases) EXPECT_EQ(render(c.placeholder, c.keys, c.model), c.out) << c.placeholder << " " << c.keys;
    settings_store_value(setting_treqlabel, str("false"));
    EXPECT_EQ(render("treq-buttons", k("2", "extension", "100", "Ann")),
              "<fkey idx=\"2\" context=\"active\" label=\"Ann\" perm=\"RW\">blf &lt;sip:100@t1;user=phone&gt;|*87</fkey>");
}

TEST_F(key_renderers_test, handset_keys_on_a_multi_cell_base) {
    int handset = ipeis::rows.new_row(false);
    ipeis::rows.set(handset, ipeis::mac, str(mac), false, false);
    ipeis::rows.set(handset, ipeis::user, str(ext40), false, false);
    ipei_buttons_profile_load(handset, str(("{\"buttons\":[" +
                                            (k("1", "private", "", "Me"), k("2", "extension", "100"),
                                             k("3", "speed", "12<3"), k("4", "prefix"), k("5", "treq", "f&x", "L")) +
                                            "]}").c_str()));
    EXPECT_EQ(test_log::text(treq_w9_buttons(ext40, str(mac), 2)),
              "<idx id=\"1\"><feature>keyline</feature><account>2</account><value>Me</value></idx>\n"
              "<idx id=\"3\"><feature>speed dial</feature><account>2</account><value>12&lt;3</value></idx>\n"
              "<idx id=\"4\"><feature>unassigned</feature></idx>\n"
              "<idx id=\"5\"><feature>f&amp;x</feature><account>2</account><value>L</value></idx>");
    EXPECT_EQ(test_log::text(treq_w9_buttons(ext100, str(mac), 1)), "");
    ipei_buttons_profile_load(handset, str(("{\"buttons\":[" + k("2", "extension", "100") + "]}").c_str()));
    EXPECT_EQ(test_log::text(treq_w9_buttons(ext40, str(mac), 1)), "");
}

// Every key type with labels holding "&", "<" and a double quote, and numbers
// holding a double quote: XML families stay well-formed, line families gain
// no line.
TEST_F(key_renderers_test, outside_text_cannot_break_the_file) {
    const char* types[] = {"private", "attendant", "hunt", "queue", "extension", "conference", "flag", "park",
                           "ivrnode", "coline", "prefix", "page", "speed", "intercom", "ldap", "dnd", "login",
                           "outbound", "redirect", "group", "cell", "url", "transfer", "hold", "mute", "redial",
                           "record", "dtmf", "minibrowser", "vm", "none", "local", "auerswald", "yealink", "mitel",
                           "vtech", "unify", "treq", "avaya"};
    std::string keys, line_keys;
    int n = 0;
    for (const char* t : types) {
        std::string num = std::to_string(++n);
        const char* parameter = std::string(t) == "page" ? "400" : "1\"0&<0>";
        std::string key = k(("keys " + num + "\"").c_str(), t, parameter, "A&B <x> \"q\"", "1\"", "*8<");
        keys += (keys.empty() ? "" : ",") + key;
        std::string line_key = k(num.c_str(), t, "100\nauto_provision.server.url = x", "L\r\nauto_provision.server.url = y",
                                 "1", "p\n=q");
        line_keys += (line_keys.empty() ? "" : ",") + line_key;
    }
    keys += "," + k("bad<name 1", "extension", "100") + "," + k("keys 99", "auerswald", "<key>unclosed");
    for (const char* p : {"ale-buttons", "htek-buttons", "auerswald-buttons", "unify-buttons", "treq-buttons",
                          "treq-vz-buttons"}) {
        std::string out = render(p, keys);
        ASSERT_FALSE(out.empty()) << p;
        std::string file = dir + "/out.xml";
        std::ofstream(file) << "<root>\n" << out << "\n</root>\n";
        std::string lint;
        EXPECT_EQ(test_shell::run("xmllint --noout " + file, lint), 0) << p << " (xmllint: Debian libxml2-utils)\n" << lint << out;
    }
    EXPECT_TRUE(test_log::logged("Key bad<name 1 left out: its section is no XML name"));
    EXPECT_TRUE(test_log::logged("Key keys 99 left out: its key element is not one XML element"));
    // Settings per key (0: not counted): every type but local writes them.
    struct line_family {
        const char* placeholder;
        int lines_per_key;
    } families[] = {{"shandong-buttons", 1}, {"vtech-buttons", 0},  {"vtech-buttons2", 1},
                    {"vtech-buttons3", 2},   {"behnke-buttons", 0}, {"aei-buttons", 0},
                    {"yealink-buttons", 6},  {"aastra-buttons", 4}, {"avaya-buttons", 0}};
    int written = int(sizeof(types) / sizeof(types[0])) - 1;
    for (const line_family& f : families) {
        std::string out = render(f.placeholder, line_keys);
        ASSERT_FALSE(out.empty()) << f.placeholder;
        EXPECT_EQ(out.find("\nauto_provision"), std::string::npos) << f.placeholder << "\n" << out;
        EXPECT_EQ(out.find('\r'), std::string::npos) << f.placeholder;
        int lines = 0;
        for (size_t at = 0; at < out.size();) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            if (end > at) lines++;
            at = end + 1;
        }
        int keys = std::string(f.placeholder).find("shandong") != std::string::npos ||
                           std::string(f.placeholder).find("vtech-buttons") != std::string::npos
                       ? written + 1
                       : written;
        if (f.lines_per_key) {
            EXPECT_EQ(lines, f.lines_per_key * keys) << f.placeholder << "\n" << out;
        }
    }
}

TEST_F(key_renderers_test, xml_fragment_checks) {
    struct row {
        const char* text;
        bool element;
    } rows[] = {
        {"<key a=\"1\"/>", true},      {" <a><b>x &amp; y</b></a>\n", true}, {"<a>", false},
        {"<a></b>", false},            {"<a/><b/>", false},                   {"text", false},
        {"<a>x & y</a>", false},       {"<a b=\"<\"/>", false},              {"<a b=1/>", false},
        {"<a>&#x41;&#65;</a>", true},  {"<a><!-- c --></a>", false},          {"<1a/>", false},
        {"<a b=\"1\" b=\"2\"/>", false}, {"<a b=\"1\" c='2'>\x01</a>", false},  {"<a b=\"1\"c=\"2\"/>", false},
    };
    for (const row& r : rows) EXPECT_EQ(is_one_xml_element(str(r.text)), r.element) << r.text;
    EXPECT_TRUE(is_xml_name(str("keys")));
    EXPECT_FALSE(is_xml_name(str("1keys")));
    EXPECT_FALSE(is_xml_name(str("a<b")));
    EXPECT_FALSE(is_xml_name(str("")));
}

TEST_F(key_renderers_test, placeholders_reach_their_renderers) {
    int line = 0;
    const char* const* names = key_placeholder_names(line);
    EXPECT_EQ(line, 29);
    for (int i = 0; i < line; i++) EXPECT_TRUE(template_placeholder_known(str(names[i]))) << names[i];
    mac_buttons_profile_load(phone, str(("{\"buttons\":[" + k("1", "speed", "100") + "]}").c_str()));
    request_parameters p;
    p[str("mac")] = str(mac);
    secret_positions secrets;
    int handset = ipeis::rows.new_row(false);
    ipeis::rows.set(handset, ipeis::mac, str(mac), false, false);
    ipeis::rows.set(handset, ipeis::user, str(ext40), false, false);
    ipei_buttons_profile_load(handset, str(("{\"buttons\":[" + k("7", "dnd") + "]}").c_str()));
    str out = expand_provisioning_template(
        tenant, str("[{shandong-buttons}]{treq-w9-buttons}|{loop-start}{treq-w9-buttons}{loop-end}"), str("f.cfg"),
        str("cfg"), {ext100, ext40}, p, 0, secrets);
    EXPECT_EQ(test_log::text(out), "[pb_num1=100\n]|<idx id=\"7\"><feature>dnd</feature><account>2</account></idx>");
    out = expand_provisioning_template(tenant, str("[{shandong-buttons}]{treq-w9-buttons}"), str("f.cfg"), str("cfg"),
                                       {ext40}, p, 0, secrets);
    EXPECT_EQ(test_log::text(out), "[pb_num1=100\n]<idx id=\"7\"><feature>dnd</feature><account>1</account></idx>");
    // Both words of the quick-dial section give the one renderer's text.
    str vz = expand_provisioning_template(tenant, str("{treq-vz-buttons}"), str("f.cfg"), str("cfg"), {ext100}, p, 0, secrets);
    EXPECT_EQ(expand_provisioning_template(tenant, str("{treq-hd-buttons}"), str("f.cfg"), str("cfg"), {ext100}, p, 0, secrets),
              vz);
    EXPECT_NE(test_log::text(vz), "");
}

struct family_case {
    const char* placeholder;
    const char* argument;
    std::string keys;
    std::string out;
};

TEST_F(key_renderers_test, spa_maxwell_and_fanvil) {
    macs::rows.set(phone, macs::pass, str("dp1"), false, false);
    auto fv2 = [](const char* kind, const char* index, int type, const char* value, const char* title,
                  const char* icon = "Green") {
        return std::string("<") + kind + " index=\"" + index + "\">\n <Type>" + std::to_string(type) + "</Type>\n <Value>" +
               value + "</Value>\n <Title>" + title + "</Title>\n <ICON>" + icon + "</ICON>\n</" + kind + ">\n";
    };
    auto fv1 = [](const char* prefix, int type, const char* value, const char* title) {
        return std::string(prefix) + " Type         :" + std::to_string(type) + "\n" + prefix + " Value        :" + value +
               "\n" + prefix + " Title        :" + title;
    };
    auto mx = [](const char* key, const char* name, const char* value) {
        return std::string("<param name=\"PhoneUI.Keys.FunctionKeys.") + key + "." + name + "\" value=\"" + value + "\"/>";
    };
    family_case cases[] = {
        {"spa-buttons", "",
         (k("3", "extension", "42"), k("1", "private", "", "Me"), k("6", "local"), k("x", "extension", "100"),
          k("7-a", "speed", "1"), k("4", "group", "100", "G"), k("8", "cisco", "fnc=sd;ext=1&2;x;=y")),
         "<Extension_3_ ua=\"na\">Disabled</Extension_3_>\n"
         "<Share_Call_Appearance_3_ ua=\"na\">private</Share_Call_Appearance_3_>\n"
         "<Short_Name_3_ ua=\"na\">42</Short_Name_3_>\n<Line_Label_3_ ua=\"na\"></Line_Label_3_>\n"
         "<Extended_Function_3_ ua=\"na\">fnc=blf+cp+sd;sub=42@$PROXY;ext=42@$PROXY</Extended_Function_3_>\n"
         "<Extension_1_ ua=\"na\">1</Extension_1_>\n"
         "<Share_Call_Appearance_1_ ua=\"na\">private</Share_Call_Appearance_1_>\n"
         "<Short_Name_1_ ua=\"na\">Me</Short_Name_1_>\n<Line_Label_1_ ua=\"na\">40</Line_Label_1_>\n"
         "<Extended_Function_1_ ua=\"na\"></Extended_Function_1_>\n"
         "<Extension_4_ ua=\"na\">Disabled</Extension_4_>\n"
         "<Share_Call_Appearance_4_ ua=\"na\">private</Share_Call_Appearance_4_>\n"
         "<Short_Name_4_ ua=\"na\">G</Short_Name_4_>\n<Line_Label_4_ ua=\"na\"></Line_Label_4_>\n"
         "<Extended_Function_4_ ua=\"na\">fnc=blf+cp+sd;sub=*87@$PROXY</Extended_Function_4_>\n"
         "<Extension_8_ ua=\"na\">Disabled</Extension_8_>\n"
         "<Share_Call_Appearance_8_ ua=\"na\">private</Share_Call_Appearance_8_>\n"
         "<Short_Name_8_ ua=\"na\"></Short_Name_8_>\n<Line_Label_8_ ua=\"na\"></Line_Label_8_>\n"
         "<Extended_Function_8_ ua=\"na\">fnc=sd;ext=1&amp;2</Extended_Function_8_>"},
        {"spa-buttons", "",
         (k("5-2-9", "cisco", "fnc=blf;sub=7@$PROXY;sca=shared;lbl=Front", "A&B <x>"), k("2", "speed", "555", "S", "2")),
         "<Unit_2_Extension_5_ ua=\"na\">Disabled</Unit_2_Extension_5_>"
         "<Unit_2_Share_Call_Appearance_5_ ua=\"na\">shared</Unit_2_Share_Call_Appearance_5_>"
         "<Unit_2_Short_Name_5_ ua=\"na\">A&amp;B &lt;x&gt;</Unit_2_Short_Name_5_>"
         "<Unit_2_Line_Label_5_ ua=\"na\">Front</Unit_2_Line_Label_5_>"
         "<Unit_2_Key_5_ ua=\"na\">fnc=blf;sub=7@$PROXY</Unit_2_Key_5_>\n"
         "<Extension_2_ ua=\"na\">Disabled</Extension_2_>\n"
         "<Share_Call_Appearance_2_ ua=\"na\">private</Share_Call_Appearance_2_>\n"
         "<Short_Name_2_ ua=\"na\">S</Short_Name_2_>\n<Line_Label_2_ ua=\"na\"></Line_Label_2_>\n"
         "<Extended_Function_2_ ua=\"na\">fnc=sd;ext=555@$PROXY</Extended_Function_2_>"},
        {"spa-buttons", "", (k("1", "local"), k("2", "local")), ""},
        {"maxwell-buttons", "",
         (k("3", "extension", "100", "Anna", "1"), k("4", "park", "700", "P&<", "5"), k("5", "page", "999"),
          k("6", "speed", "12", "S", "0"), k("7", "dnd"), k("8", "local"), k("9\"", "dtmf", "12", "D"),
          k("10", "group", "1", "G"), k("11", "intercom", "999"), k("12", "url", "http://x/?a&b", "U")),
         mx("3", "Type", "4") + "\n" + mx("3", "DisplayName", "Anna") + "\n" + mx("3", "Connection", "0") + "\n" +
             mx("3", "PhoneNumber", "100") + "\n" + mx("3", "CallPickupCode", "*87|") + "\n" + mx("4", "Type", "4") +
             "\n" + mx("4", "DisplayName", "P&amp;&lt;") + "\n" + mx("4", "Connection", "4") + "\n" +
             mx("4", "PhoneNumber", "700") + "\n" + mx("4", "CallPickupCode", "*87") + "\n" + mx("6", "Type", "3") +
             "\n" + mx("6", "DisplayName", "S") + "\n" + mx("6", "Connection", "0") + "\n" +
             mx("6", "PhoneNumber", "12") + "\n" + mx("9&quot;", "Type", "7") + "\n" + mx("9&quot;", "DisplayName", "D") +
             "\n" + mx("9&quot;", "Connection", "0") + "\n" + mx("9&quot;", "DTMFCode", "12") + "\n" +
             mx("10", "Type", "4") + "\n" + mx("10", "DisplayName", "G") + "\n" + mx("10", "Connection", "0") + "\n" +
             mx("10", "PhoneNumber", "*87") + "\n" + mx("12", "Type", "8") + "\n" + mx("12", "DisplayName", "U") +
             "\n" + mx("12", "Connection", "0") + "\n" + mx("12", "URL", "http://x/?a&amp;b")},
        {"maxwell-buttons", "", "", ""},
        {"fanvil2-buttons", "0",
         (k("fkey 3 0", "extension", "100", "", "2"), k("fkey 4 1", "speed", "1"), k("fkey 5", "speed", "1"),
          k("fkey 6 0", "page", "400", "Pg"), k("fkey 7 0", "private", "", "L", "0"),
          k("fkey 8 0", "minibrowser", "u", "M"), k("fkey 9 0 x", "fanvil", "type=5;value=123;title=X;icon=Red;=5;type", "T"),
          k("fkey 10 0", "extension", "999", "N"), k("bad<x 11 0", "speed", "1"), k("fkey 12 0", "local"),
          k("fkey 13 0", "park", "700", "Sales: main")),
         fv2("fkey", "3", 1, "100@2/bc*87100", "Ann") + "\n" + fv2("fkey", "6", 14, "239.1.1.1:5000/PCMU", "Pg") + "\n" +
             fv2("fkey", "7", 2, "SIP1", "L") + "\n" +
             fv2("fkey", "8", 21, "http://000413AABBCC:dp1@pbx.t1:8080/app/fanvil", "M") + "\n" +
             fv2("fkey", "9", 5, "123", "X", "Red") + "\n" + fv2("fkey", "10", 0, "999", "N") + "\n" +
             fv2("fkey", "13", 1, "700@1/c", "Sales: main")},
        {"fanvil2-buttons", "", (k("fkey 1 ", "dtmf", "12", "D"), k("fkey 2 0", "dtmf", "1")),
         fv2("fkey", "1", 4, "12", "D")},
        {"fanvil1-buttons", "0",
         (k("fkey 3 0", "extension", "100", "Sales: main"), k("fkey 7 0", "private", "", "L", "0"),
          k("fkey 6 0", "page", "400", "Pg"), k("fkey 8 0", "login", "5", "Lg"), k("fkey 9 0", "ldap", "", "Ld", "3"),
          k("fkey 10 0", "speed", "1\n2", "A\r\nB"), k("fkey 11 0", "park", "700", "P")),
         fv1("fkey3", 1, "100@1/bc*87100", "Sales main") + "\n" + fv1("fkey7", 2, "", "L") + "\n" +
             fv1("fkey6", 14, "239.1.1.1:5000/0", "Pg") + "\n" + fv1("fkey8", 0, "", "Lg") + "\n" +
             fv1("fkey9", 3, "F_LDAP@3", "Ld") + "\n" + fv1("fkey10", 1, "12@1/f", "AB") + "\n" +
             fv1("fkey11", 1, "700@1/bc*87700", "P")},
    };
    for (const family_case& c : cases)
        EXPECT_EQ(render(c.placeholder, c.keys, "", c.argument), c.out) << c.placeholder << " " << c.keys;
    EXPECT_TRUE(test_log::logged("Key x left out: its position is not decimal digits"));
    EXPECT_TRUE(test_log::logged("Key 7-a left out: its position is not decimal digits"));
    EXPECT_TRUE(test_log::logged("Key bad<x 11 0 left out: its key kind is no XML name"));
}

TEST_F(key_renderers_test, grandstream_and_panasonic) {
    auto gp = [](const char* p1, const char* mode, const char* p2, const char* account, const char* p3, const char* label,
                 const char* p4, const char* value) {
        return std::string("<P") + p1 + ">" + mode + "</P" + p1 + ">\n<P" + p2 + ">" + account + "</P" + p2 + ">\n<P" + p3 +
               ">" + label + "</P" + p3 + ">\n<P" + p4 + ">" + value + "</P" + p4 + ">";
    };
    auto item = [](const char* n, const char* mode, const char* account, const char* description, const char* value,
                   const char* icon = nullptr) {
        return std::string("<item name=\"pks.") + n + "\">\n  <part name=\"keyMode\">" + mode +
               "</part>\n  <part name=\"account\">Account" + account + "</part>\n  <part name=\"description\">" +
               description + "</part>\n" + (icon ? std::string("  <part name=\"icon\">") + icon + "</part>\n" : "") +
               "  <part name=\"value\">" + value + "</part>\n</item>\n";
    };
    auto bare = [](const char* n, const char* mode) {
        return std::string("<item name=\"pks.") + n + "\">\n  <part name=\"keyMode\">" + mode + "</part>\n</item>\n";
    };
    auto ut = [](const char* i, const char* act, const char* arg, const char* label, const char* line) {
        return std::string("FLEX_BUTTON_FACILITY_ACT") + i + "=\"X_PANASONIC_IPTEL_" + act + "\"\r\nFLEX_BUTTON_FACILITY_ARG" +
               i + "=\"" + arg + "\"\r\nFLEX_BUTTON_LABEL" + i + "=\"" + label + "\"\r\nFLEX_BUTTON_LINE" + i + "=\"" +
               line + "\"\r\n";
    };
    auto flex = [](const char* prefix, const char* label_name, const char* line_name, const char* idx, int act,
                   const char* arg, const char* label, int line) {
        std::string a = std::string(" perm=\"RW\" access=\"AU\">");
        return std::string("<Button idx=\"") + idx + "\">\n  <" + prefix + "_BUTTON_FACILITY_ACT" + a + std::to_string(act) +
               "</" + prefix + "_BUTTON_FACILITY_ACT>\n  <" + prefix + "_BUTTON_FACILITY_ARG" + a + arg + "</" + prefix +
               "_BUTTON_FACILITY_ARG>\n  <" + label_name + a + label + "</" + label_name + ">\n  <" + line_name + a +
               std::to_string(line) + "</" + line_name + ">\n</Button>\n";
    };
    family_case cases[] = {
        {"grandstream-buttons", "",
         (km("1", k("1363", "extension", "100", "Anna", "1")), km("2", k("323 301 1363 1469", "extension", "100", "A", "3")),
          km("9", k("10", "extension", "100", "A")), km("4", k("20", "private", "", "L")), km("1", k("30", "private", "", "L")),
          km("5", k("40", "page", "400", "P")), km("2", k("50", "page", "400", "P")), km("6", k("60", "group", "1", "G")),
          km("1", k("70", "dnd", "", "D")), k("80", "grandstream", "type=7;account=5000=1;x", "R"),
          km("7", k("90", "local", "", "")), k("0", "speed", "1"), k("5 0", "speed", "1"), k("", "speed", "1"),
          km("2", k("100", "speed", "12", "A&B <x>"))),
         gp("1363", "11", "1364", "0", "1365", "Anna", "1366", "100") + "\n" +
             gp("323", "1", "301", "2", "1363", "A", "1469", "100") + "\n" + gp("10", "0", "11", "0", "12", "A", "13", "100") +
             "\n" + gp("20", "-1", "21", "0", "22", "L", "23", "") + "\n" + gp("30", "0", "31", "0", "32", "L", "33", "") +
             "\n" + gp("40", "1", "41", "0", "42", "P", "43", "239.1.1.1:5000") + "\n" +
             gp("50", "13", "51", "0", "52", "P", "53", "239.1.1.1:5000") + "\n" + gp("60", "1", "61", "0", "62", "G", "63", "*87") +
             "\n" + gp("70", "11", "71", "0", "72", "D", "73", "*78") + "\n" + gp("80", "7", "81", "0", "82", "R", "83", "5000") +
             "\n" + gp("90", "-1", "91", "0", "92", "", "93", "") + "\n" +
             gp("100", "0", "101", "0", "102", "A&amp;B &lt;x&gt;", "103", "12")},
        {"grandstream2-buttons", "",
         (k("1", "extension", "100", "Anna", "1"), k("2", "local"), k("3", "private"), k("4", "page", "400", "P"),
          k("5", "vm", "100", "V"), k("6", "record", "", "R", "-2"), k("7", "grandstream", "type=BLF<;account=a=b;label=Front"),
          k("8", "grandstream", "account=1", "L"), k("9\"", "ldap", "", "X"), k("10", "redirect", "5", "F")),
         item("1", "BLF", "2", "Anna", "100") + "\n" + bare("2", "None") + "\n" + bare("3", "Line") + "\n" +
             item("4", "MulticastPaging", "1", "P", "239.1.1.1:5000") + "\n" + item("5", "VoiceMail", "1", "V", "*97100") +
             "\n<item name=\"pks.6\">\n  <part name=\"keyMode\">Record</part>\n  <part name=\"account\">Account-2</part>\n"
             "  <part name=\"description\">R</part>\n</item>\n\n" +
             item("7", "BLF&lt;", "1", "Front", "a") + "\n" + item("8", "", "1", "L", "1") + "\n" + bare("9&quot;", "None") +
             "\n" + item("10", "BLF", "1", "F", "*725")},
        {"grandstream-hp-buttons", "",
         (k("1", "gs-hp-wakeup", "*77", "W"), k("2", "gs-hp-", "1", "E"), k("3", "private"), k("4", "dtmf", "12", "D"),
          k("5", "grandstream", "type=X;icon=Y;account=3;label=Z")),
         item("1", "SpeedDial", "1", "W", "*77", "WAKEUP") + "\n" + item("2", "SpeedDial", "1", "E", "1", "") + "\n" +
             bare("3", "None") + "\n" + item("4", "DialDTMF", "1", "D", "12") + "\n" + item("5", "X", "1", "Z", "3", "Y")},
        {"panasonic-buttons", "UT1X",
         (k("UT1X3", "speed", "555", "Bob", "2"), k("UT1X4", "none"), k("UT1X5", "extension", "100", "B\"o\nb"),
          k("Flex1", "speed", "1"), k("UT1X", "group", "", "G\"=\"", "0")),
         ut("3", "ONETOUCH", "555", "Bob", "2") + "\n" + ut("5", "CONTACT", "100", "Bob", "1") + "\n" +
             ut("", "CONTACT", "*87", "G=", "1")},
        {"panasonic-buttons", "Flex",
         (k("Flex1", "none", "", "N"), k("Flex2", "extension", "999", "X"), k("Flex3", "local", "100", "L&", "0"),
          k("UT1X1", "speed", "1"), k("Fle", "speed", "1")),
         flex("FLEX", "FLEX_BUTTON_LABEL", "FLEX_BUTTON_LINE", "1", 0, "", "N", 1) + "\n" +
             flex("FLEX", "FLEX_BUTTON_LABEL", "FLEX_BUTTON_LINE", "2", 2, "", "X", 1) + "\n" +
             flex("FLEX", "FLEX_BUTTON_LABEL", "FLEX_BUTTON_LINE", "3", 2, "100", "L&amp;", 1)},
        {"panasonic-buttons", "",
         (k("7", "intercom", "100", "I", "3"), k("8\"", "vm", "999", "V"), k("9", "vm", "100", "V")),
         flex("KEM1", "KEM1_BUTTON_FACILITY_LABEL", "KEM1_BUTTON_FACILITY_LINE", "7", 2, "*90100", "I", 3) + "\n" +
             flex("KEM1", "KEM1_BUTTON_FACILITY_LABEL", "KEM1_BUTTON_FACILITY_LINE", "8&quot;", 2, "", "V", 1) + "\n" +
             flex("KEM1", "KEM1_BUTTON_FACILITY_LABEL", "KEM1_BUTTON_FACILITY_LINE", "9", 2, "*97100", "V", 1)},
    };
    for (const family_case& c : cases)
        EXPECT_EQ(render(c.placeholder, c.keys, "", c.argument), c.out) << c.placeholder << " " << c.keys;
    EXPECT_TRUE(test_log::logged("Key 5 0 left out: its P-value numbers are not all above 0"));
}

TEST_F(key_renderers_test, poly_edge_polycom_and_line_count) {
    add_paging("410", "true", "239.1.1.2:5000", "other");
    add_paging("420", "true", "239.1.1.3:5000", "multicast");
    auto obj = [](const char* path, std::initializer_list<std::pair<const char*, const char*>> params) {
        std::string out = std::string("<O>\n  <N>VoiceService.1.Phone.") + path + ".</N>\n";
        for (const auto& [n, v] : params) out += std::string("  <P><N>") + n + "</N><V>" + v + "</V></P>\n";
        return out + "</O>\n";
    };
    std::string edge = render("poly-edge-buttons",
                              (k("LineKey.3", "extension", "100", "Anna"), k("LineKey.4", "vm", "", "V"),
                               k("LineKey.5", "poly-edge", "Function=Line;STATUS=on;x=1;=2"), k("LineKey.6", "poly-edge", "x=1"),
                               k("LineKey.7", "local"), k("LineKey.8", "ldap"), k("LineKey.9", "page", "420", "P", "2"),
                               k("LineKey.10", "page", "410", "Q"), k("A&B", "speed", "12", "S<")));
    EXPECT_EQ(edge, obj("LineKey.3", {{"Function", "Busy Lamp Field"}, {"Service", "SP1"}, {"Number", "100"}, {"Name", "Anna"}}) +
                        "\n" + obj("LineKey.4", {{"Function", "Message Status"}, {"Service", "SP1"}}) + "\n" +
                        obj("LineKey.5", {{"Function", "Line"}, {"Status", "on"}}) + "\n" +
                        obj("LineKey.9", {{"Function", "Page Group 2"}, {"Service", "SP2"}, {"Name", "P"}}) + "\n" +
                        obj("LineKey.10", {{"Function", "Busy Lamp Field"}, {"Service", "SP1"}, {"Number", "410"}, {"Name", "Q"}}) +
                        "\n" + obj("A&amp;B", {{"Function", "Speed Dial"}, {"Service", "SP1"}, {"Number", "12"}, {"Name", "S&lt;"}}));
    struct line_row {
        int line;
        std::vector<int> accounts;
        int account;
    } lines[] = {{1, {}, 0}, {0, {5, 6}, 5}, {1, {5, 6}, 5}, {2, {5, 6}, 6}, {3, {5, 6}, 6}, {-1, {7}, 7}};
    for (const line_row& r : lines) EXPECT_EQ(account_for_line(r.line, r.accounts), r.account) << r.line;
    EXPECT_EQ(test_log::text(poly_edge_buttons({}, str(mac))), "");

    // No keys: the first line key alone.
    EXPECT_EQ(render("polycom-buttons", ""), "lineKey.1.category=\"Line\"\nlineKey.1.index=\"1\"\n");
    EXPECT_EQ(render("polycom-adrbook", ""), "");
    EXPECT_EQ(render("lines", ""), "0");
    std::string keys = (k("1", "private", "", "", "1"), k("2", "private", "", "", "2"), k("3", "extension", "100", "A&B"),
                        k("4", "intercom", "100", "I"), k("5", "group", "", "G"), k("6", "speed", "(0) 123-45", "S"),
                        k("7", "speed", "555", "T", "3"), k("8", "none"), k("9", "local", "100"),
                        k("1a", "extension", "100"), k("10", "intercom", "999", "X"), k("11", "private", "", "", "0"));
    auto res = [](int i, const char* address, const char* label) {
        std::string n = std::to_string(i);
        return "attendant.resourceList." + n + ".address=\"" + address + "\"\nattendant.resourceList." + n + ".label=\"" +
               label + "\"\nattendant.resourceList." + n + ".type=\"normal\"\n";
    };
    EXPECT_EQ(render("polycom-buttons", keys),
              res(1, "100", "A&amp;B") + "\n" + res(2, "*90100", "I") + "\n" + res(3, "*87", "G") + "\n" + res(4, "", "X") +
                  "lineKey.1.category=\"Line\"\nlineKey.1.index=\"1\"\n\nlineKey.2.category=\"Line\"\nlineKey.2.index=\"2\"\n\n"
                  "lineKey.3.category=\"BLF\"\n\nlineKey.4.category=\"BLF\"\n\nlineKey.5.category=\"BLF\"\n\n"
                  "lineKey.6.category=\"SpeedDial\"\nlineKey.6.index=\"1\"\n\n"
                  "lineKey.7.category=\"SpeedDial\"\nlineKey.7.index=\"2\"\n\nlineKey.8.category=\"Unassigned\"\n\n"
                  "lineKey.10.category=\"BLF\"\n\nlineKey.11.category=\"Line\"\nlineKey.11.index=\"1\"\n");
    EXPECT_TRUE(test_log::logged("Key 1a left out: its number is not decimal digits"));
    EXPECT_EQ(render("polycom-adrbook", keys),
              "<item><sd>1</sd><ct>" + test_log::text(account_normalize_phone_number(tenant, str("(0) 123-45"))) +
                  "</ct><lb>S</lb></item>\n<item><sd>2</sd><ct>555</ct><lb>T</lb></item>");
    EXPECT_EQ(render("lines", keys), "3");

    // Through the template expansion: the argument, the device's accounts and the count.
    request_parameters p;
    p[str("mac")] = str(mac);
    p[str("http_host")] = str("h");
    secret_positions secrets;
    mac_buttons_profile_load(phone, str(("{\"buttons\":[" +
                                         (k("fkey 1 0", "dtmf", "9", "D"), k("LineKey.1", "private", "", "L", "2"),
                                          k("1", "private")) +
                                         "]}").c_str()));
    str out = expand_provisioning_template(tenant, str("{lines}|{fanvil2-buttons 0}|{poly-edge-buttons}"), str("f.xml"),
                                           str("xml"), {ext40, ext100}, p, 0, secrets);
    EXPECT_EQ(test_log::text(out), "2|<fkey index=\"1\">\n <Type>4</Type>\n <Value>9</Value>\n <Title>D</Title>\n"
                                   " <ICON>Green</ICON>\n</fkey>\n|" +
                                       obj("LineKey.1", {{"Function", "Call Appearance"}, {"Service", "SP2"}}) + "\n" +
                                       obj("1", {{"Function", "Call Appearance"}, {"Service", "SP1"}}));
}

// Every key type with hostile labels, parameters and numbers: the XML
// families of these renderers stay well-formed, the line families gain no
// line and no quote that ends a value.
TEST_F(key_renderers_test, hostile_keys_keep_every_family_well_formed) {
    const char* types[] = {"private", "attendant", "hunt", "queue", "extension", "conference", "flag", "park",
                           "ivrnode", "coline", "prefix", "page", "speed", "intercom", "ldap", "dnd", "login",
                           "outbound", "redirect", "group", "cell", "url", "transfer", "hold", "mute", "redial",
                           "record", "dtmf", "minibrowser", "vm", "none", "local", "cisco", "fanvil", "grandstream",
                           "poly-edge", "gs-hp-a&b"};
    struct family {
        const char* placeholder;
        const char* argument;
        std::string (*number)(int n);
    } families[] = {
        {"spa-buttons", "", [](int n) { return std::to_string(n) + (n % 2 ? "" : "-2"); }},
        {"maxwell-buttons", "", [](int n) { return std::to_string(n) + "\"&<"; }},
        {"fanvil2-buttons", "0", [](int n) { return "fkey " + std::to_string(n) + "\"& 0"; }},
        {"grandstream-buttons", "", [](int n) { return std::to_string(n * 4); }},
        {"grandstream2-buttons", "", [](int n) { return std::to_string(n) + "\"<"; }},
        {"grandstream-hp-buttons", "", [](int n) { return std::to_string(n) + "\"<"; }},
        {"panasonic-buttons", "Flex", [](int n) { return "Flex" + std::to_string(n) + "\"<"; }},
        {"panasonic-buttons", "", [](int n) { return std::to_string(n) + "\"<"; }},
        {"poly-edge-buttons", "", [](int n) { return "LineKey." + std::to_string(n) + "\"<"; }},
        {"polycom-buttons", "", [](int n) { return std::to_string(n); }},
        {"polycom-adrbook", "", [](int n) { return std::to_string(n); }},
    };
    const char* hostile_numbers[] = {"1\"<", "a<b 1 0", "<x>", "7-\"", "0 -1"};
    for (const family& f : families) {
        std::string keys;
        int n = 0;
        for (const char* t : types) {
            std::string type(t);
            const char* parameter = type == "page" ? "400"
                                    : type == "cisco" ? "fnc=sd&x;sca=a&b<;lbl=\"<&"
                                    : type == "grandstream" ? "type=<&;account=\"<;label=&;icon=<"
                                    : type == "fanvil" ? "type=1;value=<&;title=\"&;icon=<"
                                    : type == "poly-edge" ? "function=<&;status=\""
                                                          : "1\"0&<0>";
            std::string key = k(f.number(++n).c_str(), t, parameter, "A&B <x> \"q\"", "1\"", "*8<");
            keys += (keys.empty() ? "" : ",") + key;
        }
        for (const char* number : hostile_numbers) keys += "," + k(number, "extension", "100", "&");
        std::string out = render(f.placeholder, keys, "", f.argument);
        ASSERT_FALSE(out.empty()) << f.placeholder;
        std::string file = dir + "/out.xml";
        std::ofstream(file) << "<root>\n" << out << "\n</root>\n";
        std::string lint;
        EXPECT_EQ(test_shell::run("xmllint --noout " + file, lint), 0)
            << f.placeholder << " " << f.argument << " (xmllint: Debian libxml2-utils)\n" << lint << out;
    }
    // The line families: the UT1X settings and the Fanvil text lines.
    std::string keys;
    int n = 0;
    for (const char* t : types) {
        std::string num = std::to_string(++n);
        keys += (keys.empty() ? "" : ",") + k(("UT1X" + num).c_str(), t, "1\"\nX=\"y", "L\"\r\nY=\"z", "1") + "," +
                k(("fkey " + num + "\n 0").c_str(), t, "1\nauto = x", "L\r\nauto = y", "1\n") + "," +
                k(("fkey " + num + " 0").c_str(), t, "1\nauto = x", "L\r\nauto = y", "1\n");
    }
    for (const char* argument : {"UT1X", "0"}) {
        std::string out = render(argument == std::string("0") ? "fanvil1-buttons" : "panasonic-buttons", keys, "", argument);
        ASSERT_FALSE(out.empty()) << argument;
        int lines = 0;
        for (size_t at = 0; at < out.size();) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            std::string line = out.substr(at, end - at);
            at = end + 1;
            if (line.empty()) continue;
            lines++;
            if (argument == std::string("UT1X")) {
                ASSERT_EQ(line.back(), '\r') << line;
                size_t eq = line.find("=\"");
                ASSERT_NE(eq, std::string::npos) << line;
                EXPECT_EQ(line.find('"', eq + 2), line.size() - 2) << line;
                EXPECT_EQ(line.rfind("FLEX_BUTTON_", 0), 0u) << line;
            } else {
                EXPECT_EQ(line.rfind("fkey", 0), 0u) << line;
                EXPECT_EQ(line.find('\r'), std::string::npos) << line;
            }
        }
        // Four settings per key but none; three lines per key but local, for
        // both Fanvil numbers (a line feed in a word is dropped).
        int written = int(sizeof(types) / sizeof(types[0]));
        EXPECT_EQ(lines, argument == std::string("UT1X") ? 4 * (written - 1) : 6 * (written - 1)) << out;
    }
}

}  // namespace key_renderers_test
