// The e-mail template renderer: its directives with their edge cases, header
// entries opened by the template (also from an included file), translations
// with and without a dictionary, click-to-dial links, the subject from the
// title, and the system's own templates, whose user-set values stay text.
#include "clients/email_template.h"
#include "clients/email_texts.h"
#include "config/settings_catalogue.h"
#include "core/version.h"
#include "tests/common/loaded_dir.h"
#include "util/timezone.h"
#include <gtest/gtest.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace email_template_test {

namespace {

using test_log::text;

std::map<std::string, std::string> files;
str file_of(const str& name, int) {
    auto it = files.find(text(name));
    return it == files.end() ? str() : str(it->second.c_str());
}

str dictionary(const str& section, const str& item, const str& language) {
    if (text(section) == "email_missed" && text(item) == "hello" && text(language) == "de") return str("Hallo {name}");
    return str();
}

str c2d_link(int account, const str& number) {
    return str("https://pbx.example/remote_call.htm?user=") + str(account) + "&dest=" + number;
}

std::string headers_text(const email_header_list& headers) {
    std::string out;
    for (const email_header& h : headers) out += "[" + text(h.name) + "=" + text(h.value) + "]";
    return out;
}

std::string shipped_file(const char* name) {
    std::ifstream in(std::string(QUILM_SOURCE_DIR) + "/web/" + name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

class email_template_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        files.clear();
        domain_file_read.provide(file_of);
    }
    void TearDown() override {
        domain_file_read.provide(nullptr);
        click_to_dial_url.provide(nullptr);
        dict_translate.provide(nullptr);
        loaded_dir_test::TearDown();
    }
    std::string render(const std::string& tpl, std::map<str, str>& v, email_header_list& headers,
                       const char* file = "email_missed.htm") {
        return text(email_render_template(str(tpl.c_str()), 1, v, str(file), headers));
    }
};

std::map<str, str> vars(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::map<str, str> v;
    for (auto& [name, value] : list) v[str(name)] = str(value);
    return v;
}

TEST_F(email_template_test, directives) {
    const struct {
        const char* tpl;
        std::map<str, str> v;
        const char* body;
        const char* headers;
    } cases[] = {
        // An absent variable gives nothing; the text around it stays.
        {"a{ssi variable x}b", {}, "ab", ""},
        {"<b>{ssi variable n}</b>", vars({{"n", "<i>x</i>"}}), "<b><i>x</i></b>", ""},
        {"{ssi htmvar n}", vars({{"n", "a<b & c\n  d"}}), "a&#60;b &#38; c<br>\n&nbsp;&nbsp;d", ""},
        // A section is kept only when the variable has exactly the value.
        {"{ssi start a 1}X{ssi stop a 1}Y", vars({{"a", "1"}}), "XY", ""},
        {"{ssi start a 1}X{ssi stop a 1}Y", vars({{"a", "10"}}), "Y", ""},
        {"{ssi start a 1}X{ssi stop a 1}Y", {}, "Y", ""},
        // Nested inside a suppressed section: suppressed even when its own test holds.
        {"{ssi start a 2}A{ssi start b 1}B{ssi stop b 1}C{ssi stop a 2}D", vars({{"a", "1"}, {"b", "1"}}), "D", ""},
        {"{ssi start a 2}A{ssi start b 1}B{ssi stop b 1}C{ssi stop a 2}D", vars({{"a", "2"}, {"b", "1"}}), "ABCD", ""},
        {"{ssi start a 2}A{ssi start b 1}B{ssi stop b 1}C{ssi stop a 2}D", vars({{"a", "2"}, {"b", "0"}}), "ACD", ""},
        // Without its stop the rest of the template is suppressed.
        {"A{ssi start a 1}B", {}, "A", ""},
        // A header directive opens an entry that takes the output up to the next one.
        {"{ssi header Subject}Hello {ssi variable n}{ssi header}<p>body</p>", vars({{"n", "Ann"}}), "<p>body</p>",
         "[Subject=Hello Ann]"},
        // The same header again goes on with its entry.
        {"{ssi header sms}one{ssi header sms}two{ssi header}x{ssi header sms}three", {}, "x", "[sms=onetwo][sms=three]"},
        {"{ssi start a 1}{ssi header Subject}x{ssi header}{ssi stop a 1}y", {}, "y", ""},
        {"{ssi header -note} kept as written {ssi header}", {}, "", "[-note= kept as written ]"},
        // varh: every entry of that name in any case, in order.
        {"{ssi header SMS}a{ssi header sms}b{ssi header}{ssi varh Sms}", {}, "ab", "[SMS=a][sms=b]"},
        // Brace groups that are no directive stay as they are; the first word is
        // compared in any case, the directive name exactly.
        {"<style>p { color: red }</style>{name} {SSI variable n}{ssi Variable n}", vars({{"name", "x"}, {"n", "v"}}),
         "<style>p { color: red }</style>{name} v", ""},
        {"{a {ssi variable n}}", vars({{"n", "v"}}), "{a {ssi variable n}}", ""},
        {"a{ssi variable n", vars({{"n", "v"}}), "a{ssi variable n", ""},
        // enum: the first item whose key matches in any case, form-decoded.
        {"{ssi enum p 1=Low 2=High =Unset}", vars({{"p", "2"}}), "High", ""},
        {"{ssi enum p 1=Low 2=High =Unset}", vars({{"p", ""}}), "Unset", ""},
        {"{ssi enum p 1=Low 2=High =Unset}", vars({{"p", "3"}}), "", ""},
        {"{ssi enum p 1=Low 2=High =Unset}", {}, "", ""},
        {"{ssi enum p a=Very+high%21&next}", vars({{"p", "A"}}), "Very high!\nnext", ""},
        // The body is trimmed; only directives give an empty body.
        {" \r\n {ssi header Subject}x{ssi header}\t{ssi variable n}\n", {}, "", "[Subject=x]"},
        {"{ssi nothing n}{ssi}{ssi c2dcode n}", vars({{"n", "1<2"}}), "", ""},
        {"{ssi c2dcode n}", vars({{"n", "1<2"}, {"user", "7"}}), "1&#60;2", ""},
        {"{ssi oem web}|{ssi oem banner}|{ssi oem nothing}", {}, "https://www.quilm.example/|"
         "https://portal.quilm.example/banners/welcome.png|", ""},
    };
    for (const auto& k : cases) {
        std::map<str, str> v = k.v;
        email_header_list headers;
        EXPECT_EQ(render(k.tpl, v, headers), k.body) << k.tpl;
        EXPECT_EQ(headers_text(headers), k.headers) << k.tpl;
    }
}

TEST_F(email_template_test, program_texts) {
    std::map<str, str> v;
    email_header_list headers;
    EXPECT_EQ(render("{ssi version}", v, headers), text(version_string()));
    std::string year = text(build_date_string().field(2, ' '));
    ASSERT_EQ(year.size(), 4u);
    EXPECT_EQ(render("{ssi oem copyright}", v, headers), "Copyright &copy; " + year + " Quilm. All rights reserved.");
}

TEST_F(email_template_test, included_file_shares_variables_and_headers) {
    files["part.htm"] = "\xEF\xBB\xBF{ssi header Subject}From {ssi variable n}{ssi header}P{ssi start n x}";
    files["self.htm"] = "s{ssi file self.htm}";
    std::map<str, str> v = vars({{"n", "Ann"}});
    email_header_list headers;
    // The included file's suppression ends with it; its header entry stays.
    EXPECT_EQ(render("{ssi file part.htm}X{ssi varh subject}{ssi file missing.htm}", v, headers), "PXFrom Ann");
    EXPECT_EQ(headers_text(headers), "[Subject=From Ann]");
    // A file that includes itself ends after a few rounds; one that includes
    // itself twice after a bounded number of files, in each rendering anew.
    files["twice.htm"] = "t{ssi file twice.htm}{ssi file twice.htm}";
    EXPECT_EQ(render("{ssi file self.htm}", v, headers), "ssssssss");
    EXPECT_EQ(render("{ssi file twice.htm}", v, headers), std::string(64, 't'));
    EXPECT_EQ(render("{ssi file twice.htm}", v, headers), std::string(64, 't'));
    // A header copied into itself doubles with each copy: the rendering stops
    // growing at its size bound instead of exhausting memory.
    std::string doubling = "{ssi header X}x";
    for (int i = 0; i < 40; i++) doubling += "{ssi varh X}";
    email_header_list grown;
    render(doubling, v, grown);
    ASSERT_EQ(grown.size(), 1u);
    EXPECT_GT(grown[0].value.length(), 1 << 20);
    EXPECT_LE(grown[0].value.length(), 4 << 20);
}

TEST_F(email_template_test, translations) {
    std::map<str, str> v = vars({{"lang", "de"}, {"name", "Ann"}});
    email_header_list headers;
    // Without a dictionary a phrase reads as its key.
    EXPECT_EQ(render("{lng hello}|{ssi li hello}", v, headers), "hello|hello");
    dict_translate.provide(dictionary);
    EXPECT_EQ(render("{lng  hello }|{ssi li hello}|{lng other}", v, headers), "Hallo Ann|Hallo {name}|");
    // The section is the file name without its ending, the language "en" without `lang`.
    EXPECT_EQ(render("{lng hello}", v, headers, "email_missed.txt.htm"), "");
    v.erase(str("lang"));
    EXPECT_EQ(render("{lng hello}", v, headers), "");
}

TEST_F(email_template_test, click_to_dial_links) {
    const char* tpl = "{ssi c2d n icon.png book.png}";
    std::map<str, str> v = vars({{"n", "+49 30<1>"}, {"user", "7"}});
    email_header_list headers;
    // Without click-to-dial the number is written as text and no image is named.
    EXPECT_EQ(render(tpl, v, headers), "+49 30&#60;1&#62;");
    EXPECT_EQ(v.count(str("images")), 0u);
    click_to_dial_url.provide(c2d_link);
    EXPECT_EQ(render(tpl, v, headers),
              "<a href=\"https://pbx.example/remote_call.htm?user=7&#38;dest=+49 30&#60;1&#62;\">"
              "<img src=\"cid:icon.png\"></a>"
              "<a href=\"https://pbx.example:443/usr_adrbook.htm?first=&last=&number=&speed=&cmc=&addadrbook=Create\">"
              "<img src=\"cid:book.png\"></a>");
    EXPECT_EQ(text(v[str("images")]), "icon.png book.png");
    EXPECT_EQ(render("{ssi c2d n}", v, headers),
              "<a href=\"https://pbx.example/remote_call.htm?user=7&#38;dest=+49 30&#60;1&#62;\">+49 30&#60;1&#62;</a>");
    EXPECT_EQ(text(v[str("images")]), "icon.png book.png");
    v[str("user")] = str("0");
    EXPECT_EQ(render(tpl, v, headers), "");
    v.erase(str("user"));
    EXPECT_EQ(render(tpl, v, headers), "");
}

TEST_F(email_template_test, url_origin_and_title) {
    const struct {
        const char* url;
        const char* origin;
    } origins[] = {{"https://a.example/x?y", "https://a.example:443"},
                   {"http://a.example:8080", "http://a.example:8080"},
                   {"remote_call.htm?user=1", ""},
                   {"ftp://a.example/", ""}};
    for (const auto& k : origins) EXPECT_EQ(text(url_origin(str(k.url))), k.origin) << k.url;
    const struct {
        const char* html;
        const char* title;
    } titles[] = {{"<html><TITLE>Code</Title></html>", "Code"},
                  {"<title>a<title> b </title><title>c</title>", " b "},
                  {"<title></title>", ""},
                  {"</title><title>x", ""},
                  {"no title", ""}};
    for (const auto& k : titles) {
        // A line of its own, so that the same line twice is not folded into a repeat count.
        log_message(log_email, 5, 0, str(k.html));
        log_clear();
        EXPECT_EQ(text(html_extract_title(str(k.html))), k.title) << k.html;
        EXPECT_EQ(test_log::logged("Could not find title tag in html document"), *k.title == 0) << k.html;
    }
}

TEST_F(email_template_test, variables_logged_with_secrets_masked) {
    std::map<str, str> v = vars({{"name", "Ann"}, {"secret", "918273"}, {"password", "Xy7pQ2rT9sLm4nBv"}});
    email_header_list headers;
    render("{ssi variable secret}", v, headers, "email_twofactor.htm");
    const log_record* found = nullptr;
    for (const log_record& r : log_buffer_global().records)
        if (text(r.text) == "Generating email from file email_twofactor.htm with the following variables:") found = &r;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(text(found->attachment), "name: Ann\npassword: ********\nsecret: ********");
}

TEST_F(email_template_test, system_templates_keep_user_values_as_text) {
    std::map<str, str> v = vars({{"name", "Ann <b>&"}, {"user", "41"}, {"secret", "012345"}, {"help", ""},
                                 {"password", "Xy7pQ2rT9sLm4nBv"}, {"link", "https://pbx.example/"},
                                 {"minutes", "60"}, {"lang", "en"}, {"narrow", "true"}});
    email_header_list headers;
    std::string code = render(shipped_file("email_twofactor.htm"), v, headers, "email_twofactor.htm");
    EXPECT_EQ(text(html_extract_title(str(code.c_str()))), "Your sign-in code");
    EXPECT_NE(code.find("<p>Hello Ann &#60;b&#62;&#38;,</p>"), std::string::npos) << code;
    EXPECT_NE(code.find("signing in as 41 is <b>012345</b>."), std::string::npos) << code;
    EXPECT_EQ(code.find("{"), std::string::npos) << code;
    EXPECT_EQ(code.rfind("<!DOCTYPE html>", 0), 0u) << code;
    EXPECT_EQ(headers_text(headers), "[sms=Your sign-in code is 012345. It is valid for a few minutes and only once.]");
    headers.clear();
    std::string reset = render(shipped_file("email_pwreset.htm"), v, headers, "email_pwreset.htm");
    EXPECT_EQ(text(html_extract_title(str(reset.c_str()))), "Password reset");
    EXPECT_NE(reset.find("<p>Hello Ann &#60;b&#62;&#38;,</p>"), std::string::npos) << reset;
    EXPECT_NE(reset.find("<a href=\"https://pbx.example/\">https://pbx.example/</a> within 60 minutes"),
              std::string::npos)
        << reset;
    EXPECT_NE(reset.find("<p><b>Xy7pQ2rT9sLm4nBv</b></p>"), std::string::npos) << reset;
    EXPECT_EQ(reset.find("{"), std::string::npos) << reset;
    EXPECT_TRUE(headers.empty());
}

}  // namespace

}  // namespace email_template_test
