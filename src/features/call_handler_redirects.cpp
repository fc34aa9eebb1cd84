// Redirecting a call of the call handler, the test whether a forwarding
// destination leads back to the caller, and the music of held extension calls.
#include "calls/call_callbacks.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "config/account_hooks.h"
#include "calls/call_objects.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/moh_prompts.h"
#include "core/format.h"
#include "core/str.h"
#include "features/call_forwarding.h"
#include "features/call_handler.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "calls/call_records.h"

// Moves a call on to another destination and settles two related questions: whether a forward
// would lead back to the caller, and which music a held extension call hears. A redirect either
// hands the call off and dials at once or, while an extension rings and the destination is no
// account, only stores the number and changes the state. The loop and self tests end the call
// themselves. The music lookup shares no state with the rest and falls back from the extension to
// the domain.
void call_handler::redirect(const str& destination, const str& reason) {
    using p = call_handler_phase;
    // Every redirect counts, so forward chains and redirect ping-pong end.
    if (cobj_redirect_limit_reached(call)) {
        cobj_hangup(call, 482, str("Loop Detected"), false);
        return;
    }
    cobj_clear_callbacks(call, false);
    int destination_account = account_find_by_alias(domain, destination);
    // The first test matters because an outside number gives account 0, which must not count as a
    // match for an unset target.
    if (destination_account && destination_account == target) {
        log(3, format_text("Cannot redirect to myself (reason=%s)", {format_arg_str(reason)}));
        unavailable();
        return;
    }
    if ((state() == p::ringing || state() == p::ring_redirect) && !destination_account) {
        log(5, format_text("Redirecting to external number %s (reason=%s)",
                           {format_arg_str(destination), format_arg_str(reason)}));
        // Nothing is dialled on this path: the diversion, the fax detection and the port's music
        // stay as they are.
        redirect_to = destination;
        set_state(p::redirecting);
        return;
    }
    log(5, format_text("Redirect to %s (reason=%s)", {format_arg_str(destination), format_arg_str(reason)}));
    str number = account_normalize_phone_number(domain, destination);
    stop_fax_detection();
    if (!port.empty()) port_play_music(port, str(), str(), 0, -512);
    if (!reason.empty()) call_set_diversion(call, target, reason);
    // Dialled as the forwarding extension with its own dial plan: a forward
    // never reaches what that extension could not dial itself.
    int forwarding = target;
    int dialling = hand_off();
    cobj_dial_number(forwarding, account_dial_plan_id(forwarding), dialling, number);
}

bool call_handler::forward_leads_to_caller(const str& destination) {
    // Without a leg or with an outside caller this is 0, and the answer is no.
    int caller = leg ? legs.get(leg, leg_col::account) : 0;
    if (!caller) return false;
    int destination_account = account_find_by_alias(domain, destination);
    if (destination_account == caller) return true;
    // A transferred call may also lead back to whoever transferred it: if 41 transfers a colleague
    // to 42 and 42 forwards to 41, the answer is yes.
    str referred_by = record.referred_by;
    if (referred_by.empty()) return false;
    int transferor = account_find_by_alias(domain, name_addr::from_text(referred_by).uri.get_user());
    // The test for a nonzero transferor keeps two unknown numbers, both 0, from counting as the
    // same account.
    return transferor && transferor == destination_account;
}

void extension_music_on_hold(int holding_leg, int tenant, str& source, str& seek, int& volume, int& music) {
    int extension = holding_leg ? legs.get(holding_leg, leg_col::account) : 0;
    if (account_is_extension(extension)) {
        int row = extensions::rows.get(users::rows.get(extension, users::id).to_int(), extensions::moh).to_int();
        // The row is reported in music only when it yields a source.
        if (moh_row_source(row, tenant, source, seek, volume)) {
            music = row;
            return;
        }
    }
    domain_music_on_hold(tenant, source, seek, volume, music);
}
