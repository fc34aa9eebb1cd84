// The expansion of provisioning templates: placeholders found innermost
// first, the output switch of conditional sections, loops, unknown tags,
// values never scanned again, escaping per encoding with the secrets
// recorded, the device's own credentials and the bound on nesting.
#include "provisioning/template_expansion.h"
#include "config/catalogue.h"
#include "core/clock.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/pnp_generation.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "util/encoding.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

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
    std::string expand(const char* text, std::vector<int> accounts = {}, const char* encoding = "cfg") {
        secrets.clear();
        return test_log::text(expand_provisioning_template(tenant, str(text), str("f.cfg"), str(encoding), accounts, p,
                                                           0, secrets));
    }
};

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
    p[str("model")] = str("X");
    EXPECT_EQ(expand("{if_parm model x}A{else}B{fi_parm}"), "A");
}

TEST_F(template_expansion_test, values_are_written_once_and_escaped) {
    int row = users::rows.get(ext101, users::id).to_int();
    extensions::rows.set(row, extensions::first_name, str("{sip-pass} <&\">"), false, false);
    // A value holding a placeholder stays text.
    EXPECT_EQ(expand("{display-name}", {ext101}), "{sip-pass} <&\">");
    EXPECT_EQ(expand("<n>{display-name}</n>", {ext101}, "xml"), "<n>{sip-pass} &lt;&amp;&quot;&gt;</n>");
    // A line break cannot add a setting to a line-based file.
    extensions::rows.set(row, extensions::first_name, str("Eve\r\nauto_provision.server.url = x"), false, false);
    EXPECT_EQ(expand("label = {display-name}\n", {ext101}), "label = Eveauto_provision.server.url = x\n");
    // Secrets: recorded where they went, masked in a logged copy.
    std::string out = expand("a = 1\npass = {password}\n", {ext101});
    EXPECT_EQ(out, "a = 1\npass = sip101\n");
    EXPECT_EQ(test_log::text(mask_secret_ranges(str(out.c_str()), secrets)), "a = 1\npass = ******\n");
}

TEST_F(template_expansion_test, device_credentials_or_the_pairing_window) {
    int device = macs::rows.new_row(false);
    macs::rows.set(device, macs::adr, str("0004F2ABCDEF"), false, false);
    macs::rows.set(device, macs::domain, str(tenant), false, false);
    macs::rows.set(device, macs::user, str(ext101), false, false);
    macs::rows.set(device, macs::pass, str("devpass"), false, false);
    p[str("ip")] = str("\x7f\x00\x00\x01", 4);
    p[str("authorization")] = str("Basic ") + base64_encode(str("0004F2ABCDEF:devpass"), -1);
    EXPECT_EQ(expand("{require-credentials}{account}"), "101");
    p[str("authorization")] = str("Basic ") + base64_encode(str("0004F2ABCDEF:wrong"), -1);
    EXPECT_EQ(expand("{require-credentials}{account}"), "");
    EXPECT_EQ(p[str("challenge")], "true");
    p.erase(str("challenge"));
    macs::rows.set(device, macs::pairing, usec_time(scheduler_now().value() + 60000000).to_hex(), false, false);
    EXPECT_EQ(expand("{require-credentials}{account}"), "101");
}

TEST_F(template_expansion_test, nesting_stops_at_its_bound) {
    // A vendor parameter that names itself would expand for ever.
    pnp_load_definitions(0, str("<plug-and-play><file name=\"f.cfg\"><pattern>f.cfg</pattern>"
                                "<parameter name=\"self\"><value>x{parameter self}</value></parameter>"
                                "</file></plug-and-play>"));
    std::string out = expand("{parameter self}", {ext101});
    // The template itself and the nested expansions below it: 8 in all.
    EXPECT_EQ(out, std::string(template_nesting_most - 1, 'x'));
    EXPECT_TRUE(test_log::logged("Template of f.cfg nested deeper than 8 expansions, the rest left out"));
    pnp_definitions_clear();
}

}  // namespace
