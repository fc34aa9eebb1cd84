#include "calls/recording_control.h"
#include "calls/call_queries.h"
#include "calls/call_control.h"
#include "calls/call_legs.h"
#include "calls/call_recording.h"
#include "calls/recording_list.h"
#include "config/accounts.h"
#include "calls/call_records.h"
#include "config/endpoints.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "util/text.h"
#include <vector>

namespace {

void note(int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_app, 5, tenant, text); }

// The connected leg of the account with the smallest id; 0 when none.
int first_connected_leg(int account) {
    int_set connected = account_active_legs_where(account, leg_col::state, str("connected"));
    return connected.empty() ? 0 : *connected.begin();
}

}  // namespace

void account_recording_control(int account, const str& action) {
    int leg = first_connected_leg(account);
    if (leg <= 0 || !legs.exists(leg)) return;
    int tenant = account_domain_id(account);
    str name = account_name(account);
    str port = legs.get(leg, leg_col::port_key);
    if (action == "on" || action == "off") {
        port_record_command(port, action);
        note(tenant, format_text("Turn recording %s, user %s", {format_arg_str(action), format_arg_str(name)}));
        return;
    }
    if (action != "abort" && action != "mute" && action != "unmute") return;
    for (int other : cobj_active_legs(legs.get(leg, leg_col::call))) {
        if (action == "abort") {
            std::vector<recording_entry> made;
            recording_list_parse(legs.get(other, leg_col::recordings), made);
            if (!made.empty()) {
                port_start_recording(port, str("tape"), str(), str(), false, str());
                for (const recording_entry& r : made) {
                    note(tenant, format_text("User %s aborted recording of %s",
                                             {format_arg_str(name), format_arg_str(r.filename)}));
                    media_file_invalidate(tenant, r.filename, false);
                }
            }
            legs.set(other, leg_col::recordings, str());
            continue;
        }
        bool mute = action == "mute";
        call_port_recording_mute(legs.get(other, leg_col::port_key), mute);
        std::set<str> modes = str_split_set(legs.get(other, leg_col::recording_modes), ' ');
        if (mute) modes.insert(str("mute"));
        else modes.erase(str("mute"));
        legs.set(other, leg_col::recording_modes, str_set_join_space(modes));
        note(tenant, format_text(mute ? "User %s muted recording" : "User %s unmuted recording", {format_arg_str(name)}));
    }
}
