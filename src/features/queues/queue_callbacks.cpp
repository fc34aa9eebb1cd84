/*
 * Turns a caller's wish, or a lost call, into a callback request, and picks the list row to call
 * up. The dialogue runs on the call's state: the offer leads to cbreq when the caller's own number
 * can be dialled and to cbent otherwise, keys move between the two, and scheduling ends in cbcon.
 * Between those steps the number lives in the call record's callback_number, which has to be
 * filled before confirming or scheduling. Missed callers skip the dialogue but pass the same dial
 * plan check and are filed in the same rows.
 */
#include "features/queues/queue_callbacks.h"
#include "calls/call_legs.h"
#include "calls/call_object.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/dial_plans.h"
#include "calls/number_formats.h"
#include "calls/spoken_numbers.h"
#include "calls/spoken_prompts.h"
#include "config/account_hooks.h"
#include "config/account_numbers.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/acds.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/outbounds.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/email_notifications.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_entry.h"
#include "features/voicemail/callback_requests.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {

const str col_callback_number("callback_number"), col_callback_name("callback_name");

str setting(acd_call& view, column c) { return acd_setting(view.queue, c); }

name_addr caller(acd_call& view) { return name_addr::from_text(view.record.from); }

str global_form(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}
str local_form(int tenant, const str& number) {
    return phone_number_forms::domain_local_number(tenant, number);
}

// The row of the number in the queue's list, made pending again with the
// place in line; a new one when the number has none.
void file_entry(acd_call& view, const str& number, const str& name, const str& place) {
    // Numbers are compared as text, so callers pass the global form; another spelling of the same
    // number would open a second row.
    int row = outbounds::rows.find(outbounds::user, str(view.queue), outbounds::number, number);
    if (row > 0) {
        outbounds::rows.set(row, outbounds::pos, place, false);
        // An empty status is what acd_next_callup_entry searches for, so this makes a finished row
        // eligible again. The row's name, wait and time stay as they were, and the last two can
        // still hold it back.
        outbounds::rows.set(row, outbounds::status, str(), false);
        outbounds::rows.set(row, outbounds::atts, str(), true);
        return;
    }
    row = outbounds::rows.new_row(false);
    outbounds::rows.set(row, outbounds::number, number, false);
    outbounds::rows.set(row, outbounds::name, name, false);
    outbounds::rows.set(row, outbounds::pos, place, false);
    // Written last, so a search by queue does not match the row before its number, name and place
    // are filled.
    outbounds::rows.set(row, outbounds::user, str(view.queue), true);
}

void back_into_queue(acd_call& view) { acd_incoming_call(view); }

}  // namespace

// "12.345678" gives 12345678 microseconds. A shorter fraction counts as whole milliseconds, so
// "12.345" gives 12345000 and "12.5" gives 12005000. Digits after the sixth are cut, and a
// fraction that is no integer is ignored, leaving the whole seconds. The zero result for
// unreadable text lies in the past, so such a time does not hold an entry back.
usec_time acd_list_time(const str& text) {
    int dot = text.find(str("."));
    str whole = dot < 0 ? text : text.left(dot);
    if (whole.empty() || !whole.is_integer()) return usec_time();
    uint64_t us = uint64_t(whole.to_long()) * 1000000u;
    if (dot >= 0) {
        str fraction = text.substr(dot + 1);
        if (!fraction.empty() && fraction.is_integer()) {
            uint64_t f = uint64_t(fraction.left(6).to_long());
            us += fraction.length() >= 6 ? f : f * 1000u;
        }
    }
    return usec_time(us);
}

void acd_silence_caller(acd_call& view) {
    leg_set_code_and_play(view.leg, view.call_id, str(), false, false, false, str(), 200, str("Ok"), false);
    port_play_music(view.call_id, str(), str(), 0, -512);
}

bool acd_callback_allowed(acd_call& view, const str& global_number) {
    int plan = setting(view, acds::callback_dialplan).to_int();
    // Without a callback plan of its own, the queue falls back to the dial plan of its account.
    if (plan <= 0) plan = account_dial_plan_id(view.queue);
    str glob = dial_plan::rows.get(plan, dial_plan::glob);
    // The plan has to see the number in the form its patterns expect: the tenant's local form, or
    // the plan's own format when glob is set.
    str number = glob.empty() ? local_form(view.tenant, global_number)
                              : format_number_for_plan(global_number, glob, domains::rows.get(view.tenant, domains::country_code),
                                                       domains::rows.get(view.tenant, domains::area_code));
    view.log(7, format_text("Check if %s can call back on dial plan %s",
                            {format_arg_str(number), format_arg_str(dial_plan::rows.get(plan, dial_plan::name))}));
    int code = dial_plan_route({plan, view.call, view.tenant, view.queue, number}).code;
    // Only these two routing results let the callback go ahead; any other code refuses the number.
    return code == 0 || code == 5;
}

// Reads the number from the call record, so callback_number must be set first. The new state is
// what makes keys 1 and 2 count as answers.
void acd_confirm_callback_number(acd_call& view) {
    str spoken = phone_number_prompts(view.call, view.tenant, view.record.callback_number);
    view.play(format_text("$a/aa_callback_confirm1.wav %s space5 $a/aa_callback_confirm2.wav space50",
                          {format_arg_str(spoken)}),
              false);
    view.set_state(acd_phase::cbreq);
}

void acd_offer_callback(acd_call& view) {
    str flag_alias = setting(view, acds::callback_flag);
    int flag = flag_alias.empty() ? 0 : account_find_by_alias(view.tenant, flag_alias);
    // Only an existing service flag whose state is "false" blocks the offer. An empty alias, an
    // unknown one or an account of another type lets it through.
    if (flag > 0 && account_is_service_flag(flag) && account_service_flag_state_text(flag) == "false") {
        cobj_log(view.call, log_app, 6, view.tenant,
                 format_text("Service flag %s is inactive, not offering callback", {format_arg_str(flag_alias)}),
                 empty_str);
        return;
    }
    name_addr from = caller(view);
    // Going through the global form first brings differently written caller numbers to one local
    // form.
    str global = global_form(view.tenant, from.uri.get_user());
    str local = local_form(view.tenant, global);
    acd_silence_caller(view);
    cobjs.set(view.record, cobj_col::callback_name, from.get_display_name());
    // A caller id that is not a number, or one the dial plan refuses, leads to keying in a number
    // instead.
    if (is_number_text(local) && acd_callback_allowed(view, global)) {
        cobjs.set(view.record, cobj_col::callback_number, local);
        acd_confirm_callback_number(view);
        return;
    }
    // Keyed digits are appended to this field, so it has to start empty.
    cobjs.set(view.record, cobj_col::callback_number, str());
    view.play(str("$a/aa_callback_enter.wav $a/aa_callback_cancel.wav space50"), false);
    view.set_state(acd_phase::cbent);
}

// The star key is tested before the state, so it leads back into the queue from either step. In
// cbreq, keys other than 1 and 2 are ignored and the caller can still answer.
void acd_callback_key(acd_call& view, const str& key) {
    if (key == "*") {
        back_into_queue(view);
        return;
    }
    if (view.state() == acd_phase::cbreq) {
        if (key == "1") {
            acd_schedule_callback(view);
        } else if (key == "2") {
            // The refused number is cleared, or the new digits would be added behind it.
            cobjs.set(view.record, cobj_col::callback_number, str());
            view.play(str("$a/aa_callback_enter.wav space50"), false);
            view.set_state(acd_phase::cbent);
        }
        return;
    }
    if (view.state() != acd_phase::cbent) return;
    str number = view.record.callback_number;
    if (key.length() == 1 && key.at(0) >= '0' && key.at(0) <= '9') {
        // The first digit cuts the prompt short. This runs for digits over the length limit too,
        // although those are not stored.
        acd_silence_caller(view);
        // Digits past any real number's length would only grow the row.
        if (number.length() < acd_callback_number_most) cobjs.set(view.record, cobj_col::callback_number, number + key);
        return;
    }
    if (key != "#") return;
    // A bare # counts as invalid input, just like a number the dial plan refuses; the state stays
    // cbent in both cases.
    if (!number.empty() && acd_callback_allowed(view, global_form(view.tenant, number))) {
        acd_confirm_callback_number(view);
        return;
    }
    view.play(str("$a/aa_callback_invalid.wav $a/aa_callback_cancel.wav space50"), false);
}

void acd_schedule_callback(acd_call& view) {
    // The record may hold the local form or the digits as keyed. Filing the global form lets
    // file_entry find the row of an earlier request.
    str number = global_form(view.tenant, view.record.callback_number);
    str method = setting(view, acds::callback_method);
    if (method == "mailbox") {
        int mailbox = account_find_by_alias(view.tenant, setting(view, acds::callback_mailbox));
        // The mailbox must be an extension whose mailbox is not switched off. Otherwise nothing is
        // filed and the call stays in its present state.
        if (mailbox <= 0 || !account_is_extension(mailbox) || account_setting(mailbox, extensions::mb_enable) == "false") {
            view.log(5, str("Please specify what mailbox should be used for the callback"));
            return;
        }
        voicemail_add_callback_request(view.tenant, mailbox, number, view.record.from,
                                       view.record.to, legs.get(view.leg, leg_col::sip_call_id));
    } else {
        // With "list" the place stays empty, which acd_next_callup_entry requires of its rows.
        // Other list methods store the time the caller entered, so the callback keeps the caller's
        // place in line.
        str place = method == "list" ? str() : call_time_text(view.entered);
        file_entry(view, number, view.record.callback_name, place);
        if (method == "list") {
            view.log(5, format_text("Scheduled manual callback for %s",
                                    {format_arg_str(domain_display_number(view.tenant, number))}));
            notify_callback_added(view.tenant, view.queue, view.call);
        }
        // Has to follow file_entry, because the due state is worked out from the stored rows.
        acd_update_callback_notification(view.tenant, view.queue);
    }
    view.play(str("$a/bi_thank_you.wav"), false);
    view.set_state(acd_phase::cbcon);
}

void acd_add_missed_caller(acd_call& view) {
    str rule = setting(view, acds::add_missed);
    // "all" takes callers lost before an agent was reached, "abandoned" those marked as abandoned,
    // and "ring" those lost while ringing. Any other setting files nothing.
    bool act = (rule == "all" && acd_phase_before_agent(view.state())) ||
               (rule == "abandoned" && view.record.abandoned == "true") ||
               (rule == "ring" && view.state() == acd_phase::ringing);
    if (!act) return;
    name_addr from = caller(view);
    str global = global_form(view.tenant, from.uri.get_user());
    if (!is_number_text(local_form(view.tenant, global)) || !acd_callback_allowed(view, global)) {
        view.log(4, format_text("Cannot add number %s to the callback list", {format_arg_str(global)}));
        return;
    }
    usec_time place = acd_now();
    int64_t delay = setting(view, acds::missed_delay).to_long();
    // A delay of 60 puts the caller a minute behind the present moment in line; a negative delay
    // counts as 0.
    place.v += uint64_t(delay > 0 ? delay : 0) * 1000000u;
    file_entry(view, global, from.get_display_name(), call_time_text(place));
    acd_update_callback_notification(view.tenant, view.queue);
    notify_callback_added(view.tenant, view.queue, view.call);
}

// Takes the first row that passes, in the order the table returns them, not the oldest. The
// notification update calls this as a plain test for anything due.
int acd_next_callup_entry(int queue) {
    usec_time now = acd_now();
    int64_t gap = acd_setting(queue, acds::cugap).to_long();
    for (int row : outbounds::rows.find_all(outbounds::user, str(queue), outbounds::status, str())) {
        // Rows with a place in line are passed over here; only those filed without one are called
        // up this way.
        if (!outbounds::rows.get(row, outbounds::pos).empty()) continue;
        str wait = outbounds::rows.get(row, outbounds::wait);
        if (!wait.empty() && now < acd_list_time(wait)) continue;
        str time = outbounds::rows.get(row, outbounds::time);
        if (!time.empty()) {
            usec_time next = acd_list_time(time);
            // The gap counts from the row's last time: with time "1000" and a gap of 300, the row
            // is skipped until second 1300.
            next.v += uint64_t(gap > 0 ? gap : 0) * 1000000u;
            if (now < next) continue;
        }
        LOG_AT(log_app, 9, 0, format_text("Next call up %d", {format_arg_int(row)}));
        return row;
    }
    return 0;
}
