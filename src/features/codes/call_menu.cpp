/*
 * Handles the keys pressed in the call-management menu and in the states it leads to.
 * call_menu_key picks a handler from the current phase; the handler changes the phase, collects
 * digits in view.keyed, or gives the call to another feature. A handler that gives the call away
 * keeps view.call in a local variable, sets the member to 0 and works with the local from then on.
 * After call_set_context the record is fetched again and may be null, which ends the handler.
 */
#include "features/codes/call_menu.h"
#include "calls/call_expiry.h"
#include "calls/call_joins.h"
#include "calls/call_legs.h"
#include "calls/call_object.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "calls/hand_over.h"
#include "calls/outbound_call.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"
#include "features/call_handler.h"
#include "features/codes/starcode_call.h"
#include "features/group/call_park.h"
#include "features/group/conference_call.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_events.h"
#include "features/queues/queue_outbound.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <vector>

namespace {

void app_log(const starcode_call& view, int level, const str& text) { LOG_AT_WITH_DOMAIN(log_app, level, view.domain, text); }

// A parked call is one whose app_name is "orbit" and whose handling_account is this account. The
// result is copied into a vector so that it can be counted and indexed, and so that conference_all
// can move the calls elsewhere while it loops over them.
std::vector<int> parked_calls(int account) {
    std::vector<int> out;
    for (int c : cobjs.find_all(cobj_col::app_name, str("orbit"), cobj_col::handling_account, account)) out.push_back(c);
    return out;
}

str global_form(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

void dial_from_account(const starcode_call& view, int call, const str& number) {
    cobj_dial_number(view.account, account_dial_plan_id(view.account), call, number);
}

void remote_access(starcode_call& view) {
    int handed = view.call;
    // Unless disa_cid is exactly "false", the call is tied to this account: its leg and account
    // list get the account, and the account's call count is updated. With "false" the leg's
    // account is emptied instead.
    if (!(domains::rows.get(view.domain, domains::disa_cid) == "false")) {
        cobjs.set(handed, cobj_col::special_kind, str("disa"));
        legs.set(view.leg, leg_col::account, view.account);
        cobjs.add_id(handed, cobj_col::accounts, view.account);
        account_call_count_update(view.account);
    } else {
        legs.set_empty(view.leg, leg_col::account);
    }
    view.call = 0;
    call_set_context(handed, view.account, str("extcall"), 0);
    call_object* record = cobjs.record(handed);
    if (!record) return;
    outbound_call outbound(*record, view.leg);
    // Only the exact text "true" skips the PIN; an empty setting asks for it.
    if (domains::rows.get(view.domain, domains::trust_callerid) == "true") outbound.start_without_pin();
    else outbound.start_with_pin();
}

void calling_card_callback(starcode_call& view) {
    int_set cards = accounts_find_active(str("domain"), str(view.domain), str("type"), str("callingcards"));
    // Without an active calling-card account nothing is scheduled, and the caller stays in the
    // menu.
    if (cards.size() == 0) return;
    str caller = name_addr::from_text(view.record.from).uri.user;
    str number = global_form(view.domain, caller);
    usec_time due = usec_time::now();
    // Every card account gets its own scheduled call, all due at the same moment and to the same
    // number. The ten seconds leave time for the hangup below, so the caller's line can be free
    // when the callback comes.
    due.add_seconds(10);
    for (int card : cards) scheduled_call_add(due, view.account, str("callback"), number, str(card));
    view.hangup();
}

void own_mailbox(starcode_call& view) {
    // Only "false" disables the mailbox; an empty setting lets the caller in. When disabled, the
    // key does nothing.
    if (account_setting(view.account, extensions::mb_enable) == "false") return;
    int handed = view.call;
    view.call = 0;
    cobj_enter_mailbox(handed, view.account, str("unconditional"), 0);
}

// Chooses an attendant in three steps: the one given in view.party, the domain's default, then the
// first the table yields. The call is given away only after a choice, so a domain without
// attendants just logs and leaves the caller in the menu.
void auto_attendant(starcode_call& view) {
    int chosen = 0;
    // The party is read as an account id, not as a dialled name: "57" means row 57, and it counts
    // only if that row is an attendant. Anything empty or not numeric becomes 0, which stands for
    // none given.
    int given = view.party.is_digits() && !view.party.empty() ? view.party.to_int() : 0;
    if (given && users::rows.get(given, users::type) == attendants_table_name) {
        chosen = given;
        app_log(view, 7, format_text("Go to auto attendant %s", {format_arg_str(account_name(chosen))}));
    }
    if (!chosen) {
        int named = account_find_by_alias(view.domain, domains::rows.get(view.domain, domains::defaa));
        if (named && users::rows.get(named, users::type) == attendants_table_name) {
            chosen = named;
            app_log(view, 7, format_text("Go to default auto attendant %s", {format_arg_str(account_name(chosen))}));
        }
    }
    if (!chosen) {
        for (int a : users::rows.find_all(users::domain, str(view.domain), users::type, attendants_table_name)) {
            chosen = a;
            app_log(view, 7, format_text("Go to first auto attendant %s", {format_arg_str(account_name(chosen))}));
            break;
        }
    }
    if (!chosen) {
        app_log(view, 4, str("Could not find an auto attendant"));
        return;
    }
    int handed = view.call;
    view.call = 0;
    call_set_context(handed, chosen, str("attendant"), 0);
    call_object* record = cobjs.record(handed);
    if (!record) return;
    call_handler handler(*record);
    handler.call_extension(0, true, 0);
}

// It is the parked call that dials, not the menu's: it calls the connect code followed by the id
// of the caller's leg, so leg 12 gives the code plus "12". The parked call's primary leg and type
// are copied to this record first, while it is still parked.
void resume(starcode_call& view, int parked) {
    int own_leg = view.leg;
    cobjs.set(view.record, cobj_col::primary_leg, cobjs.get(parked, cobj_col::primary_leg));
    cobjs.set(view.record, cobj_col::app_name, orbit_parked_type(parked));
    view.call = 0;
    str code = domains::rows.get(view.domain, domains::code_connect);
    code += str(own_leg);
    cobj_dial_number(view.account, account_dial_plan_id(view.account), parked, code);
}

// The menu's own call dials the conference code first, and the room it ends up in is then used for
// the parked calls. view.call is cleared only after the loops, because conference_parked_call
// reads that member.
void conference_all(starcode_call& view, const std::vector<int>& parked) {
    int call = view.call;
    dial_from_account(view, call, domains::rows.get(view.domain, domains::code_conf));
    // Dialling may have ended the call, so its existence is checked before its fields. Without a
    // conference, room 0 is passed, which makes conference_parked_call log and return.
    if (!cobjs.exists(call) || !(cobjs.get(call, cobj_col::app_name) == "conference")) {
        for (size_t i = 0; i < parked.size(); i++) view.conference_parked_call(parked[i], 0);
        view.call = 0;
        return;
    }
    int room = cobjs.get(call, cobj_col::app_account);
    for (int p : parked) view.conference_parked_call(p, room);
    view.call = 0;
}

// The parked calls are read anew for each key, so the same key can change meaning as calls come
// and go. With none parked, "1" to "6" offer the other services; otherwise the number of parked
// calls decides which keys work, and a key that does not fit is ignored.
void menu_key(starcode_call& view, const str& key) {
    std::vector<int> parked = parked_calls(view.account);
    size_t n = parked.size();
    if (n == 0) {
        str first = key.substr(0, 1);
        if (first == "1") return remote_access(view);
        if (first == "2") return calling_card_callback(view);
        if (first == "3") return own_mailbox(view);
        if (first == "4") return auto_attendant(view);
        if (first == "5") {
            if (!account_callback_word(view.account, 0).empty()) view.set_state(starcode_phase::cblist);
            return;
        }
        if (first == "6") {
            if (!users::rows.get(view.account, users::credit).empty()) view.set_state(starcode_phase::rb);
            return;
        }
        return;
    }
    if (key == "0") return resume(view, parked[0]);
    // "1" prepares a new call and "2" a transfer, which is offered only while exactly one call is
    // parked. view.keyed is emptied so that digits from earlier do not run into the new number.
    if (key == "1" || (key == "2" && n == 1)) {
        view.keyed = str();
        view.set_state(key == "1" ? starcode_phase::cmd : starcode_phase::cmt);
        return;
    }
    if (key == "3" && n >= 2) return conference_all(view, parked);
    // Exactly two calls can be joined to each other; with three or more the same key leads to
    // cmbf.
    if (key == "4" && n == 2) {
        starcode_bridge_calls(view.account, parked[0], parked[1]);
        view.set_state(starcode_phase::cmbs);
        return;
    }
    if (key == "4" && n >= 3) view.set_state(starcode_phase::cmbf);
}

// Collects a number until "#". In cmd the user's own call dials it; in cmt the parked call does,
// and the user returns to the menu.
void number_key(starcode_call& view, const str& key) {
    view.stop_prompt();
    if (!(key == "#")) {
        // A star after other input wipes it and goes back to the menu, while a star as the first
        // key is kept. So "*72" can be entered, but "12*" clears the input.
        if (key == "*" && !view.keyed.empty()) {
            view.keyed = str();
            view.set_state(starcode_phase::cm);
        } else {
            view.keyed += key;
        }
        return;
    }
    if (view.keyed.empty()) return;
    str number = global_form(view.domain, view.keyed);
    int call = view.call;
    if (view.state() == starcode_phase::cmd) {
        cobjs.set(view.record, cobj_col::from, account_name_addr(view.account, str()));
        view.call = 0;
        dial_from_account(view, call, number);
        return;
    }
    str parker = cobjs.text(view.record, cobj_col::handling_account);
    int target = cobjs.find(cobj_col::app_name, str("orbit"), cobj_col::app_account, view.record.app_account, cobj_col::handling_account,
                            view.record.handling_account);
    if (target) {
        // The parked call is marked as referred by the parking account before it dials.
        if (!parker.empty())
            cobjs.set(target, cobj_col::referred_by,
                      format_text("<%s>", {format_arg_str(account_sip_uri(parker.to_int(), 0))}));
        dial_from_account(view, target, number);
    }
    cobjs.set(view.record, cobj_col::from, view.record.to);
    view.call = 0;
    // A fresh view on the same record runs the call-management code, so the user hears the menu
    // again. The old view has dropped the call by then, and this happens whether or not a parked
    // call was found.
    starcode_call again(view.record);
    again.process_code(domains::rows.get(again.domain, domains::code_cm), true);
}

// The list is one text of numbers separated by spaces. Empty pieces are dropped on reading, so
// extra spaces vanish when the list is written back.
void callback_list_key(starcode_call& view, const str& key) {
    if (!key.is_digits()) return;
    str list = account_setting(view.account, extensions::callback);
    std::vector<str> entries;
    for (const str& w : str_split(list, ' ', -1))
        if (!w.empty()) entries.push_back(w);
    auto joined = [](const std::vector<str>& words) {
        str out;
        for (const str& w : words) {
            if (!out.empty()) out += " ";
            out += w;
        }
        return out;
    };
    if (key == "0") {
        str first = account_callback_word(view.account, 0);
        if (first.empty()) return;
        int call = view.call;
        view.call = 0;
        dial_from_account(view, call, account_normalize_phone_number(view.domain, first));
        return;
    }
    if (key == "1") {
        view.keyed = str();
        view.set_state(starcode_phase::cmd);
        return;
    }
    if (key == "2") {
        if (!entries.empty()) {
            // Moves the first entry to the end, so "a b c" becomes "b c a" and the next number can
            // be dialled with "0". The check for an empty list protects begin() + 1, here and
            // under "3".
            std::vector<str> moved(entries.begin() + 1, entries.end());
            moved.push_back(entries[0]);
            account_set_setting(view.account, extensions::callback, joined(moved));
        }
        view.set_state(starcode_phase::cblist);
        return;
    }
    if (key == "3") {
        if (!entries.empty())
            account_set_setting(view.account, extensions::callback,
                                joined(std::vector<str>(entries.begin() + 1, entries.end())));
        // The state is set again so that the list starts over with its new first entry; after the
        // last deletion the setting is empty text.
        view.set_state(starcode_phase::cblist);
    }
}

// "ob": the agent's call becomes the queue's and works through its outbound
// list from the start.
void outbound_list(starcode_call& view) {
    // view.keyed holds the queue's account id here, not its name. If it is not a queue, the key
    // has no effect and the call stays.
    int queue = view.keyed.to_int();
    if (!account_is_acd(queue)) return;
    acd_forget_agent_time(view.account);
    int handed = view.call;
    int agent = view.account;
    view.call = 0;
    call_set_context(handed, queue, str("acd"), 0);
    call_object* record = cobjs.record(handed);
    if (!record) return;
    acd_call queue_view(*record);
    acd_start_outbound_list(queue_view, queue, agent, true);
}

}  // namespace

// Has to name the same phases that call_menu_key dispatches. The menu also sets rb, cmbs and cmbf,
// but their keys are not handled here.
bool call_menu_state(starcode_phase phase) {
    using p = starcode_phase;
    return phase == p::cm || phase == p::cmd || phase == p::cmt || phase == p::cblist || phase == p::ob;
}

void call_menu_key(starcode_call& view, const str& key) {
    starcode_phase phase = view.state();
    if (phase == starcode_phase::cm) return menu_key(view, key);
    if (phase == starcode_phase::cmd || phase == starcode_phase::cmt) return number_key(view, key);
    if (phase == starcode_phase::cblist) return callback_list_key(view, key);
    if (phase == starcode_phase::ob && key == "1") return outbound_list(view);
}

void starcode_call::conference_parked_call(int parked, int room) {
    starcode_call& view = *this;
    if (room == 0) {
        app_log(view, 5, str("Conference: No suitable conference room found"));
        return;
    }
    // A parked call without a primary leg has nobody to bring into the room, so it is left as it
    // is.
    int leg = cobjs.get(parked, cobj_col::primary_leg);
    if (leg == 0) {
        app_log(view, 5, format_text("Conference: cobj %d does not have any primary leg", {format_arg_int(parked)}));
        return;
    }
    cobj_set_phase(call, str());
    cobj_hangup_other_legs(call, leg, 486, str("Busy Here"));
    str port = legs.get(leg, leg_col::port_key);
    leg_set_code_and_play(leg, port, str(), false, false, false, str(), 200, str("Ok"), false);
    port_play_music(port, str(), str(), 0, 0);
    // The context moves to the room before the conference view is built on the record, since
    // join_ad_hoc is given only the account.
    call_set_context(parked, room, str("conference"), 0);
    call_object* record = cobjs.record(parked);
    if (!record) return;
    conference_call joined(*record);
    joined.join_ad_hoc(view.account, false);
}
