/*
 * Turns the live calls of one queue into a JSON document for web clients, and sorts a call's state
 * text into classes. Each call becomes one object in a comma-joined list, which the last step
 * wraps with the queue's name and the current time. Nothing is kept between requests.
 */
#include "features/queues/queue_status.h"
#include "config/accounts.h"
#include "config/lookup.h"
#include "core/format.h"
#include "features/queues/queue_call.h"
#include "util/text.h"
#include "calls/call_records.h"

// The text is turned into a phase first, so which states count as waiting is decided in
// acd_phase_before_agent and not by comparing words here.
bool acd_state_waiting(const str& state) { return acd_phase_before_agent(acd_phase_of(state)); }

bool acd_state_connected(const str& state) { return state == "connected"; }

bool acd_state_not_connected(const str& state) { return !(state == "connected"); }


str acd_status_json(int queue) {
    str calls;
    for (int call : cobjs.find_all(cobj_col::app_account, queue, cobj_col::private_call, str())) {
        auto cell = [&](cobj_field column) { return cobjs.get(call, column); };
        // The list shows the stamps and durations as the call wrote them.
        auto text = [&](auto column) { return cobjs.text(call, column); };
        // Extension numbers stand bare in the list, so that they read as numbers.
        str missed;
        // Account ids separated by blanks; an id that is not an extension is skipped. The comma
        // goes in only before a further name, so two ids named 401 and 402 give 401,402.
        for (const str& id : str_split_list(cell(cobj_col::missed), ' ')) {
            int agent = id.to_int();
            if (!account_is_extension(agent)) continue;
            if (!missed.empty()) missed += ",";
            missed += account_name(agent);
        }
        int answered = cobjs.get(call, cobj_col::handling_account);
        if (!calls.empty()) calls += ",";
        // Only the first word of the colour is sent, and "extension" stays empty until
        // handling_account is above zero.
        calls += format_text(
            "{\"id\":%j,\"pickup\":%j,\"from\":%j,\"to\":%j,\"start\":%j,\"ivr\":%j,\"ring\":%j,\"talk\":%j,"
            "\"state\":%j,\"lang\":%j,\"color\":%j,\"missed\":[%s],\"extension\":%j}",
            {format_arg_str(cell(cobj_col::call_id)), format_arg_int(cobjs.get(call, cobj_col::primary_leg)), format_arg_str(cell(cobj_col::from)),
             format_arg_str(cell(cobj_col::to)), format_arg_str(text(cobj_col::accounting_start)), format_arg_str(text(cobj_col::waiting_ms)),
             format_arg_str(text(cobj_col::ringing_ms)), format_arg_str(text(cobj_col::talking_ms)), format_arg_str(cell(cobj_col::app_phase)),
             format_arg_str(cell(cobj_col::language)), format_arg_str(acd_call_color(call).field(0, ' ')), format_arg_str(missed),
             format_arg_str(answered > 0 ? account_name(answered) : str())});
    }
    return format_text("{\"name\":%j,\"now\":%j,\"calls\":[%s]}",
                       {format_arg_str(account_name(queue)), format_arg_str(acd_now().to_text()), format_arg_str(calls)});
}
