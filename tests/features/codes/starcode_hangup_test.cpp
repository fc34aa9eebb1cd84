// The hang-up of a star-code call ends the calls its trunk caller's extension
// parked, and nothing else.
#include "features/codes/starcode_hangup.h"
#include "tests/calls/call_log_lines.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace starcode_hangup_test {

namespace {

class starcode_hangup_test : public calls_test {
protected:
    call_log_lines::scope call_log_scope;
};

TEST_F(starcode_hangup_test, parked_calls_end_with_a_trunk_caller) {
    struct row {
        const char* trunk;
        bool primary;
        const char* state;
        std::vector<std::string> hangups;
    } rows[] = {
        {"3", true, "connected", {"P1 486 Busy Here", "P2 486 Busy Here", "S 486 Busy Here"}},
        {"", true, "connected", {"S 486 Busy Here"}},
        {"3", false, "connected", {"P1 486 Busy Here", "P2 486 Busy Here", "S 486 Busy Here"}},
        {"3", false, "menu", {}},
    };
    for (const row& r : rows) {
        cobjs.clear();
        legs.clear();
        calls_fixture::hangups().clear();
        int ext = add_extension({"40"});
        int s = add_call("starcode");
        cobjs.set(s, cobj_col::app_phase, str(r.state));
        int primary = add_leg(s, 7, ext, true);
        legs.set(primary, leg_col::trunk, str(r.trunk));
        cobjs.set(s, cobj_col::primary_leg, primary);
        int other = add_leg(s, 8);
        int p1 = add_call("orbit"), p2 = add_call("orbit"), elsewhere = add_call("orbit");
        cobjs.set(p1, cobj_col::handling_account, ext);
        cobjs.set(p2, cobj_col::handling_account, ext);
        cobjs.set(elsewhere, cobj_col::handling_account, ext + 1);
        starcode_call_hangup(s, r.primary ? primary : other, primary);
        std::vector<std::string> want;
        for (std::string h : r.hangups) {
            std::string id = h.substr(0, h.find(' '));
            int call = id == "P1" ? p1 : id == "P2" ? p2 : s;
            want.push_back(std::to_string(call) + h.substr(h.find(' ')));
        }
        EXPECT_EQ(calls_fixture::hangups(), want) << r.trunk << " " << r.primary << " " << r.state;
        if (want.size() == 3) {
            EXPECT_TRUE(call_log_lines::logged("Starcode hangup related call " + std::to_string(p1)));
        }
    }
    EXPECT_EQ(starcode_call_hold(1, true, true), 1);
}

}  // namespace

}  // namespace starcode_hangup_test
