// The key lists of phones, handsets and templates: how the loaders read them
// into the stores (defaults, repeats, the size bound, removal), the key array
// text, and the legacy row directories.
#include "provisioning/buttons/button_records.h"
#include "config/columns/btmpl.h"
#include "config/columns/macs.h"
#include "core/file.h"
#include "storage/row_file.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>

namespace button_records_test {

namespace {

class button_records_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        mac_button_profiles().clear();
        ipei_button_profiles().clear();
        button_template_map().clear();
        buttons_legacy_reset();
    }
    void write_row(const char* directory, int id, std::initializer_list<std::pair<const char*, const char*>> cells) {
        row_file_writer w(false);
        for (const auto& [name, value] : cells) w.add_cell(str(name), str(value), false);
        create_directory(str(directory));
        ASSERT_TRUE(write_file(w.finish(), row_file_path(str(directory), id)));
    }
};

std::string summary(const button_layout& layout) {
    std::string out;
    for (const button_entry& e : layout) {
        for (const str* f : {&e.number, &e.type, &e.parameter, &e.pickup, &e.label, &e.identity, &e.mode}) {
            out += test_log::text(*f);
            out += '|';
        }
        out += ';';
    }
    return out;
}

}  // namespace

TEST_F(button_records_test, loaders_fill_their_stores) {
    using loader = void (*)(int, const str&);
    struct row {
        loader load;
        std::map<int, button_layout>& (*store)();
        const char* text;
        const char* layout;   // nullptr: the row has no layout
    } rows[] = {
        {mac_buttons_profile_load, mac_button_profiles, R"({"buttons":[{"number":"1"}]})", "1|local|||||1|;"},
        {ipei_buttons_profile_load, ipei_button_profiles, R"({"buttons":[{"number":"1"}]})", "1|||||||;"},
        {buttons_template_profile, button_template_map, R"({"buttons":[{"number":"1"}]})", "1|||||||;"},
        {mac_buttons_profile_load, mac_button_profiles,
         R"({"buttons":[{"number":"3","type":"speed","parameter":"1"},{"number":"2"},{"number":"3","type":"vm"}]})",
         "3|speed|1||||1|;2|local|||||1|;"},
        {mac_buttons_profile_load, mac_button_profiles, R"({"buttons":[{"number":4,"type":"dnd","mode":"x"}]})",
         "|dnd|||||x|;"},
        {buttons_template_profile, button_template_map, R"({"buttons":[7,8,{"number":"","type":"hold"}]})",
         "|||||||;"},
        {ipei_buttons_profile_load, ipei_button_profiles, "{}", ""},
        {ipei_buttons_profile_load, ipei_button_profiles, "", nullptr},
        {buttons_template_profile, button_template_map, "not json", ""},
    };
    for (const row& r : rows) {
        r.store()[5] = button_layout(2);
        r.load(5, str(r.text));
        auto found = r.store().find(5);
        if (!r.layout) {
            EXPECT_EQ(found, r.store().end()) << r.text;
            continue;
        }
        ASSERT_NE(found, r.store().end()) << r.text;
        EXPECT_EQ(summary(found->second), r.layout) << r.text;
    }
}

TEST_F(button_records_test, a_list_over_one_mebibyte_is_refused) {
    int phone = macs::rows.new_row(false);
    macs::rows.set(phone, macs::adr, str("000413AABBCC"), false, false);
    int templ = btmpl::rows.new_row(false);
    btmpl::rows.set(templ, btmpl::name, str("Sales"), false, false);
    std::string head = R"({"buttons":[{"number":"1","type":"speed"}],"pad":")";
    std::string exact = head + std::string(size_t(button_list_most_bytes) - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(exact.size(), size_t(button_list_most_bytes));
    mac_buttons_profile_load(phone, str(exact.data(), int(exact.size())));
    ASSERT_EQ(mac_button_profiles()[phone].size(), 1u);
    std::string over = exact + " ";
    mac_buttons_profile_load(phone, str(over.data(), int(over.size())));
    EXPECT_EQ(mac_button_profiles().count(phone), 0u);
    EXPECT_TRUE(test_log::logged("Button profile for MAC 000413AABBCC has 1048577 bytes"));
    buttons_template_profile(templ, str(over.data(), int(over.size())));
    EXPECT_TRUE(test_log::logged("Button template Sales has 1048577 bytes"));
    EXPECT_EQ(button_template_map().count(templ), 0u);
}

TEST_F(button_records_test, key_array_text) {
    button_layout layout(2);
    layout[0].number = str("1");
    layout[0].label = str("A \"B\"");
    EXPECT_EQ(test_log::text(button_layout_json(layout)),
              R"([{"number":"1","type":"","parameter":"","pickup":"","label":"A \"B\"","identity":"","mode":""},)"
              R"({"number":"","type":"","parameter":"","pickup":"","label":"","identity":"","mode":""}])");
    EXPECT_EQ(test_log::text(button_layout_json(button_layout())), "[]");
}

TEST_F(button_records_test, legacy_lists_are_read_once) {
    write_row("buttons", 1, {{"profile", "7"}, {"number", "2"}, {"type", "speed"}, {"parameter", "100"},
                             {"label", "Boss"}, {"prefix", "*8"}});
    write_row("buttons", 2, {{"profile", "0"}, {"number", "3"}, {"type", "dnd"}});
    write_row("buttons", 3, {{"number", "4"}, {"type", "dnd"}});
    write_row("button_lists", 7, {{"name", "old"}, {"domain", "3"}, {"user", "42"}});
    write_row("button_lists", 8, {{"name", "old"}, {"domain", "3"}});
    buttons_load_legacy();
    EXPECT_EQ(old_profiles().size(), 1u);
    EXPECT_EQ(summary(old_profiles()[7]), "2|speed|100|*8|Boss|||;");
    EXPECT_EQ(old_assignments()[42], 7);
    EXPECT_EQ(old_assignments()[0], 8);
    EXPECT_EQ(old_defaults()[3][str("old")], 8);
    write_row("buttons", 4, {{"profile", "8"}, {"number", "1"}});
    buttons_load_legacy();
    EXPECT_EQ(old_profiles().count(8), 0u);
}

}  // namespace button_records_test
