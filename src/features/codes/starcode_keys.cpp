// The keypad side of the feature-code call: what each key does in the state
// the code left the call in (forward destinations, hot desking and its PIN,
// wake-up times, park and retrieve by number, the mailbox PIN, wrap-up codes,
// the recording player and the announcement review, intercom, echo).
#include "features/codes/starcode_call.h"
#include "calls/call_queries.h"
#include "calls/call_joins.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "calls/caller_id_updates.h"
#include "calls/cdr_records.h"
#include "calls/dial_number.h"
#include "calls/spoken_numbers.h"
#include "config/account_change.h"
#include "config/account_delete.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/phone_control.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "features/call_handler.h"
#include "features/codes/call_menu.h"
#include "features/codes/code_operations.h"
#include "features/codes/code_support.h"
#include "features/codes/recordings.h"
#include "features/codes/redirection.h"
#include "features/codes/wakeup_time.h"
#include "features/group/call_park.h"
#include "sip/feature_events.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/json.h"
#include "calls/call_records.h"

namespace {

// Wrong PINs of one call, kept beside the menu's cells so that re-entering a
// PIN state (which restarts its time limit) does not start the count again.
// The prefix keeps a number another application left in the cell from counting.
const char* const wrong_pin_prefix = "pin:";
// Counts 1 and 2 let the caller try again; count 3 is no longer below the limit and ends the call.
constexpr int wrong_pins_allowed = 3;

using phase = starcode_phase;

bool one_of(starcode_phase p, std::initializer_list<starcode_phase> phases) {
    for (starcode_phase q : phases)
        if (p == q) return true;
    return false;
}

void app_log(const starcode_call& view, int level, const str& text) { LOG_AT_WITH_DOMAIN(log_app, level, view.domain, text); }

str port_of(const starcode_call& view) { return legs.get(view.leg, leg_col::port_key); }

void replay(starcode_call& view) {
    // The entry starts over: digits go and the present state is entered again with its prompt, so
    // after "10" and "#" in cfr1 the extension is keyed from its first digit.
    view.keyed = str();
    view.set_state(view.state());
}

// True when the call was hung up for one wrong PIN too many.
bool wrong_pin(starcode_call& view, int owner) {
    str cell = view.wrong_pins();
    int count = 0;
    // The length test makes sure something follows the prefix. "pin:2" gives 2 and becomes
    // "pin:3"; an empty cell, a bare "pin:" or other text counts as 0.
    if (cell.length() > 4 && cell.substr(0, 4) == wrong_pin_prefix && cell.substr(4).is_digits())
        count = cell.substr(4).to_int();
    count++;
    str counted(wrong_pin_prefix);
    counted += str(count);
    view.set_wrong_pins(counted);
    if (count < wrong_pins_allowed) return false;
    app_log(view, 4, code_text("Extension %s: Too many wrong PINs", account_name(owner)));
    view.hangup();
    // With call at 0 the view's destructor publishes nothing for the call just ended. Callers must
    // return at once on true and enter no further state.
    view.call = 0;
    return true;
}

// ---- "#" ----

struct forward_kind {
    starcode_phase entry;   // the state with digits typed
    starcode_phase bare;    // the state announcing the current destination
    // Name of the extension setting that holds the destination; storing an empty text there clears
    // the forward.
    const char* setting;
    const char* set_text;
    // Filled with the key that cleared the forward, whereas set_text is filled with the
    // destination.
    const char* clear_text;
    starcode_phase set_state;
    starcode_phase clear_state;
};

// The three forwards share all their code and differ only in these rows. The group redirection
// (cfaa, cfaa1) has no row because it writes to other accounts through redirect_groups.
const forward_kind forward_kinds[] = {
    {phase::cfae1, phase::cfae, "cfa", "Call forward to %s", "Clear call forward (%s)", phase::cfae2, phase::cfad},
    {phase::cfbe1, phase::cfbe, "cfb", "Call forward on busy to %s", "Clear call forward on busy (%s)", phase::cfbe2,
     phase::cfbd},
    {phase::cfne1, phase::cfne, "cfn", "Call forward on no answer to %s", "Clear call forward on no answer (%s)",
     phase::cfne2, phase::cfnd},
};

const forward_kind* forward_of(starcode_phase state) {
    // Both states match because "*" can clear a forward in either of them, the entry state
    // included once its digits were deleted.
    for (const forward_kind& k : forward_kinds)
        if (state == k.entry || state == k.bare) return &k;
    return nullptr;
}

// The state a destination is keyed in, after its first digit in the bare
// one; other for a state that takes no destination.
starcode_phase destination_entry(starcode_phase bare) {
    // Only the bare state matches. In cfae a digit gives cfae1; in cfae1 the next one gives other,
    // and key_digit then does no more than append it.
    for (const forward_kind& k : forward_kinds)
        if (bare == k.bare) return k.entry;
    return bare == phase::cfaa ? phase::cfaa1 : phase::other;
}

void forward_confirm(starcode_call& view, const forward_kind& k) {
    // Checked before anything is written, so a refused destination leaves the earlier forward as
    // it was.
    if (!call_forward_permitted(view.domain, view.account, view.keyed)) {
        code_call_log(view, format_text("%s can not set call forward destination %s",
                                        {format_arg_str(account_name(view.account)), format_arg_str(view.keyed)}));
        view.set_state(phase::not_allowed);
        return;
    }
    code_activity(view, view.account, code_text(k.set_text, view.keyed));
    account_set_setting(view.account, str(k.setting), view.keyed);
    code_status(view.account);
    view.set_state(k.set_state);
}

void forward_clear(starcode_call& view, const forward_kind& k, const str& key) {
    code_activity(view, view.account, code_text(k.clear_text, key));
    account_set_setting(view.account, str(k.setting), str());
    code_status(view.account);
    view.set_state(k.clear_state);
}

// The number of group accounts redirected to the destination (empty: cleared).
int redirect_groups(starcode_call& view, const str& destination) {
    // An empty item means the code named no single account: every kind in redirection_tables is
    // run and the counts are added up.
    if (view.item.empty()) {
        int count = 0;
        for (const redirection_table& kind : redirection_tables)
            count += redirection_set_all(view.account, view.domain, kind, destination);
        return count;
    }
    int target = code_lookup(view, view.item);
    // An unknown code, and below it a type without a redirection table, give 0 just as a missing
    // right does, so the callers announce all of them as not_allowed.
    if (target == 0) return 0;
    const redirection_table* kind = redirection_table_of(users::rows.get(target, users::type));
    return kind ? redirection_set(view.domain, view.account, target, *kind, destination) : 0;
}

void redirection_refused(starcode_call& view) {
    code_call_log(view, code_text("%s does not have permission \"redir\"", account_name(view.account)));
    view.set_state(phase::not_allowed);
}

// The room to clean up is checked again when it is reset: the caller's own,
// or an extension of the caller's tenant the caller has "cleanup" toward,
// never from a guest's phone.
bool cleanup_allowed(const starcode_call& view, int target) {
    if (target <= 0 || !account_is_extension(target)) return false;
    // The caller's own extension passes before the tenant, guest-phone and permission tests; those
    // apply only to another room.
    if (target == view.account) return true;
    if (account_domain_id(target) != view.domain) return false;
    if (account_setting(view.account, extensions::euse) == euse_hotel) return false;
    return group_permission_for(view.domain, view.account, target, str("cleanup"));
}

void cleanup_room(starcode_call& view) {
    // keyed holds the room's account id here, not a dialled number, so it is converted without
    // code_lookup. Anything but digits becomes 0, which cleanup_allowed turns down.
    int target = view.keyed.is_digits() && !view.keyed.empty() ? view.keyed.to_int() : 0;
    if (!cleanup_allowed(view, target)) {
        code_call_log(view, code_text("Cleaning up of extension %s failed, permission denied", account_name(target)));
        view.set_state(phase::not_allowed);
        return;
    }
    account_set_setting(target, extensions::vm_indicator, str("0/0 (0/0)"));
    mwi_notify(target, 0);
    account_resync_phones(target);
    extension_reset(target, leg_source_address_session(view.leg), true, false);
    // Hanging up comes last, since the reset above still reads the source address from the
    // caller's leg.
    view.hangup();
}

void key_hash(starcode_call& view) {
    starcode_phase s = view.state();
    // The dereference holds because these three states are the entry column of forward_kinds; a
    // state added here needs a row there. "#" in a bare state, before any digit, matches no branch
    // and changes nothing.
    if (one_of(s, {phase::cfae1, phase::cfbe1, phase::cfne1})) return forward_confirm(view, *forward_of(s));
    if (s == phase::cleanup) return cleanup_room(view);
    if (s == phase::cfaa1) {
        // One redirected account is enough for success. The redirection has no success state of
        // its own and uses that of the plain call forward.
        if (redirect_groups(view, view.keyed) > 0) view.set_state(phase::cfae2);
        else redirection_refused(view);
        return;
    }
    // These entries act by themselves on the digit that completes them, so "#" has nothing to
    // confirm and starts the entry again.
    if (one_of(s, {phase::cfr1, phase::cfr2, phase::cfr6, phase::ie, phase::pe, phase::re})) return replay(view);
    if (s == phase::wkw) {
        // The true tells the check that the caller ended the time with "#"; wakeup_entry passes
        // false after each digit. On success keyed takes the text wakeup_set_time returns before
        // wkc is entered.
        if (wakeup_time_complete(view.keyed, true)) {
            view.keyed = wakeup_set_time(view.account, view.keyed);
            view.set_state(phase::wkc);
        } else {
            replay(view);
        }
        return;
    }
    // No PIN is compared on "#", so wrong_pin is not called and the count stays. From wrongpin a
    // second "#" leads back to the PIN prompt.
    if (s == phase::pin) {
        view.keyed = str();
        view.set_state(phase::wrongpin);
        return;
    }
    if (s == phase::wrongpin) {
        view.keyed = str();
        view.set_state(phase::pin);
        return;
    }
    if (s == phase::record) view.set_state(phase::review_rec1);
}

// ---- "*" ----

void key_star(starcode_call& view, const str& key) {
    starcode_phase s = view.state();
    // In these states keyed describes the recording, so they must be handled before the clearing
    // at the end of the function would wipe it.
    if (one_of(s, {phase::prerec, phase::record})) {
        announcement_recording_discard(view);
        view.set_state(phase::deleted);
        return;
    }
    if (one_of(s, {phase::cfr1, phase::cfr2, phase::cfr6, phase::ie, phase::pe, phase::re})) return replay(view);
    // Cancels the wake-up call even when some digits of a new time were already keyed.
    if (s == phase::wkw) {
        view.keyed = str();
        wakeup_set_time(view.account, str());
        view.set_state(phase::wko);
        return;
    }
    if (one_of(s, {phase::pin, phase::wrongpin})) {
        view.keyed = str();
        view.set_state(phase::pin);
        return;
    }
    // The first "*" after some digits only deletes them, the next one clears the forward. Example:
    // "5" in cfae gives cfae1 with keyed "5"; "*" empties keyed and stays in cfae1; another "*"
    // finds it empty and reaches forward_clear.
    if (view.keyed.empty()) {
        if (const forward_kind* k = forward_of(s)) return forward_clear(view, *k, key);
        if (one_of(s, {phase::cfaa, phase::cfaa1})) {
            if (redirect_groups(view, str()) == 0) redirection_refused(view);
            else view.set_state(phase::cfad);
            return;
        }
    }
    // The recording's descriptor is no typed digits; in "cleanup" the room
    // goes, so that "#" afterwards cleans nothing up.
    if (s == phase::review_rec2) return;
    view.keyed = str();
}

// ---- digits ----

void hot_desking_entry(starcode_call& view, const str& key) {
    // The prompt is silenced on the first digit only; the other digit-by-digit entries below open
    // with the same test.
    if (view.keyed.length() == 1) view.stop_prompt();
    int target = code_lookup(view, view.keyed);
    // No match yet just means waiting for more digits. Keying 105 looks up 1, 10 and 105 in turn,
    // so an existing extension 10 would be taken before the 5 could be keyed.
    if (target == 0 || !account_is_extension(target)) return;
    str use = account_setting(target, extensions::euse);
    // Only extensions with no special use, agents and apps may be hot-desked; other uses end the
    // attempt before a PIN is asked for.
    if (!(use.empty() || use == euse_agent || use == euse_app)) {
        app_log(view, 5, format_text("Extension %s type %s can not use hot desking",
                                     {format_arg_str(view.keyed), format_arg_str(use)}));
        view.set_state(phase::unavail);
        return;
    }
    // Keying the extension the phone itself is registered to in this call clears that extension's
    // hot desking, without a PIN.
    if (legs.get(view.leg, leg_col::account) == target) {
        app_log(view, 5, code_text("Extension %s cleared hot seating", view.keyed));
        code_activity(view, target, code_text("Clear host desking (%s)", key));
        account_set_setting(target, extensions::cfr, str());
        view.set_state(phase::cfr4);
        return;
    }
    if (account_setting(target, extensions::mb_pin).empty()) {
        app_log(view, 5, code_text("Extension %s has no PIN, hot desking not possible for that account", view.keyed));
        view.set_state(phase::cfr5);
        return;
    }
    // The PIN is read from the target when it is compared, never kept in the call.
    view.keyed = str();
    view.item = str();
    // hot_desking_pin reads the target's id back from this text. keyed had to be emptied first, or
    // the extension's digits would be taken as the start of the PIN.
    view.party = str(target);
    view.set_state(phase::cfr2);
}

void hot_desking_pin(starcode_call& view, const str& key) {
    if (view.keyed.length() == 1) view.stop_prompt();
    int target = view.party.is_digits() && !view.party.empty() ? view.party.to_int() : 0;
    // A target that is gone, or whose PIN was removed since it was keyed, yields an empty text and
    // ends in cfr5 before any comparison.
    str expected = account_is_extension(target) ? account_setting(target, extensions::mb_pin) : str();
    if (expected.empty()) {
        app_log(view, 5, code_text("Extension %s has no PIN, hot desking not possible for that account",
                                   account_name(target)));
        view.set_state(phase::cfr5);
        return;
    }
    // Nothing is judged until as many digits as the PIN has are in: with a four-digit PIN the
    // first three return here and the fourth is compared.
    if (view.keyed.length() < expected.length()) return;
    if (!(view.keyed == expected)) {
        // After true the call is already hung up, so keyed and the state must be left alone.
        if (wrong_pin(view, target)) return;
        view.keyed = str();
        view.set_state(phase::cfr6);
        return;
    }
    str here = account_name(view.account);
    str name = account_name(target);
    // The target's "cfr" names the extension it is hot-desked to. Repeating the procedure at the
    // same phone therefore switches it off again.
    if (account_setting(target, extensions::cfr) == here) {
        app_log(view, 5, code_text("Extension %s cleared hot desking", name));
        code_activity(view, target, code_text("Clear host desking (%s)", key));
        account_set_setting(target, extensions::cfr, str());
        view.set_state(phase::cfr4);
        return;
    }
    // Another extension may already be desked at this phone. It is removed first unless the
    // setting allows several; the target itself cannot be found here, as that case returned above.
    int earlier = find_extension_by_cfr(view.domain, here);
    if (earlier != 0 && !(setting_value(setting_multiple_hot_destking) == "true")) {
        app_log(view, 5, code_text("Hot desking for extension %s is being replaced", name));
        code_activity(view, earlier, code_text("Clear host desking (%s)", key));
        account_set_setting(earlier, extensions::cfr, str());
    } else {
        app_log(view, 5, format_text("Extension %s sets hot desking to %s", {format_arg_str(name), format_arg_str(here)}));
    }
    code_activity(view, target, code_text("Set host desking to %s", here));
    // Stored on the target, with the phone's extension as value: 105 keyed at phone 101 gives 105
    // the "cfr" value "101".
    account_set_setting(target, extensions::cfr, here);
    view.set_state(phase::cfr3);
}

void wakeup_entry(starcode_call& view) {
    if (view.keyed.length() == 1) view.stop_prompt();
    // Tested after each digit. Up to three digits that do not complete a time simply wait; if the
    // fourth does not complete one either, the entry is emptied and the prompt starts again.
    if (wakeup_time_complete(view.keyed, false)) {
        view.keyed = wakeup_set_time(view.account, view.keyed);
        view.set_state(phase::wkc);
    } else if (view.keyed.length() >= 4) {
        view.keyed = str();
        view.set_state(phase::wkw);
    }
}

void mailbox_pin(starcode_call& view) {
    if (view.keyed.length() == 1) view.stop_prompt();
    str pin = account_setting(view.account, extensions::mb_pin);
    // Without a PIN no input is accepted: the first digit already reaches length 0 below and
    // counts as a wrong PIN.
    if (!pin.empty() && view.keyed == pin) {
        // A copy, because item is a live cell of the call and match_code may write to it while it
        // still reads the code.
        str code = view.item;
        starcode_phase result = view.match_code(code, true);
        // The matcher may have handed the call to another application, leaving call at 0; its
        // state and prompts are then no longer this view's to set.
        if (view.call != 0) {
            // The phase goes in first because prompt() builds its list from the call's phase, and
            // play_next takes its items from the queue set in between.
            view.put_state(result);
            view.set_prompt_queue(view.prompt());
            view.play_next();
        }
        return;
    }
    // As in hot desking, a wrong entry is counted only once it is as long as the PIN; shorter ones
    // wait for more digits.
    if (view.keyed.length() >= pin.length()) {
        if (wrong_pin(view, view.account)) return;
        view.keyed = str();
        view.set_state(phase::wrongpin);
    }
}

// True while a longer alias of the tenant can still be typed.
bool alias_may_follow(const starcode_call& view) {
    return user_alias::rows.any_with_prefix(user_alias::domain, str(view.domain), user_alias::name, view.keyed);
}

// True while an alias longer than the digits can still be typed.
bool alias_continues(const starcode_call& view) {
    // Only strictly longer names count. With "70" keyed, alias 70 does not but 701 does: the
    // callers have already found 70 to be of the wrong kind, so only a longer alias is worth
    // waiting for.
    for (int row : user_alias::rows.find_all(user_alias::domain, str(view.domain))) {
        str name = user_alias::rows.get(row, user_alias::name);
        if (name.length() > view.keyed.length() && name.substr(0, view.keyed.length()) == view.keyed) return true;
    }
    return false;
}

// The digits name the orbit (or, to retrieve, an IVR node); the call is
// always the dialling extension's, with its own rights and orbit list.
void park_entry(starcode_call& view) {
    if (view.keyed.length() == 1) view.stop_prompt();
    int named = code_lookup(view, view.keyed);
    // Unknown digits are kept while an alias can still begin with them; as soon as none can, the
    // caller hears not_exist without having to press "#".
    if (named == 0) {
        if (!alias_may_follow(view)) view.set_state(phase::not_exist);
        return;
    }
    if (!account_is_orbit(named)) {
        if (!alias_continues(view)) view.set_state(phase::park_failed);
        return;
    }
    if (orbit_park(view.domain, view.account, view.leg, view.keyed) == 0) {
        view.set_state(phase::park_failed);
        return;
    }
    // Only now is keyed replaced by the orbit's own name, since orbit_park above takes the digits
    // as they were keyed. The caller's phone is then sent the orbit's identity.
    view.keyed = account_name(named);
    leg_update_caller_id(port_of(view), code_shown_identity(named));
    view.set_state(phase::park);
}

void retrieve_entry(starcode_call& view) {
    if (view.keyed.length() == 1) view.stop_prompt();
    int named = code_lookup(view, view.keyed);
    if (named == 0) {
        if (!alias_may_follow(view)) view.set_state(phase::not_exist);
        return;
    }
    // The same waiting rule as for parking, but an IVR node is accepted beside an orbit.
    if (!account_is_orbit(named) && !(users::rows.get(named, users::type) == ivrnodes_table_name)) {
        if (!alias_continues(view)) view.set_state(phase::retrieve_failed);
        return;
    }
    int parked = orbit_retrieve(view.account, view.leg, view.keyed);
    int first = 0;
    if (parked)
        for (int l : cobj_active_legs(parked)) {
            first = l;
            break;
        }
    if (!first) {
        view.set_state(phase::retrieve_failed);
        return;
    }
    // The view gives up its call before the join, so its destructor publishes nothing for a call
    // that now belongs to the retrieved conversation.
    int leg = view.leg;
    view.call = 0;
    cobj_after_connect(parked, leg, first);
}

void intercom_entry(starcode_call& view) {
    if (view.keyed.length() == 1) view.stop_prompt();
    int named = code_lookup(view, view.keyed);
    if (named == 0) {
        if (!alias_may_follow(view)) view.set_state(phase::not_exist);
        return;
    }
    // An account that is no extension is passed over silently and the entry goes on, as more
    // digits may still name one.
    if (!account_is_extension(named)) return;
    if (!group_permission_for(view.domain, view.account, named, str("intercom"))) {
        code_call_log(view, code_text("%s does not have permission \"intercom\"", account_name(view.account)));
        view.set_state(phase::not_allowed);
        return;
    }
    // The id is saved because the view lets go of the call here, while the context change and the
    // intercom call still need it.
    int handed = view.call;
    view.call = 0;
    call_set_context(handed, 0, str("attendant"), 0);
    call_object* record = cobjs.record(handed);
    // The record is fetched after the context change and may be absent by then; no handler can be
    // built without it.
    if (!record) return;
    call_handler handler(*record);
    handler.intercom_call(named);
}

void key_digit(starcode_call& view, const str& key) {
    starcode_phase s = view.state();
    if (s == phase::record) {
        // While recording, "1" goes back to the announcement before the recording. Other digits
        // are dropped so that they do not end up in the descriptor held in keyed.
        if (key == "1") view.set_state(phase::prerec);
        return;
    }
    // The descriptor of the recording and the room to clean up are no typed digits.
    if (one_of(s, {phase::prerec, phase::review_rec2, phase::cleanup})) return;
    // Appended before the state is looked at: the handlers called below expect the new digit in
    // keyed and recognise the first one by a length of 1.
    view.keyed += key;
    if (s == phase::cfr1) return hot_desking_entry(view, key);
    if (one_of(s, {phase::cfr2, phase::cfr6})) return hot_desking_pin(view, key);
    if (s == phase::wkw) return wakeup_entry(view);
    if (s == phase::pe) return park_entry(view);
    if (s == phase::re) return retrieve_entry(view);
    if (s == phase::pin) return mailbox_pin(view);
    if (s == phase::wrongpin) {
        view.stop_prompt();
        // A digit keyed over the wrong-PIN prompt is already the first of the next try, so it
        // replaces keyed. put_state changes the phase without starting the PIN prompt, which
        // set_state would play over the caller's typing.
        view.keyed = key;
        view.put_state(phase::pin);
        return;
    }
    starcode_phase entry = destination_entry(s);
    if (entry != phase::other) {
        // Also put_state, so that the entry state starts no prompt while the destination is being
        // keyed.
        view.put_state(entry);
        view.stop_prompt();
        return;
    }
    if (s == phase::ie) intercom_entry(view);
}

// ---- the states that take every key ----

void player_key(starcode_call& view, const str& key) {
    // recording_step returns the phase to enter for a signed step. "7" and "9" step ten times as
    // far as "*" and "#" and leave the heard mark alone.
    auto step = [&](int n) { view.set_state(recording_step(view, n)); };
    if (key == "#") {
        // The mark, and for "6" the e-mail too, concern the recording now in the view, so they
        // must come before the step selects another.
        recording_mark_heard(view, true);
        step(-1);
    } else if (key == "*") {
        step(1);
    } else if (key == "7") {
        step(10);
    } else if (key == "9") {
        step(-10);
    } else if (key == "4") {
        step(0);
    } else if (key == "8") {
        recording_mark_heard(view, false);
        step(-1);
    } else if (key == "6") {
        recording_mark_heard(view, true);
        recording_follow_up_email(view);
        step(-1);
    } else if (key == "5") {
        // Only the cell is flipped between "true" and empty; neither the phase nor the port is
        // touched here.
        view.paused = view.paused == "true" ? str() : str("true");
    } else if (key == "0") {
        view.set_state(phase::rec_play3);
    } else if (key == "1" || key == "2" || key == "3") {
        int speed = view.party.is_integer() ? view.party.to_int() : 0;
        // "1" goes from 0 to -1, then -2; "3" goes from 0 to 2, then 3. Coming from the other
        // direction they restart at -1 and 2.
        if (key == "1") speed = speed < 0 ? speed - 1 : -1;
        else if (key == "2") speed = view.party.empty() || speed == 1 ? 0 : 1;
        else speed = speed >= 2 ? speed + 1 : 2;
        // Kept as text so that the next speed key counts on from it.
        view.party = str(speed);
        call_port_set_play_rate(port_of(view), speed);
    }
}

void category_key(starcode_call& view, const str& key) {
    // "*" and "#" are appended as well, because on_dtmf comes here before it treats them
    // specially.
    view.keyed += key;
    // The tenant's column is a JSON object of code to name. The first code that matches wins: if
    // both 1 and 12 exist, keying 1 settles it.
    json_value codes = json_value::from_text(domains::rows.get(view.domain, domains::wuc));
    str name = codes.get_string(view.keyed);
    if (name.empty()) return;
    int row = view.item.is_digits() && !view.item.empty() ? view.item.to_int() : 0;
    // The code must be written to the CDR row before keyed is overwritten, as catthanks finds the
    // category's name there instead.
    cdr_set_category(row, view.keyed);
    view.keyed = name;
    view.set_state(phase::catthanks);
}

}  // namespace

void starcode_call::stop_prompt() {
    // Only the leg's playback is replaced; the phase and the items left in prompt_queue stay as
    // they are.
    leg_set_code_and_play(leg, port_of(*this), str(), false, false, false, str(), 200, str("Ok"), false);
}

void starcode_call::on_dtmf(const str& key) {
    starcode_phase now = state();
    // A joined supervisor's keys never change how the call is tapped.
    if (call == 0 || now == phase::tap) return;
    // The order of the tests matters: the call menu, echo, category, player and review states give
    // "#" and "*" meanings of their own or ignore them, so they must be handled before the general
    // key functions.
    if (call_menu_state(now)) return call_menu_key(*this, key);
    if (now == phase::echo) {
        // The key is spoken back in the call's language, and the phase stays echo.
        port_play_files(port_of(*this), digit_prompts_in_language(key, cobjs.get(call, cobj_col::language)), false, false,
                        str());
        return;
    }
    if (now == phase::catprompt) return category_key(*this, key);
    if (one_of(now, {phase::rec_play1, phase::rec_play2, phase::rec_play3})) return player_key(*this, key);
    // The review menu knows four keys: play back, keep, record again and discard. Others, "*" and
    // "#" included, are ignored and the descriptor in keyed survives.
    if (now == phase::review_rec1) {
        if (key == "1") set_state(phase::review_rec2);
        else if (key == "2") set_state(phase::rec_fin);
        else if (key == "3") set_state(phase::prerec);
        else if (key == "4") {
            announcement_recording_discard(*this);
            set_state(phase::deleted);
        }
        return;
    }
    if (key == "#") return key_hash(*this);
    if (key == "*") return key_star(*this, key);
    key_digit(*this, key);
}
