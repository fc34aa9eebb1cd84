// The calls fixture with recorders for what dialling and transfers tell the
// call ports: leg answers (hang-ups), REFER answers and NOTIFYs, media-state
// copies and identity updates, and groups that grant permissions.
#pragma once
#include "calls/attended_transfer.h"
#include "calls/call_log.h"
#include "calls/caller_id_updates.h"
#include "calls/call_queries.h"
#include "calls/call_star_codes.h"
#include "core/format.h"
#include "core/log.h"
#include "calls/call_prompts.h"
#include "calls/dial_number.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/groups.h"
#include "tests/calls/calls_fixture.h"
#include "calls/call_records.h"
#include <algorithm>
#include <string>
#include <vector>

namespace transfer_fixture {

// Turns what the call code sends through its ports into lines of text that tests compare word for
// word. The record functions append to one process-wide list; transfer_test empties it and
// installs them in SetUp, then detaches them in TearDown. Hang-ups are kept apart, in the list of
// calls_fixture, and log lines are read from test_log. Tests act on calls and legs and afterwards
// ask happened, hung or said what came of it.
inline std::vector<std::string>& events() {
    static std::vector<std::string> v;
    return v;
}
inline std::string t(const str& s) { return test_log::text(s); }
// Gives lines such as "respond KEY 404 Not Found". The reason is always preceded by a space, so an
// empty one leaves a trailing blank that an expected line needs too.
inline void record_respond(const call_port_answer& a) {
    events().push_back("respond " + t(a.port_key) + " " + std::to_string(a.code) + " " + t(a.reason));
}
// The sequence number stands before the code: "answer KEY 7 202 Accepted".
inline void record_answer(const str& key, uint32_t cseq, int code, const str& reason) {
    events().push_back("answer " + t(key) + " " + std::to_string(cseq) + " " + std::to_string(code) + " " + t(reason));
}
inline void record_notify(const str& key, const str& sipfrag) { events().push_back("notify " + t(key) + " " + t(sipfrag)); }
// The line names the target first, the reverse of the parameter order.
inline void record_copy(const str& source, const str& target) {
    events().push_back("copy " + t(target) + " from " + t(source));
}
// The star-code processor's least form, as the features register it.
inline void record_star_code(int call, int, int, const str& code) {
    // Goes through the cobj_log port, which SetUp provides. The code is logged before the hang-up,
    // so a test can check both the line and the 404.
    cobj_log(call, log_app, 8, cobj_domain(call), format_text("Process star code %s", {format_arg_str(code)}), empty_str);
    cobj_hangup(call, 404, str("Not Found"), false);
}
inline void record_identity(const str& key, const str& identity) {
    events().push_back("identity " + t(key) + " " + t(identity));
}

}  // namespace transfer_fixture

class transfer_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        // The list outlives a test, so without this a line from an earlier one could satisfy
        // happened.
        transfer_fixture::events().clear();
        call_port_respond.provide(transfer_fixture::record_respond);
        refer_answer.provide(transfer_fixture::record_answer);
        refer_notify.provide(transfer_fixture::record_notify);
        leg_copy_media_state.provide(transfer_fixture::record_copy);
        call_port_send_identity.provide(transfer_fixture::record_identity);
        starcode_process_code.provide(transfer_fixture::record_star_code);
        cobj_log.provide(call_object_log);
    }
    void TearDown() override {
        // This port gets its regular sender back, while the ports below are left without a
        // provider. All are switched before the base TearDown, so nothing it does reaches a
        // recorder.
        call_port_respond.provide(call_port_answer_send);
        refer_answer.provide(nullptr);
        refer_notify.provide(nullptr);
        leg_copy_media_state.provide(nullptr);
        call_port_send_identity.provide(nullptr);
        starcode_process_code.provide(nullptr);
        cobj_log.provide(nullptr);
        calls_test::TearDown();
    }
    static std::vector<std::string>& events() { return transfer_fixture::events(); }
    // Needs the whole line to match and says nothing about order or count; a test that cares for
    // those looks at events() itself.
    static bool happened(const std::string& e) {
        return std::find(events().begin(), events().end(), e) != events().end();
    }
    // A line of the system log, also as a call's log line ("Call %d: ...").
    static bool said(const std::string& text) {
        for (const std::string& line : test_log::texts()) {
            if (line == text) return true;
            // Cuts at the first ": " alone, so "Call 12: Leg: gone" matches the text "Leg: gone".
            size_t colon = line.find(": ");
            if (line.rfind("Call ", 0) == 0 && colon != std::string::npos && line.substr(colon + 2) == text) return true;
        }
        return false;
    }
    // Returns a copy, so changing the result leaves the recorded hang-ups as they are.
    static std::vector<std::string> hangups() { return calls_fixture::hangups(); }
    static bool hung(const std::string& e) {
        auto& h = calls_fixture::hangups();
        return std::find(h.begin(), h.end(), e) != h.end();
    }
    // A group of the tenant whose members hold the permission toward the named accounts.
    void grant(const char* member, const char* permission, const char* target) {
        int g = groups::rows.new_row(false);
        groups::rows.set(g, groups::name, str("g"), false, false);
        groups::rows.set(g, groups::domain, str(tenant), false, false);
        groups::rows.set(g, groups::members, str((std::string("{\"specific\":[\"") + member + "\"]}").c_str()), false, false);
        groups::rows.set(g, groups::owner, str(), true, false);
        int p = group_permissions::rows.new_row(false);
        // The group's row number in ref is what ties the permission to the group.
        group_permissions::rows.set(p, group_permissions::ref, str(g), false, false);
        group_permissions::rows.set(p, group_permissions::name, str(permission), false, false);
        group_permissions::rows.set(p, group_permissions::scope, str((std::string("{\"specific\":[\"") + target + "\"]}").c_str()),
                              true, false);
        // The rows are written directly to the tables, so the cache is rebuilt after the last of
        // them; done earlier, it would miss the permission.
        group_cache_rebuild(tenant);
    }
    // Columns are looked up by name at run time, so the compiler does not notice a misspelt one.
    std::string cell(int call, const char* column) { return test_log::text(cobjs.get_named(call, str(column))); }
    std::string leg_cell(int leg, const char* column) { return test_log::text(legs.get_named(leg, str(column))); }
    void set_cell(int call, const char* column, const char* value) { cobjs.set_named(call, str(column), str(value)); }
    void set_leg(int leg, const char* column, const char* value) { legs.set_named(leg, str(column), str(value)); }
};
