// Before an auto attendant greets: a caller recognised by an extension's cell
// phone (called back, or given the system as that extension), the
// attendant's first language, and its night service.
#include "calls/call_legs.h"
#include "calls/call_object.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "calls/hand_over.h"
#include "calls/number_rewriting.h"
#include "config/account_hooks.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/adrbook.h"
#include "config/columns/attendants.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "features/call_busy.h"
#include "features/call_handler.h"
#include "features/call_handler_internal.h"
#include "features/codes/starcode_call.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"

// Two checks can take a call away from the attendant before its greeting. call_from_cell_phone
// looks up the extension that owns the caller's number, then schedules a callback or connects the
// caller as that extension and runs the tenant's star code. night_service pairs conditions with
// destinations and dials for the first pair that applies. Both return true once they have taken
// the call; false lets it go on, though call_from_cell_phone may by then have changed target, the
// language or even the call state.
int cell_phone_owner(int tenant, const str& number) { return account_by_cell_number_run(tenant, number); }

bool call_handler::call_from_cell_phone() {
    // A leg that already has an account needs no lookup by number.
    if (legs.has_value(leg, leg_col::account)) return false;
    str number = caller_global_number(domain, call_caller_user(call));
    if (number.empty()) return false;
    int owner = cell_phone_owner(domain, number);
    if (!owner) return false;
    target = owner;
    if (account_setting(owner, extensions::mb_pin).empty()) {
        log(5, format_text("Received call from user %s from cell phone without PIN code",
                           {format_arg_str(account_address(owner))}));
        return false;
    }
    // Fills only an empty language, and does so before the checks below, so it also holds for a
    // caller who is then sent on.
    if (record.language.empty()) cobjs.set(record, cobj_col::language, account_web_language(owner));
    if (account_setting(owner, extensions::cell_callback) == "true") {
        // 10,000,000 microseconds: the callback is due ten seconds from now.
        scheduled_call_add(usec_time(usec_time::now().value() + 10000000u), owner, str("cell_callback"), number, str());
        int primary = record.primary_leg;
        str ref = primary ? legs.get(primary, leg_col::port_key) : str();
        int code = leg_early_media_code(primary);
        cobj_set_state(call, str("alerting"));
        // The call is alerting and not connected, so the prompt goes out with a provisional status
        // whose text must fit its code: 180 is "Ringing", another code "Session Progress".
        leg_set_code_and_play(primary, ref, str("$a/ex_hangup.wav space10 $a/mb_callback_number.wav"), true, false,
                              false, str(), code, str(code == 180 ? "Ringing" : "Session Progress"), false);
        return true;
    }
    // The extension or the attendant can turn this off; an attendant does so only with the exact
    // text "false".
    if (account_setting(owner, extensions::no_vpa) == "true" || attendant_cell(attendant, attendants::att_vpa) == "false") {
        log(7, format_text("Received call from cell phone %s, but VPA is turned off for extension %s",
                           {format_arg_str(number), format_arg_str(account_address(owner))}));
        return false;
    }
    legs.set(leg, leg_col::account, owner);
    cobjs.add_id(record, cobj_col::accounts, owner);
    account_call_count_update(owner);
    // on_hangup looks for this value to keep the cell-phone user on the system when the other side
    // hangs up.
    legs.set(leg, leg_col::cell_phone_state, str("confirmed"));
    arm_hangup_timer();
    cobj_set_state(call, str("connected"));
    log(7, format_text("Received call from cell phone %s, extension %s",
                       {format_arg_str(number), format_arg_str(account_address(owner))}));
    str code = domains::rows.get(domain, domains::code_cm);
    // Without a star code the caller stays connected under the owner's account, and the false
    // result leaves the call to the normal flow.
    if (code.empty()) return false;
    call_set_context(call, owner, str("starcode"), 0);
    {
        // A number in From is whatever the caller sends, so this is no login:
        // the code runs as dialled and asks for the owner's PIN itself.
        starcode_call view(record);
        view.process_code(code, false);
    }
    starcode_set_attendant(call, account);
    hand_off();
    return true;
}

// Replaces a language already set, unlike call_from_cell_phone. An attendant without a first
// language, or no attendant, leaves the record as it is.
void call_handler::set_first_language() {
    str first = attendant ? attendant_cell(attendant, attendants::first_lang) : str();
    if (first.empty()) return;
    log(7, format_text("Set language to first language %s", {format_arg_str(first)}));
    cobjs.set(record, cobj_col::language, first);
}

bool call_handler::night_service() {
    if (!attendant) return false;
    std::vector<str> conditions = str_split(attendant_cell(attendant, attendants::flag), ' ', -1);
    std::vector<str> destinations = str_split(attendant_cell(attendant, attendants::night), ' ', -1);
    // The lists are paired by position and end with the shorter one: three conditions and two
    // destinations give two pairs.
    for (size_t i = 0; i < conditions.size() && i < destinations.size(); i++) {
        // The marks are compared in lower case, but the category and the flag's alias are cut from
        // the text as written.
        str written = conditions[i];
        str condition = written.to_lower();
        str destination = account_normalize_phone_number(domain, destinations[i]);
        if (condition.empty() || destination.empty()) continue;
        str number = destination;
        bool applies = false;
        if (condition == "#t") {
            log(7, format_text("Redirect all calls to %s", {format_arg_str(destination)}));
            applies = true;
        } else if (condition == "#e") {
            int a = account_find_by_alias(domain, destination);
            // Here the destination names an extension whose own unconditional forward is dialled.
            // If 40 forwards to 555, the call goes to 555; without a forward the next pair is
            // tried.
            str cfa = account_is_extension(a) ? account_setting(a, extensions::cfa) : str();
            if (!cfa.empty()) {
                log(8, format_text("Follow night service from extension %s to %s",
                                   {format_arg_str(destination), format_arg_str(cfa)}));
                number = account_normalize_phone_number(domain, cfa);
                applies = true;
            }
        } else if (condition.starts_with("#a") || condition.starts_with("#o")) {
            str category = url_decode_form(written.substr(2), false);
            str caller = caller_global_number(domain, call_caller_user(call));
            int entry = address_book_find_entry(domain, 0, caller);
            // "#a" applies to callers in the address book, "#aVIP" only to those whose category is
            // "vip" in any case. "#o" applies to callers without an entry and ignores the
            // category.
            if (condition.starts_with("#a"))
                applies = entry && (category.empty() || adrbook::rows.get(entry, adrbook::category).to_lower() == category.to_lower());
            else
                applies = !entry;
            if (applies)
                log(7, format_text("Redirect call because it is in the address book to %s", {format_arg_str(destination)}));
        } else {
            // Any other condition is the alias of a service flag, and "#n" turns it round: "80"
            // applies while flag 80 is on, "#n80" while it is off.
            bool negated = condition.starts_with("#n");
            int flag = account_find_by_alias(domain, negated ? written.substr(2) : written);
            // An alias that is no service flag never redirects the call; it is logged and the next
            // pair is tried.
            if (!account_is_service_flag(flag)) {
                log(3, format_text("Account %s is not a Service Flag", {format_arg_str(condition)}));
            } else if ((account_service_flag_state_text(flag) == "true") != negated) {
                log(7, format_text("Goto night service %s", {format_arg_str(destination)}));
                applies = true;
            }
        }
        if (!applies) continue;
        str normalized = account_normalize_phone_number(domain, number);
        // Comes before dialling because its result is the call that the number is dialled for.
        int c = hand_off();
        cobj_dial_number(account, account_dial_plan_id(account), c, normalized);
        return true;
    }
    return false;
}
