// The outbound call's view of a call record: built for leg 0 over the call's
// primary leg, "is" and "if" read and written in place, i3 as the number and
// the further numbers, the state's members answering "i1".."i7" by name, and
// the phases' stored texts.
#include "calls/outbound_call.h"
#include "calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>

namespace outbound_call_test {

namespace {

std::string T(const str& s) { return test_log::text(s); }

// Gives each test one call of the application "extcall" in phase numw, with a leg on port 17 as
// its primary leg, account 42, three numbers and a duration of 3600. The expected texts in the
// tests start from these values, so a change here moves many of them.
class outbound_call_test : public calls_test {
protected:
    int call = 0, primary = 0;
    void SetUp() override {
        calls_test::SetUp();
        call = add_call("extcall");
        primary = add_leg(call, 17);
        // A view built without a leg argument takes its leg_id from this column, and through that
        // leg its port "17".
        cobjs.set(call, cobj_col::primary_leg, primary);
        cobjs.set(call, cobj_col::app_account, 42);
        cobjs.set(call, cobj_col::app_phase, str("numw"));
        // One text holds all the numbers, separated by spaces: number() answers the part before
        // the first space, +4930111, and more_numbers() the rest, +4930222 +4930333.
        cobjs.set(call, cobj_col::app_cell3, str("+4930111 +4930222 +4930333"));
        cobjs.set(call, cobj_col::app_cell5, str("3600"));
    }
    call_object& record() { return *cobjs.record(call); }
    // Reads a cell by its name, which the application's state answers for the cells it keeps.
    // Reading app_cell columns with cobjs.get shows the record's own text instead, so the two can
    // differ as long as the state holds the cells.
    std::string cell(const char* column) { return T(cobjs.get_named(call, str(column))); }
};

TEST_F(outbound_call_test, leg_zero_is_the_primary_leg) {
    outbound_call view(record());
    EXPECT_EQ(view.leg_id, primary);
    EXPECT_EQ(view.port, "17");
    EXPECT_EQ(view.account_id, 42);
    EXPECT_EQ(view.domain_id, tenant);
    EXPECT_EQ(view.state(), outbound_phase::numw);
    EXPECT_EQ(T(view.number()), "+4930111");
    EXPECT_EQ(T(view.more_numbers()), "+4930222 +4930333");
    EXPECT_EQ(T(view.max_duration), "3600");
    int other = add_leg(call, 18);
    // A leg passed explicitly wins over the primary leg, and the port follows it: the same record
    // that gave "17" now gives "18".
    outbound_call over_leg(record(), other);
    EXPECT_EQ(over_leg.leg_id, other);
    EXPECT_EQ(over_leg.port, "18");
}

TEST_F(outbound_call_test, phases_keep_their_stored_texts) {
    // The texts are matched exactly. "Connected" with a capital, an empty text and two unknown
    // words all become the phase other, whose written text is empty, so these four do not survive
    // a round trip as the named phases do.
    struct {
        const char* text;
        outbound_phase phase;
        const char* written;  // the text the phase stores
    } rows[] = {{"noise", outbound_phase::noise, "noise"},
                {"ringing1", outbound_phase::ringing1, "ringing1"},
                {"ringing2", outbound_phase::ringing2, "ringing2"},
                {"connected", outbound_phase::connected, "connected"},
                {"notallowed", outbound_phase::notallowed, "notallowed"},
                {"rmeg", outbound_phase::rmeg, "rmeg"},
                {"enter_extension", outbound_phase::enter_extension, "enter_extension"},
                {"enter_pin", outbound_phase::enter_pin, "enter_pin"},
                {"wrong_pin", outbound_phase::wrong_pin, "wrong_pin"},
                {"numw", outbound_phase::numw, "numw"},
                {"num", outbound_phase::num, "num"},
                {"ap", outbound_phase::ap, "ap"},
                {"wap", outbound_phase::wap, "wap"},
                {"ac", outbound_phase::ac, "ac"},
                {"wac", outbound_phase::wac, "wac"},
                {"wait", outbound_phase::wait, "wait"},
                {"empty", outbound_phase::empty, "empty"},
                {"dncu", outbound_phase::dncu, "dncu"},
                {"dncd", outbound_phase::dncd, "dncd"},
                {"dnc2", outbound_phase::dnc2, "dnc2"},
                {"cb1", outbound_phase::cb1, "cb1"},
                {"cb2", outbound_phase::cb2, "cb2"},
                {"busy", outbound_phase::busy, "busy"},
                {"error", outbound_phase::error, "error"},
                {"disconnected", outbound_phase::disconnected, "disconnected"},
                {"", outbound_phase::other, ""},
                {"Connected", outbound_phase::other, ""},
                {"stage1", outbound_phase::other, ""},
                {"idle", outbound_phase::other, ""}};
    for (const auto& r : rows) {
        EXPECT_EQ(outbound_phase_of(str(r.text)), r.phase) << r.text;
        EXPECT_EQ(T(outbound_phase_text(r.phase)), r.written) << r.text;
    }
    // The phase "other" is never written: the stored text stays.
    cobjs.set(call, cobj_col::app_phase, str("idle"));
    {
        // The view lives in its own block, so the check that "is" still reads "idle" comes after
        // both the call to enter_with_prompt and the view's destruction; neither may overwrite the
        // text.
        outbound_call view(record());
        EXPECT_EQ(view.state(), outbound_phase::other);
        view.enter_with_prompt(outbound_phase::other);
    }
    EXPECT_EQ(cell("is"), "idle");
    EXPECT_TRUE(test_log::logged("Extcall: Illegal state idle"));
}

TEST_F(outbound_call_test, the_cells_by_name_are_the_states_members) {
    // The view is built before the cells are written by name, so each match in the loop shows that
    // it reads the current state and holds no copy taken at construction.
    outbound_call view(record());
    struct {
        const char* cell;
        const char* value;
        std::string (*member)(const outbound_call& v);
    } rows[] = {
        {"i1", "100", [](const outbound_call& v) { return T(v.extension); }},
        {"i2", "4321", [](const outbound_call& v) { return T(v.pin); }},
        {"i3", "0301 0302", [](const outbound_call& v) { return T(v.number()) + "|" + T(v.more_numbers()); }},
        {"i5", "60", [](const outbound_call& v) { return T(v.max_duration); }},
        {"i6", "12#", [](const outbound_call& v) { return T(v.digits); }},
        {"i7", "2", [](const outbound_call& v) { return std::to_string(v.wrong_entries); }},
    };
    // The expected readings stand apart from the written values because i3 is split on the way:
    // "0301 0302" goes in, and the row's function joins number and rest as "0301|0302".
    const char* members[] = {"100", "4321", "0301|0302", "60", "12#", "2"};
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        cobjs.set_named(call, str(rows[i].cell), str(rows[i].value));
        EXPECT_EQ(rows[i].member(view), members[i]) << rows[i].cell;
        EXPECT_EQ(cell(rows[i].cell), rows[i].value) << rows[i].cell;
    }
    // The count of wrong entries answers the record's own text until it changes.
    cobjs.set(call, cobj_col::app_name, str("attendant"));
    // The cell is emptied while another application has the call, so the empty text lands in the
    // record's column. After the switch back to "extcall" the new view starts from that column.
    cobjs.set(call, cobj_col::app_cell7, str(""));
    cobjs.set(call, cobj_col::app_name, str("extcall"));
    {
        outbound_call fresh(record());
        EXPECT_EQ(fresh.wrong_entries, 0);
        EXPECT_EQ(cell("i7"), "");
        // An empty text counts as 0, and merely reading it leaves the cell empty. The first
        // increment gives 0 + 1, and only then does the cell answer "1".
        fresh.wrong_entries++;
        EXPECT_EQ(cell("i7"), "1");
    }
    // Cells the state does not keep stay the record's.
    cobjs.set_named(call, str("i4"), str("x"));
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_cell4)), "x");
}

TEST_F(outbound_call_test, the_numbers_and_is_and_if_change_in_place) {
    outbound_call view(record());
    // Only the first number is replaced; the two behind it stay. set_numbers replaces the whole
    // list, and with an empty rest it leaves "+4930333" without a trailing space.
    view.set_number(str("+4930999"));
    EXPECT_EQ(cell("i3"), "+4930999 +4930222 +4930333");
    view.set_numbers(str("+4930222"), str("+4930333"));
    EXPECT_EQ(cell("i3"), "+4930222 +4930333");
    view.set_numbers(str("+4930333"), str());
    EXPECT_EQ(cell("i3"), "+4930333");
    // Three changes to i3 went to the state alone: the record's own column still holds the text
    // from SetUp.
    EXPECT_TRUE(cobjs.get(call, cobj_col::app_cell3) == str("+4930111 +4930222 +4930333"));
    view.digits = str("12");
    EXPECT_EQ(cell("i6"), "12");
    // Entering a phase this way sets two cells at once, "is" to the phase's text and "if" to the
    // prompt "space20".
    view.enter_with_prompt(outbound_phase::wap);
    EXPECT_EQ(cell("is"), "wap");
    EXPECT_EQ(cell("if"), "space20");
    view.set_prompts(str("a.wav b.wav"));
    EXPECT_EQ(T(view.prompts()), "a.wav b.wav");
    // Another writer's change is the view's at once.
    cobjs.set_named(call, str("i5"), str("60"));
    EXPECT_EQ(T(view.max_duration), "60");
    cobjs.set(call, cobj_col::app_phase, str("ap"));
    EXPECT_EQ(view.state(), outbound_phase::ap);
}

TEST_F(outbound_call_test, views_share_the_cells_and_the_record_gets_them_when_another_application_takes_the_call) {
    {
        outbound_call outer(record());
        outer.digits = str("55");
        {
            // A second view over the same record works on the same cells, as with nested handlers
            // of one event: it sees "55", and its "9" is what the outer view reads afterwards.
            outbound_call inner(record());
            EXPECT_EQ(T(inner.digits), "55");
            inner.digits = str("9");
            inner.pin = str("1234");
        }
        EXPECT_EQ(T(outer.digits), "9");
    }
    EXPECT_EQ(cell("i6"), "9");
    EXPECT_EQ(cell("i2"), "1234");
    // The pin can be read by name, yet the record's column is still empty. Changing the
    // application name below is the step that brings "1234" and "9" into the columns.
    EXPECT_TRUE(cobjs.get(call, cobj_col::app_cell2).empty());
    cobjs.set(call, cobj_col::app_name, str("attendant"));
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_cell2)), "1234");
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_cell6)), "9");
    // A view over a call of another type leaves the cells in the record.
    {
        // The call now belongs to "attendant", so the view finds no state of its own kind. Its
        // write goes straight to the column, and it must not attach a state, which the null kind
        // confirms.
        outbound_call view(record());
        view.extension = str("100");
    }
    EXPECT_EQ(T(cobjs.get(call, cobj_col::app_cell1)), "100");
    EXPECT_EQ(record().app.kind(), nullptr);
}

TEST_F(outbound_call_test, a_call_deleted_during_the_event_is_not_written) {
    {
        outbound_call view(record());
        // The row goes while the view is still in use. The calls that follow must neither fail nor
        // bring the row back, and state() goes on answering numw, the phase from before the
        // deletion.
        cobjs.delete_row(call);
        view.enter_with_prompt(outbound_phase::connected);
        view.set_prompts(str("a.wav"));
        EXPECT_EQ(view.state(), outbound_phase::numw);
    }
    EXPECT_FALSE(cobjs.exists(call));
}

TEST_F(outbound_call_test, a_view_whose_call_went_to_another_application_writes_nothing) {
    outbound_call view(record());
    // A cobj_id of 0 marks the view as cut off from its call. The record itself still exists here,
    // so the unchanged "numw" and the empty "if" show that the view holds back its writes.
    view.cobj_id = 0;
    view.enter_with_prompt(outbound_phase::disconnected);
    view.set_prompts(str("a.wav"));
    EXPECT_EQ(cell("is"), "numw");
    EXPECT_EQ(cell("if"), "");
}

}  // namespace

}  // namespace outbound_call_test
