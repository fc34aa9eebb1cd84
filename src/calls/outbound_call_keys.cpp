// The caller's keys in the outbound call application's dialogue.
#include "calls/call_callbacks.h"
#include "calls/call_expiry.h"
#include "calls/call_legs.h"
#include "calls/call_object.h"
#include "calls/call_phases.h"
#include "calls/client_codes.h"
#include "calls/do_not_call.h"
#include "calls/hand_over.h"
#include "core/clock.h"
#include "calls/number_rewriting.h"
#include "calls/outbound_call.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/adrbook.h"
#include "config/columns/callingcards.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

str global_form(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

str caller_user(int call) { return name_addr::from_text(cobjs.get(call, cobj_col::from)).uri.get_user(); }

// The number of a speed-dial code: the account's entry before the tenant's.
str speed_dial_number(int tenant, int account, const str& code) {
    // The code is looked up with its star: "*12" finds an entry whose speed field is "*12", not
    // "12".
    int row = adrbook::rows.find_first(adrbook::domain, str(tenant), adrbook::speed, code, adrbook::user, str(account));
    if (!row) row = adrbook::rows.find_first(adrbook::domain, str(tenant), adrbook::speed, code, adrbook::user, str());
    return row ? adrbook::rows.get(row, adrbook::number) : str();
}

}  // namespace

// Judges the digits keyed so far and is asked again after each digit, so lengths are compared
// exactly. time_out means that the length cannot tell the end and a pause has to.
number_completion number_complete_by_plan(const str& text, const str& plan) {
    auto complete_at = [&](int length) {
        return text.length() == length ? number_completion::complete : number_completion::incomplete;
    };
    if (plan == "nanpa") {
        // The prefixes are tested from special to general. "011" has an open length, a leading 1
        // needs 11 digits, and otherwise 10 digits or a service number complete: "411" does at its
        // third digit, "111" does not, as it already fell under the leading 1.
        if (text.starts_with("011")) return number_completion::time_out;
        if (text.starts_with("1")) return complete_at(11);
        if (text.length() == 10) return number_completion::complete;
        if (text.length() == 3 && text.substr(1) == "11" && text.at(0) >= '2' && text.at(0) <= '9')
            return number_completion::complete;
        return number_completion::incomplete;
    }
    if (plan == "aus") {
        // "0011" must be tested before the plain "0", or such a number would count as complete at
        // 10 digits. "000" completes at once; without a leading 0 the length is 8.
        if (text.starts_with("0011")) return number_completion::time_out;
        if (text == "000") return number_completion::complete;
        if (text.starts_with("0")) return complete_at(10);
        return complete_at(8);
    }
    if (plan == "row") return number_completion::time_out;
    return number_completion::incomplete;
}

bool client_code_valid(int account, const str& code) {
    int tenant = account_domain_id(account);
    str mode = domains::rows.get(tenant, domains::cmcmode);
    // With a length as mode only the length counts: "4" accepts "1234" and "9999" alike, and no
    // address book is read.
    if (mode.is_integer()) return code.length() == mode.to_int();
    if (mode == "#") return true;
    // An empty code is refused before the search, which could otherwise match an entry that has no
    // code.
    if (code.empty()) return false;
    return adrbook::rows.find_first(adrbook::user, str(account), adrbook::cmc, code) != 0 ||
           adrbook::rows.find_first(adrbook::domain, str(tenant), adrbook::cmc, code) != 0;
}

str adrbook_client_code(int tenant, int account, const str& number) {
    int entry = address_book_find_entry(tenant, account, number);
    // Account 0 asks for the tenant's entry. The account's entry wins even when its own code is
    // empty; the tenant's code is not used as a substitute.
    if (!entry) entry = address_book_find_entry(tenant, 0, number);
    return entry ? adrbook::rows.get(entry, adrbook::cmc) : str();
}

void adrbook_add_client_code(int tenant, int account, const str& number, const str& code) {
    if (code.empty()) return;
    int entry = address_book_find_entry(tenant, account, number);
    if (!entry) entry = address_book_find_entry(tenant, 0, number);
    // An existing code is never overwritten, and a number without an entry gets none created.
    if (!entry || !adrbook::rows.get(entry, adrbook::cmc).empty()) return;
    LOG_AT_WITH_DOMAIN(log_app, 4, tenant,
                       format_text("Adding client ID %s to %s", {format_arg_str(code), format_arg_str(number)}));
    adrbook::rows.set(entry, adrbook::cmc, code, true, true);
}

// Empty digits mark the first key of an entry, so this must run before the key is appended;
// afterwards the prompt would play on.
bool outbound_call::first_key_stops() {
    if (!digits.empty()) return false;
    stop_prompt();
    return true;
}

// One counter serves the access PIN, the account's PIN and the client code: two wrong PINs and one
// wrong client code end the call just as three wrong PINs do. Below the limit the given phase asks
// again.
void outbound_call::wrong_entry(outbound_phase state_after) {
    int count = ++wrong_entries;
    if (count >= outbound_call_wrong_entry_limit) {
        LOG_AT_WITH_DOMAIN(log_app, 4, domain_id,
                           format_text("Extcall: Too many wrong PINs from %s", {format_arg_str(caller_user(cobj_id))}));
        hang_up();
        return;
    }
    set_state(state_after);
}

// Runs after each digit and decides once the lengths are equal, so no end key is needed: with the
// PIN "1234" the fourth digit settles it. An empty PIN never matches, because at least one digit
// has been keyed by then.
void outbound_call::pin_test() {
    if (digits.length() != pin.length()) return;
    if (digits != pin) {
        digits.clear();
        wrong_entry(outbound_phase::wrong_pin);
        return;
    }
    digits.clear();
    if (account_is_calling_card(account_id)) {
        // A calling card's user row points to its own row through id. Its callback setting chooses
        // between offering a call back and asking for the number directly.
        str callback = callingcards::rows.get(users::rows.get(account_id, users::id).to_int(), callingcards::callback);
        set_state(callback == "true" ? outbound_phase::cb1 : outbound_phase::numw);
        return;
    }
    // The account on the leg marks the caller as admitted: leg_hung_up and the busy and error
    // phases look for it before they allow another number.
    legs.set(leg_id, leg_col::account, account_id);
    cobjs.add_id(record, cobj_col::accounts, account_id);
    account_call_count_update(account_id);
    set_state(outbound_phase::numw);
}

void outbound_call::number_entry_end() {
    // "#" with nothing keyed is ignored, and the phase stays.
    if (digits.empty()) return;
    // A star before more than four further characters is dropped, a shorter code keeps it:
    // "*5550100" dials 5550100, while "*12" is looked up as a speed dial.
    str typed = digits.starts_with("*") && digits.length() > 5 ? digits.substr(1) : str(digits);
    str alias = account_name(account_id);
    str dialled = typed.starts_with("*") ? speed_dial_number(domain_id, account_id, typed) : typed;
    // Only a speed dial without an entry gets here. The typed code is kept as the call's number
    // before the error phase is entered.
    if (dialled.empty()) {
        digits.clear();
        set_number(typed);
        extension = alias;
        set_state(outbound_phase::error);
        return;
    }
    // The keys become the number dialled once placed, unless the dialling of
    // an account took the call with it.
    dial_for(alias, dialled, str());
    if (cobj_id) digits = dialled;
}

void outbound_call::automatic_dialling() {
    if (!account_is_calling_card(account_id)) return;
    str plan = callingcards::rows.get(users::rows.get(account_id, users::id).to_int(), callingcards::autodial);
    // A complete number is ended as if the caller had keyed "#". For an open length the "#" comes
    // from a timer after 5000 ms, by way of on_callback. Calling cards alone get this; other
    // accounts end the number themselves.
    switch (number_complete_by_plan(digits, plan)) {
    case number_completion::complete: on_dtmf(str("#")); break;
    case number_completion::time_out: cobj_set_callback(cobj_id, 5000, str("send-input"), str("#"), false); break;
    case number_completion::incomplete: break;
    }
}

void outbound_call::callback_to(const str& callback_number) {
    int account = account_find_by_alias(domain_id, extension);
    usec_time due = usec_time::now();
    // The call back is due ten seconds from now, which leaves time for the present call to end;
    // on_dtmf hangs up right after scheduling it.
    due.add_seconds(10);
    scheduled_call_add(due, account, str("callback"), callback_number, str());
}

// Lets the caller leave a ringing or connected call for a new number by keying the PIN. The phase
// is read before the far legs are hung up, because it chooses the next prompt: num after ringing,
// numw after a conversation.
void outbound_call::break_out_test() {
    if (digits != pin) return;
    outbound_phase phase = state();
    bool ringing = phase == outbound_phase::ringing1 || phase == outbound_phase::ringing2;
    cobj_hangup_other_legs(cobj_id, leg_id, 486, str("Busy Here"));
    // Clears the old call's timers, the maximum duration among them, which would otherwise cut
    // into the next call. The times and the cost are emptied for the same reason: they belong to
    // the call just left.
    cobj_clear_callbacks(cobj_id, false);
    for (auto phase : {cobj_col::waiting_ms, cobj_col::ringing_ms, cobj_col::talking_ms, cobj_col::hold_ms})
        cobjs.set_empty(record, phase);
    legs.set(leg_id, leg_col::cost, str());
    cobj_set_phase(cobj_id, str("dw"));
    digits.clear();
    set_state(ringing ? outbound_phase::num : outbound_phase::numw);
}

// Handles one key according to the phase read at the start. A phase without a branch, such as
// noise or wait, ignores the key. Timers enter here as well, through "send-input".
void outbound_call::on_dtmf(const str& key) {
    if (key.length() != 1) {
        LOG_AT_WITH_DOMAIN(log_app, 0, domain_id, format_text("Received unknown DTMF %s", {format_arg_str(key)}));
        return;
    }
    int k = key.at(0);
    bool digit = is_digit(k);
    using p = outbound_phase;
    outbound_phase phase = state();
    if (phase == p::notallowed) {
        // A digit is already the first of a new extension, so it is stored as the entry; any other
        // key enters the phase again.
        if (digit) {
            stop_prompt();
            store_phase(p::enter_extension);
            digits = key;
        } else {
            set_state(phase);
        }
    } else if (phase == p::dncu) {
        if (k == '1') {
            user_clear_do_not_call(domain_id, account_id, number());
            set_state(p::dnc2);
        }
    } else if (phase == p::enter_extension) {
        first_key_stops();
        if (!digit) {
            digits.clear();
            set_state(phase);
            return;
        }
        digits += key;
        // The alias is looked up after each digit, so the first extension that matches is taken
        // without an end key: if 40 exists, "40" moves on to the PIN at its second digit.
        int typed = account_find_by_alias(domain_id, digits);
        if (account_is_extension(typed)) {
            extension = digits;
            digits.clear();
            pin = account_setting(typed, extensions::mb_pin);
            set_state(p::enter_pin);
        }
    } else if (phase == p::enter_pin || phase == p::wrong_pin) {
        first_key_stops();
        if (digit) {
            digits += key;
            // "#" is no end key here: in the branch below it counts as a wrong entry, while "*"
            // starts the PIN over.
            pin_test();
        } else if (k == '#') {
            digits.clear();
            wrong_entry(p::wrong_pin);
        } else {
            if (k == '*') digits.clear();
            set_state(p::enter_pin);
        }
    } else if (phase == p::ap || phase == p::wap) {
        // The asked-again phase falls back to the plain one with the first key; a further wrong
        // entry brings it back through wrong_entry. The client code branch does the same.
        store_phase(p::ap);
        first_key_stops();
        if (digit) {
            digits += key;
            if (digits.length() != pin.length()) return;
            if (digits == pin) {
                set_state(p::wait);
            } else {
                digits.clear();
                wrong_entry(p::wap);
            }
        } else if (k == '#') {
            digits.clear();
            wrong_entry(p::wap);
        } else if (k == '*') {
            digits.clear();
            set_state(p::ap);
        }
    } else if (phase == p::ac || phase == p::wac) {
        store_phase(p::ac);
        first_key_stops();
        str mode = domains::rows.get(domain_id, domains::cmcmode);
        if (digit) {
            digits += key;
            // A fixed length accepts the code at its last digit, and only this path teaches the
            // code to the number's address-book entry. In the other modes the caller ends the code
            // with "#".
            if (mode.is_integer() && digits.length() == mode.to_int()) {
                cobj_set_client_code(cobj_id, digits);
                adrbook_add_client_code(domain_id, account_id, global_form(domain_id, number()), digits);
                set_state(p::wait);
            }
        } else if (k == '#') {
            if (client_code_valid(account_id, digits)) {
                cobj_set_client_code(cobj_id, digits);
                set_state(p::wait);
            } else {
                digits.clear();
                wrong_entry(p::wac);
            }
        } else if (k == '*') {
            digits.clear();
            set_state(p::ac);
        }
    } else if (phase == p::numw || phase == p::num) {
        first_key_stops();
        if (digit) {
            digits += key;
            automatic_dialling();
            return;
        }
        // Any key that is no digit cancels the timed "#" of automatic_dialling, which could
        // otherwise end an entry just started over.
        cobj_clear_callbacks(cobj_id, false);
        if (k == '#') {
            number_entry_end();
        } else if (digits.empty()) {
            // A non-digit as the first key is kept, which is how the "*" of a speed dial gets into
            // the entry. Later in the entry the same key starts it over.
            digits += key;
        } else {
            digits.clear();
            set_state(p::num);
        }
    } else if (phase == p::busy || phase == p::error) {
        if (!legs.get(leg_id, leg_col::trunk).empty() && legs.has_value(leg_id, leg_col::account)) {
            // The key that ends the busy or error prompt is already the first of the next number.
            digits = key;
            set_state(p::num);
        }
    } else if (phase == p::cb1) {
        if (k == '1') {
            // The caller's number is read from the call's record, so the call back is scheduled
            // before the hang-up.
            callback_to(caller_user(cobj_id));
            hang_up();
        } else if (k == '2') {
            digits.clear();
            set_state(p::cb2);
        }
    } else if (phase == p::cb2) {
        first_key_stops();
        if (digit) {
            digits += key;
        } else if (k == '#') {
            if (!digits.empty()) {
                callback_to(digits);
                hang_up();
            }
        } else if (k == '*') {
            digits.clear();
            set_state(p::cb2);
        }
    } else if (phase == p::connected || phase == p::ringing1 || phase == p::ringing2) {
        // Kept to what a break-out can match: the PIN as the first keys.
        if (digits.length() <= pin.length()) digits += key;
        // Keys stop being added once digits are longer than the PIN. With "1234", the keys "91234"
        // fill digits for good, and no later key matches until the next phase empties them; this
        // also keeps tones of a long conversation from piling up.
        break_out_test();
    }
}
