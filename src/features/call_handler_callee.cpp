// The called party's side of a call-handler call: the menu a cell phone or
// the answering person of a screened call hears, its keys, the confirmation
// that connects the call, callbacks noted for the caller, and the splitting of
// a cell-phone leg into a call of its own that runs the tenant's feature code.
#include "calls/blind_transfer.h"
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_dtmf.h"
#include "calls/call_expiry.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "calls/dial_number.h"
#include "calls/leg_responses.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "core/format.h"
#include "core/log.h"
#include "features/call_handler.h"
#include "features/call_handler_internal.h"
#include "features/codes/starcode_call.h"
#include "features/voicemail/mailbox_call.h"
#include "sip/leg_control.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"

namespace {

int leg_by_reference(int call, const str& reference) {
    if (reference.empty()) return 0;
    // The port index alone may name a leg of another call, so a leg counts only while its call
    // cell equals `call`. An empty, unknown or foreign reference gives 0, on which the callers
    // drop the event.
    int found = legs.find(leg_col::port_key, reference);
    return found && legs.get(found, leg_col::call) == call ? found : 0;
}

// A new call object holding every cell of the old one, the leg moved to it.
int move_leg_to_copy(int call, int moved_leg) {
    int copy = cobjs.copy_row(call);
    // From here leg_by_reference on the old call no longer finds the leg, so its later keys and
    // prompt ends do not act on the caller's call.
    legs.set(moved_leg, leg_col::call, copy);
    cobjs.set(copy, cobj_col::primary_leg, moved_leg);
    return copy;
}

// Runs the tenant's code_cm for the copy. Recognition by a cell number is no
// login: the code runs without the PIN having been given, so a code that
// needs the owner's PIN asks for it.
void run_cell_code(int copy, int moved_leg, const str& code) {
    call_set_context(copy, legs.get(moved_leg, leg_col::account), str("starcode"), 0);
    // The record is fetched only once the copy has its new context, and nothing runs when there is
    // none.
    call_object* record = cobjs.record(copy);
    if (!record) return;
    starcode_call view(*record);
    view.process_code(code, false);
}

}  // namespace

// Repeats the menu: each time a prompt ends on the called leg in ask4 or callback_added, it is
// played again. In any other phase the leg stays silent.
void call_handler::on_callee_playback_end(const str& leg_ref) {
    using p = call_handler_phase;
    int other = leg_by_reference(call, leg_ref);
    if (!other) return;
    if (state() == p::ask4 || state() == p::callback_added) play_to_leg(other, callee_menu_prompt());
}

void call_handler::on_callee_dtmf(const str& leg_ref, const str& key) {
    using p = call_handler_phase;
    int other = leg_by_reference(call, leg_ref);
    if (!other) return;
    // The code below looks only at key.at(0), so an empty or longer key must not get past this
    // point.
    if (key.length() != 1) {
        log(1, format_text("Received unknown DTMF %s", {format_arg_str(key)}));
        return;
    }
    if (call_handler_phase_in(state(), {p::ask4, p::ringing, p::ask3})) {
        // A leg without a trunk is confirmed by its first key, whichever it is. A leg on a trunk
        // must be "alerting", otherwise its keys are ignored.
        if (legs.get(other, leg_col::trunk).empty()) {
            legs.set(other, leg_col::cell_phone_state, str("confirmed"));
        } else if (legs.get(other, leg_col::cell_phone_state) != "alerting") {
            return;
        }
        // Comes before the key is told apart, so a key without a menu entry, such as 9, also ends
        // the competing legs.
        cobj_hangup_other_legs(call, other, 1487, str("Request Terminated"));
        int c = key.at(0);
        if (c == '1') {
            discard_recorded_name();
            confirm_leg(other, 200);
        } else if (c == '2') {
            discard_recorded_name();
            // The leg leaves the call first; the busy outcome then runs on the old call, for the
            // caller.
            split_cell_leg(other);
            destination_busy();
        } else if (c == '3') {
            if (!account_has_voice_mailbox(target)) return;
            discard_recorded_name();
            split_cell_leg(other);
            to_mailbox(str("deflection"), 0);
        } else if (c == '4') {
            // Digits of an earlier, cancelled attempt would otherwise stand in front of the new
            // number. The leg stays in this call because its next keys are collected in
            // ring_redirect.
            redirect_to = str();
            set_state(p::ring_redirect);
        } else if (c == '5') {
            discard_recorded_name();
            int parker = legs.get(other, leg_col::account);
            // Parking names both legs while the called one still belongs to this call; only then
            // is it moved to the copy.
            orbit_park_call(domain, parker, call, leg, other, parker, 1);
            split_cell_leg(other);
        } else if (c == '6') {
            discard_recorded_name();
            split_cell_leg(other);
            add_callback_number();
        } else if (c == '0') {
            str escape = mailbox_escape_target(domain, target);
            if (escape.empty()) return;
            discard_recorded_name();
            redirect(escape, str("deflection"));
        }
        return;
    }
    if (state() == p::ring_redirect) {
        leg_set_code_and_play(other, legs.get(other, leg_col::port_key), str(), false, false, false, str(), 200, str("Ok"),
                              false);
        int c = key.at(0);
        if (c >= '0' && c <= '9') {
            // With 64 keys held, a 65th digit is logged and dropped, while "#" and "*" still work.
            if (redirect_to.length() >= call_handler_max_keys) {
                log(8, format_text("Ignoring the DTMF %s in the state %s",
                                   {format_arg_str(key), format_arg_str(state_text())}));
                return;
            }
            redirect_to += key;
        } else if (c == '#') {
            discard_recorded_name();
            // The collected digits are used only after the leg has left, so the redirect acts on
            // the caller's call without it.
            split_cell_leg(other);
            redirect(redirect_to, str("deflection"));
        } else if (c == '*') {
            // A star counts as part of the number only in first place: "*", "7", "2" collects
            // "*72". After any key it cancels and returns to the ask4 menu.
            if (redirect_to.empty())
                redirect_to = key;
            else
                set_state(p::ask4);
        }
        return;
    }
    if (state() == p::connected) {
        if (key == "1") {
            selection = str();
            discard_recorded_name();
            confirm_leg(other, 200);
        }
        arm_timer(5, str("on_dtmf_timeout"));
    }
}

// Feeds a made-up response into handle_leg_response, the leg being named by its port index.
// `internal` lets the receiver tell it from a real answer.
void call_handler::confirm_leg(int other_leg, int status) {
    leg_response response;
    response.id = legs.get(other_leg, leg_col::port_key);
    response.code = status;
    response.reason = str("Internally Generated");
    response.internal = true;
    handle_leg_response(response);
}

void call_handler::add_callback_number() {
    int owner = record.handling_account;
    str number = call_caller_user(call);
    if (owner && !number.empty()) {
        str list = account_setting(owner, extensions::callback);
        if (list.empty())
            list = number;
        else if (!str_list_contains(list, number, ' '))
            list += str(" ") + number;
        account_set_setting(owner, extensions::callback, list);
    }
    // Entered whether or not the list changed, so a caller already listed gets the same outcome.
    set_state(call_handler_phase::callback_added);
}

void call_handler::split_cell_leg(int other_leg) {
    // The leg moves even when the tenant has no code_cm; the copy then just holds it. `call` keeps
    // naming the old call, on which the caller's outcome continues.
    int copy = move_leg_to_copy(call, other_leg);
    str code = domains::rows.get(domain, domains::code_cm);
    if (code.empty()) return;
    log(8, str("Split cell phone off"));
    run_cell_code(copy, other_leg, code);
}

// Does the work of split_cell_leg without a call_handler view, so the tenant comes from the
// extension instead of the view's domain. A leg whose call no longer exists is left alone.
void process_pound_pound_run(int pound_leg, int extension) {
    int call = legs.get(pound_leg, leg_col::call);
    if (!cobjs.exists(call)) return;
    int tenant = account_domain_id(extension);
    cobj_log(call, log_app, 8, tenant, str("Process ##"), str());
    int copy = move_leg_to_copy(call, pound_leg);
    str code = domains::rows.get(tenant, domains::code_cm);
    if (code.empty()) return;
    run_cell_code(copy, pound_leg, code);
}

// The leg number becomes a port index that on_callee_dtmf resolves again, which also checks that
// the leg belongs to this call.
void call_handler::on_leg_key(int other_leg, const str& key) { on_callee_dtmf(legs.get(other_leg, leg_col::port_key), key); }

void call_handler_callee_events(call_app_handlers& handlers) {
    handlers.on_leg_dtmf = call_app_event<&call_handler::on_leg_key>;
    handlers.on_leg_playback_end = call_app_event<&call_handler::on_leg_playback>;
}
