// What a group member's phone shows for each presentation mode, and that a
// withheld caller's identity reaches no member in any mode.
#include "features/group/caller_presentation.h"
#include "sip/name_addr.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace caller_presentation_test {

namespace {

// The fixture builds one hunt call from extension 105, with member 201 as the phone being shown,
// and the tests vary the mode, the matter code, the leg's account or the anonymous flag on it.
// shown() joins the display name and the URI's user as "name|user", so a row checks both together.
// The template test passes its pattern and letters directly and does not use the call.
std::string T(const str& s) { return test_log::text(s); }

class caller_presentation_test : public calls_test {
protected:
    int member = 0, caller = 0, call = 0, leg = 0;
    void SetUp() override {
        calls_test::SetUp();
        member = add_extension({"201"});
        caller = add_extension({"105"});
        call = add_call("hunt");
        leg = add_leg(call, 7, caller, true);
        cobjs.set(call, cobj_col::primary_leg, leg);
        // The two From texts differ only in the name, so "Bob" or "Bobby" in a result tells which
        // of them was read.
        cobjs.set(call, cobj_col::from, str("\"Bob\" <sip:105@example.com>"));
        cobjs.set(call, cobj_col::original_from, str("\"Bobby\" <sip:105@example.com>"));
        cobjs.set(call, cobj_col::to, str("<sip:300@example.com>"));
        cobjs.set(call, cobj_col::original_to, str("<sip:300@example.com>"));
        type_set(caller, "position", "Manager");
        user_set(caller, "room", "12B");
    }
    std::string shown(const char* mode) {
        name_addr a = caller_presentation(tenant, call, member, str("Sales"), str(mode));
        return T(a.display_name) + "|" + T(a.uri.get_user());
    }
};

TEST_F(caller_presentation_test, modes) {
    cobjs.set(call, cobj_col::client_matter_code, str("77"));
    // Nothing sets "department" for this caller, so its row expects the fallback to the From name.
    // In "cmc2" the matter code also replaces the user: "105 (77)|77".
    struct row {
        const char* mode;
        const char* shown;
    } rows[] = {
        {"", "Bob|105"},
        {"id", "Bob|105"},
        {"original", "Bobby|105"},
        {"display", "Sales (Bob)|105"},
        {"name", "Sales|105"},
        {"number", "Sales (105)|105"},
        {"cmc1", "Bob (77)|105"},
        {"cmc2", "105 (77)|77"},
        {"position", "Manager|105"},
        {"room", "12B|105"},
        {"department", "Bob|105"},
        {"account", "105|105"},
        {"anonymous", "anonymous|anonymous"},
        {"$g $f ($c)", "Sales 105 (77)|105"},
    };
    for (const row& r : rows) EXPECT_EQ(shown(r.mode), r.shown) << r.mode;
    // Without a matter code "($c)" disappears together with its brackets and the blank before it,
    // and "cmc2" falls back to the plain caller.
    cobjs.set(call, cobj_col::client_matter_code, str());
    EXPECT_EQ(shown("$g $f ($c)"), "Sales 105|105");
    EXPECT_EQ(shown("cmc2"), "Bob|105");
}

TEST_F(caller_presentation_test, outside_caller_has_no_extension_texts) {
    legs.set_empty(leg, leg_col::account);
    EXPECT_EQ(shown("position"), "Bob|105");
    EXPECT_EQ(shown("account"), "Bob|105");
}

TEST_F(caller_presentation_test, withheld_caller_stays_hidden) {
    cobjs.set(call, cobj_col::client_matter_code, str("77"));
    // An empty $f leaves its surrounding blanks in place, hence the two blanks in "Sales  (77)".
    struct row {
        const char* mode;
        const char* shown;
    } rows[] = {
        {"display", "Sales|anonymous"},
        {"name", "Sales|anonymous"},
        {"number", "Sales|anonymous"},
        {"cmc1", "77|anonymous"},
        {"cmc2", "77|77"},
        {"position", "|anonymous"},
        {"room", "|anonymous"},
        {"account", "|anonymous"},
        {"$g $f ($c)", "Sales  (77)|anonymous"},
        {"$F-$g", "-Sales|anonymous"},
    };
    for (const row& r : rows) {
        // Set again for each row, because the previous presentation emptied the flag.
        cobjs.set(call, cobj_col::anonymous, str("true"));
        EXPECT_EQ(shown(r.mode), r.shown) << r.mode;
        // The mode presents the caller itself, so the devices are not told to hide it.
        EXPECT_EQ(T(cobjs.get(call, cobj_col::anonymous)), "");
    }
    // The empty mode leaves the flag standing, unlike the modes above.
    cobjs.set(call, cobj_col::anonymous, str("true"));
    shown("");
    EXPECT_EQ(T(cobjs.get(call, cobj_col::anonymous)), "true");
}

TEST_F(caller_presentation_test, template_expansion) {
    std::map<char, str> letters{{'g', str("Sales")}, {'f', str("105")}};
    // "$$" gives one dollar sign, a lone "$" at the end is dropped and a letter without a value
    // expands to nothing.
    struct row {
        const char* pattern;
        const char* text;
    } rows[] = {{"$$x", "$x"}, {"ab$", "ab"}, {"$z", ""}, {"$g/$f", "Sales/105"}, {"", ""}};
    for (const row& r : rows) EXPECT_EQ(T(expand_presentation_template(str(r.pattern), letters)), r.text) << r.pattern;
}

}  // namespace

}  // namespace caller_presentation_test
