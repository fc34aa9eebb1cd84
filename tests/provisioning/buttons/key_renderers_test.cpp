// The key renderers of the phone families: exact output per family for the
// edge cases of each, values that cannot break the file (XML well-formed
// under xmllint, no line added to line-based files), and the placeholders
// reaching their renderers through the template expansion.
#include "provisioning/buttons/renderers/key_renderers.h"
#include "config/catalogue.h"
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
        for (auto& c : codes) domains.set(tenant, str(c[0]), str(c[1]), false, false);
        ext40 = account_rows::add_extension(tenant, "40", "pw");
        ext100 = account_rows::add_extension(tenant, "100", "pw");
        users.set(ext100, str("shortname"), str("Ann"), false, false);
        account_rows::add_account(tenant, "acds", acds.new_row(false), {"300"});
        paging = add_paging("400", "true", "239.1.1.1:5000", "multicast");
        int orbit_row = orbits.new_row(false);
        orbit = account_rows::add_account(tenant, "orbits", orbit_row, {"700"});
        users.set(orbit, str("shortname"), str("P1"), false, false);
        phone = macs.new_row(false);
        macs.set(phone, str("adr"), str(mac), false, false);
        macs.set(phone, str("domain"), str(tenant), false, false);
    }
    int add_paging(const char* name, const char* p2p, const char* ip, const char* mode) {
        int row = hoots.new_row(false);
        hoots.set(row, str("p2p"), str(p2p), false, false);
        hoots.set(row, str("ip"), str(ip), false, false);
        hoots.set(row, str("mode"), str(mode), false, false);
        hoots.set(row, str("display"), str("Paging"), false, false);
        return account_rows::add_account(tenant, "hoots", row, {name});
    }
    std::string render(const char* placeholder, const std::string& keys, const char* model = "") {
        mac_buttons_profile_load(phone, str(("{\"buttons\":[" + keys + "]}").c_str()));
        key_render_input in;
        in.account = ext40;
        in.mac = str(mac);
        in.model = str(model);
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
    int handset = ipeis.new_row(false);
    ipeis.set(handset, str("mac"), str(mac), false, false);
    ipeis.set(handset, str("user"), str(ext40), false, false);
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
    EXPECT_EQ(line, 16);
    for (int i = 0; i < line; i++) EXPECT_TRUE(template_placeholder_known(str(names[i]))) << names[i];
    mac_buttons_profile_load(phone, str(("{\"buttons\":[" + k("1", "speed", "100") + "]}").c_str()));
    request_parameters p;
    p[str("mac")] = str(mac);
    secret_positions secrets;
    int handset = ipeis.new_row(false);
    ipeis.set(handset, str("mac"), str(mac), false, false);
    ipeis.set(handset, str("user"), str(ext40), false, false);
    ipei_buttons_profile_load(handset, str(("{\"buttons\":[" + k("7", "dnd") + "]}").c_str()));
    str out = expand_provisioning_template(
        tenant, str("[{shandong-buttons}]{treq-w9-buttons}|{loop-start}{treq-w9-buttons}{loop-end}"), str("f.cfg"),
        str("cfg"), {ext100, ext40}, p, 0, secrets);
    EXPECT_EQ(test_log::text(out), "[pb_num1=100\n]|<idx id=\"7\"><feature>dnd</feature><account>2</account></idx>");
    out = expand_provisioning_template(tenant, str("[{shandong-buttons}]{treq-w9-buttons}"), str("f.cfg"), str("cfg"),
                                       {ext40}, p, 0, secrets);
    EXPECT_EQ(test_log::text(out), "[pb_num1=100\n]<idx id=\"7\"><feature>dnd</feature><account>1</account></idx>");
}
