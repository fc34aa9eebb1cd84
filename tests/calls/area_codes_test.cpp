// Areas from "areacodes.xml": names in lower case, codes split at blanks only,
// areas of one name merged, nothing ever removed, and an area without name or
// description refused with its log line.
#include "calls/area_codes.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace area_codes_test {

namespace {

class area_codes_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        area_code_sets.clear();
    }
    void TearDown() override {
        area_code_sets.clear();
        loaded_dir_test::TearDown();
    }
    std::set<std::string> codes(const char* name) {
        std::set<std::string> out;
        for (const str& c : area_code_sets[str(name)]) out.insert(test_log::text(c));
        return out;
    }
    std::string description(const char* name) {
        auto it = area_code_descriptions().find(str(name));
        return it == area_code_descriptions().end() ? std::string("-") : test_log::text(it->second);
    }
};

TEST_F(area_codes_test, names_codes_merges_and_refusals) {
    load_area_codes(str("<?xml version=\"1.0\"?>\n<!-- areas -->\n<codes>\n"
                        "  <area name=\"Mobile\" description=\"Mobile &amp; pager\">\n    0151\n    0160 0170\n  </area>\n"
                        "  <area name=\"joined\" description=\"d\">030\n040</area>\n"
                        "  <area name=\"nodesc\" description=\"\">089</area>\n"
                        "  <area description=\"no name\">069</area>\n"
                        "  <other name=\"x\" description=\"y\">1</other>\n"
                        "  <area name=\"MOBILE\" description=\"Later\">0171</area>\n"
                        "</codes>\n"));
    EXPECT_EQ(codes("mobile"), (std::set<std::string>{"0151", "0160", "0170", "0171"}));
    EXPECT_EQ(description("mobile"), "Later");
    // A line break alone does not separate two codes.
    EXPECT_EQ(codes("joined"), (std::set<std::string>{"030\n040"}));
    EXPECT_EQ(area_code_sets.count(str("nodesc")), 0u);
    EXPECT_EQ(description("nodesc"), "-");
    EXPECT_TRUE(test_log::logged("Unrecognized area code nodesc"));
    EXPECT_TRUE(test_log::logged("Unrecognized area code "));
    EXPECT_EQ(area_code_sets.count(str("x")), 0u);
}

TEST_F(area_codes_test, a_second_load_only_adds) {
    str file("<codes><area name=\"a\" description=\"A\">1 2</area><area name=\"b\" description=\"B\">3</area></codes>");
    load_area_codes(file);
    load_area_codes(file);
    EXPECT_EQ(codes("a"), (std::set<std::string>{"1", "2"}));
    load_area_codes(str("<codes><area name=\"a\" description=\"A2\">4</area></codes>"));
    EXPECT_EQ(codes("a"), (std::set<std::string>{"1", "2", "4"}));
    EXPECT_EQ(description("a"), "A2");
    EXPECT_EQ(codes("b"), (std::set<std::string>{"3"}));   // gone from the file, still loaded
    // Not XML, or another root: nothing, and nothing logged.
    log_clear();
    load_area_codes(str("codes"));
    load_area_codes(str("<areas><area name=\"c\" description=\"C\">5</area></areas>"));
    EXPECT_EQ(area_code_sets.count(str("c")), 0u);
    EXPECT_TRUE(test_log::texts().empty());
}

}  // namespace

}  // namespace area_codes_test
