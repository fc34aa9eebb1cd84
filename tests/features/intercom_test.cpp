// Intercom rings only idle desk phones (no apps, none on another call, no
// excluded User-Agent); the cell-phone code rings the usable cell rows.
#include "calls/call_callbacks.h"
#include "calls/call_prompts.h"
#include "calls/ring_devices.h"
#include "config/columns/cells.h"
#include "config/columns/registrations.h"
#include "core/int_set.h"
#include "features/call_handler.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <climits>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace intercom_test {

namespace {

// Shared between the stub, which is a plain function without access to the fixture, and the tests.
// The static outlives a single test, so SetUp has to empty it.
std::vector<std::string>& placed() {
    static std::vector<std::string> v;
    return v;
}
// Stands in for the dialler: it notes the number, with " cell" appended for a cell-phone leg, and
// creates a leg row tied to the call. The port key is derived from the row number, so two placed
// legs don't share one. Returning 0 reports success, with new_leg filled in.
int place_stub(int call, int, int, const str& number, int, bool cell, int& new_leg) {
    placed().push_back(test_log::text(number) + (cell ? " cell" : ""));
    new_leg = legs.new_row();
    legs.set(new_leg, leg_col::call, call);
    legs.set(new_leg, leg_col::port_key, str(800 + new_leg));
    return 0;
}
void respond_stub(const call_port_answer&) {}

class intercom_test : public calls_test {
protected:
    call_log_lines::scope log_scope;
    int ext = 0;
    void SetUp() override {
        calls_test::SetUp();
        ext = add_extension({"101"});
        placed().clear();
        place_outbound_call.provide(place_stub);
        call_port_respond.provide(respond_stub);
    }
    // Callbacks are cleared per call while the call records can still be listed, so this comes
    // before the base TearDown. The two providers are reset because they would otherwise stay in
    // place for later tests in the same process.
    void TearDown() override {
        for (int c : cobjs.all_ids()) cobj_clear_callbacks(c, true);
        place_outbound_call.provide(nullptr);
        call_port_respond.provide(nullptr);
        calls_test::TearDown();
    }
    // Adds a registration row for the fixture's extension. The user column holds the account
    // number as text, not the dialled name "101".
    int registration(const char* contact, const char* call_id, const char* agent) {
        int r = registrations::rows.new_row(false);
        registrations::rows.set(r, column_named(registrations::rows, str("user")), str(ext), false, false);
        registrations::rows.set(r, registrations::contact, str(contact), false, false);
        registrations::rows.set(r, registrations::callid, str(call_id), false, false);
        registrations::rows.set(r, registrations::user_agent, str(agent), false, false);
        return r;
    }
};

// Four registrations of one extension, where each of the last three fails for a different reason:
// an app contact (wrtc=true), a Call-ID in use on a live leg, and a User-Agent on the exclusion
// list. The list is split at blanks and compared without regard to case, which is why the log line
// shows the fragment in lower case.
TEST_F(intercom_test, only_idle_desk_phones_remain) {
    int desk = registration("<sip:101@127.0.0.5:5070>", "desk-1", "Yealink SIP-T46S");
    int app = registration("<sip:101@127.0.0.6:5071;wrtc=true>", "app-1", "Browser");
    int busy = registration("<sip:101@127.0.0.7:5072>", "busy-1", "Snom 720");
    int zoiper = registration("<sip:101@127.0.0.8:5073>", "zoiper-1", "ZoIPer 5 rev 12");
    int other = add_call();
    int live = add_leg(other, 60);
    // The leg refers to its registration by Call-ID, not by row number; this text is what marks
    // the third phone as busy.
    legs.set(live, leg_col::registration, str("busy-1"));
    int_set all;
    for (int r : {desk, app, busy, zoiper}) all.insert(r);
    std::vector<str> lines;
    int_set kept = intercom_registrations(all, str("101"), str("Bria ZoIPer"), &lines);
    EXPECT_EQ(test_log::text(kept.to_text()), std::to_string(desk));
    std::vector<std::string> expected = {
        "Registration <sip:101@127.0.0.6:5071;wrtc=true> for extension 101 is an app and will not be called during "
        "intercom",
        "Registration <sip:101@127.0.0.7:5072> for extension 101 has another call and will not be called during "
        "intercom",
        "User-Agent ZoIPer 5 rev 12 matches zoiper and will not be called during intercom"};
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(test_log::text(lines[i]), expected[i]);
    // Without fragments and without the live leg, every desk phone stays.
    legs.clear();
    // A null line list is accepted when no log text is wanted. The app contact is still dropped,
    // so three of the four rows remain.
    kept = intercom_registrations(all, str("101"), str(""), nullptr);
    EXPECT_EQ(kept.size(), 3u);
}

TEST_F(intercom_test, cell_phone_code_rings_the_usable_rows) {
    int caller = add_extension({"100"});
    int call = add_call();
    int leg = add_leg(call, 61, caller, true);
    cobjs.set(call, cobj_col::primary_leg, leg);
    // An empty out value counts as usable, just like "true"; the row with "false" is skipped. So
    // three rows give two placed calls, in the order the rows were added.
    struct row { const char* number; const char* out; } rows[] = {{"0170111", "false"}, {"0170222", ""}, {"0170333", "true"}};
    for (const row& r : rows) {
        int c = cells::rows.new_row(false);
        cells::rows.set(c, cells::user, str(ext), false, false);
        cells::rows.set(c, cells::number, str(r.number), false, false);
        cells::rows.set(c, cells::out, str(r.out), false, false);
    }
    {
        call_handler v(*cobjs.record(call));
        v.call_cell_phones(str("101"));
    }
    std::vector<std::string> expected = {"0170222 cell", "0170333 cell"};
    EXPECT_EQ(placed(), expected);
    // The To shows the extension under its canonical name.
    EXPECT_NE(test_log::text(cobjs.get(call, cobj_col::to)).find("101@example.com"), std::string::npos);
    // A number that names no account.
    placed().clear();
    {
        // An unknown number leaves the handler in the not_existing phase and places no leg. The
        // list was emptied before, so the check below can't be satisfied or spoiled by the first
        // half.
        call_handler v(*cobjs.record(call));
        v.call_cell_phones(str("999"));
        EXPECT_EQ(v.state(), call_handler_phase::not_existing);
    }
    EXPECT_TRUE(placed().empty());
}

}  // namespace

}  // namespace intercom_test
