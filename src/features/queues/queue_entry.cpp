/*
 * Takes a call into a queue or sends it away. acd_incoming_call resets the call, then runs its
 * tests in a fixed order: SPAM, the limit of calls, the redirect rules. A call that passes them
 * gets its address book entry, entry time, timers and first prompt. acd_rule_destination walks the
 * queue's rule lists with one of two matchers, one for a call coming in and one for overflow. The
 * steps share the acd_call view and its record; a view.call of 0 afterwards means the call was
 * dialled elsewhere or dropped, so the queue must not work on it any more.
 */
#include "features/queues/queue_entry.h"
#include "calls/call_callbacks.h"
#include "calls/call_expiry.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_queries.h"
#include "calls/caller_screening.h"
#include "calls/caller_address_book.h"
#include "calls/client_codes.h"
#include "calls/dial_number.h"
#include "calls/number_rewriting.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/adrbook_list.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/acds.h"
#include "config/columns/adrbook.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/outbounds.h"
#include "config/columns/user_alias.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "config/settings_catalogue.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/str.h"
#include "features/call_handler.h"
#include "features/call_outcomes.h"
#include "features/queues/queue_announcements.h"
#include "features/queues/queue_availability.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_call_data.h"
#include "features/queues/queue_call_end.h"
#include "features/queues/queue_conditions.h"
#include "features/queues/queue_statistics.h"
#include "features/queues/queue_wallboard.h"
#include "features/queues/group_records.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <vector>

namespace {

// The queue remembers its callers in its own address book when add_adr
// gives the days an entry lasts; a caller's code comes from its entry, else
// from the add_cmc rule, and a new code is kept in the entry for next time.
void remember_caller(acd_call& view) {
    // Cleared first, so that 0 stands for "no entry" both when add_adr holds no number and when
    // the caller was not added; the code below tests it before touching the book.
    view.book_entry = 0;
    str code;
    str days = acd_setting(view.queue, acds::add_adr);
    if (days.is_integer()) {
        str today = adrbook_purge_expired(view.queue, view.tenant);
        // The purge hands back the day, and the setting is written just when that differs from the
        // stored one, so the calls of one day do not each cost a settings write.
        if (acd_setting(view.queue, acds::last_adr) != today) acd_set_setting(view.queue, acds::last_adr, today);
        view.book_entry = adrbook_add_caller(view.call, view.queue, view.tenant, days.to_int());
        if (view.book_entry) code = adrbook::rows.get(view.book_entry, adrbook::cmc);
    }
    str rule = acd_setting(view.queue, acds::add_cmc);
    if (code.empty() && !rule.empty()) {
        code = cmc_generate(view.call, view.tenant, rule);
        if (!code.empty() && view.book_entry) {
            // Set, save, then drop the queue's cached book: with the cache dropped last, the next
            // lookup finds the entry with its code.
            adrbook::rows.set(view.book_entry, adrbook::cmc, code, false, false);
            adrbook::rows.save_row(view.book_entry, true);
            adrbook_cache_invalidate(view.queue);
        }
    } else if (!code.empty()) {
        cobj_set_client_code(view.call, code);
    }
}


str setting(int queue, column c) { return acd_setting(queue, c); }

str caller_user(acd_call& view) { return name_addr::from_text(view.record.from).uri.get_user(); }

str caller_number(acd_call& view) {
    str user = caller_user(view);
    return phone_number_forms::domain_global_number(view.tenant, user);
}

str normalized(acd_call& view, const str& destination) {
    return account_normalize_phone_number(view.tenant, destination);
}

void dial_from_queue(acd_call& view, const str& destination) {
    cobj_dial_number(view.queue, account_dial_plan_id(view.queue), view.call, destination);
}

// A false result has two meanings, a flag that is off and a word that names no flag; named tells
// them apart. The unknown word is also logged, since its rule would otherwise fail to match
// without a trace.
bool flag_is_on(acd_call& view, const str& word, bool& named) {
    int flag = account_find_by_alias(view.tenant, word);
    named = flag > 0 && account_is_service_flag(flag);
    if (!named) {
        view.log(3, format_text("Account %s is not a Service Flag", {format_arg_str(word)}));
        return false;
    }
    return account_service_flag_state_text(flag) == "true";
}

// Whether the rule matches; the destination may change ("#e" follows the
// extension's forward). The line to log on a match goes to line.
bool entry_rule_matches(acd_call& view, const str& word, str& destination, str& line) {
    // Returns true so that it can close an && chain: it runs after the condition has held, and
    // line is therefore filled on a match and left alone otherwise.
    auto says = [&](const char* pattern) {
        line = format_text(pattern, {format_arg_str(destination)});
        return true;
    };
    if (word == "#l") return view.primary_agents_logged_out() && says("Primary agents are logged out. Send calls to %s");
    if (word == "#o") return view.all_agents_logged_out() && says("All agents are logged out. Send calls to %s");
    if (word == "#r") return view.all_agents_unregistered() && says("All agents are unregistered. Send calls to %s");
    if (word == "#b") return view.all_agents_busy() && says("All agents are busy. Send calls to %s");
    if (word == "#t") return says("Night service always is set. Send calls to %s");
    // The rule's target is read as an extension here, not as the place to send the call. Without a
    // forward set on that extension the rule does not match, and the walk goes on to the next one.
    // The log line is built before destination is overwritten, because it names both the extension
    // and its forward.
    if (word == "#e") {
        int extension = account_find_by_alias(view.tenant, destination);
        if (!account_is_extension(extension)) return false;
        str cfa = account_setting(extension, extensions::cfa);
        if (cfa.empty()) return false;
        line = format_text("Follow night service from extension %s to %s",
                           {format_arg_str(destination), format_arg_str(cfa)});
        destination = normalized(view, cfa);
        return true;
    }
    if (word.starts_with("#a") || word.starts_with("#o")) {
        int entry = address_book_find_entry(view.tenant, 0, caller_number(view));
        bool in_book = entry != 0;
        if (word.starts_with("#o")) return false;
        if (!in_book) return false;
        // The text after "#a" narrows the rule to one address book category. The lists are split
        // at spaces, so a category with a space has to be encoded: "#aGold%20Card" arrives in
        // lower case, decodes to "gold card" and matches an entry filed under "Gold Card". A bare
        // "#a" accepts an entry of any category.
        if (word.length() > 2) {
            str category = url_decode_form(word.substr(2), false);
            if (adrbook::rows.get(entry, adrbook::category).to_lower() != category) return false;
        }
        return says("Caller in domain address book. Send calls to %s");
    }
    // The inverse of a plain flag word: "850" matches while service flag 850 is on, "#n850" while
    // it is off. A name that is no service flag matches in neither form.
    if (word.starts_with("#n")) {
        bool named = false;
        int flag = account_find_by_alias(view.tenant, word.substr(2));
        named = flag > 0 && account_is_service_flag(flag);
        if (!named) {
            view.log(3, format_text("Account %s is not a Service Flag", {format_arg_str(word)}));
            return false;
        }
        return account_service_flag_state_text(flag) != "true" && says("Night service is active. Send calls to %s");
    }
    // A primary leg without a trunk counts as an internal call, one with a trunk as external.
    int leg = view.record.primary_leg;
    if (word == "#i") return legs.get(leg, leg_col::trunk).empty() && says("Internal call. Send calls to %s");
    if (word == "#x") return !legs.get(leg, leg_col::trunk).empty() && says("External call. Send calls to %s");
    // A word that none of the tests above took is read as the alias of a service flag.
    bool named = false;
    return flag_is_on(view, word, named) && says("Night service is active. Send calls to %s");
}

bool overflow_rule_matches(acd_call& view, const str& word, const str& destination, str& line) {
    auto says = [&](const char* pattern) {
        line = format_text(pattern, {format_arg_str(destination)});
        return true;
    };
    if (word == "#l") return view.primary_agents_logged_out() && says("Primary agents are logged out. Send calls to %s");
    if (word == "#o") return view.all_agents_logged_out() && says("All agents are logged out. Send calls to %s");
    if (word == "#r") return view.all_agents_unregistered() && says("All agents are unregistered. Send calls to %s");
    // Applies while agents are already being rung and nobody further is available, so a caller can
    // overflow without waiting for that ringing to end.
    if (word == "#u")
        return view.state() == acd_phase::ringing && acd_available_agents(view.tenant, view.call, view.queue).empty() &&
               says("All agents are unavailable, but call is already ringing. Send calls to %s");
    return false;
}

}  // namespace

// The two settings are parallel lists, paired by position: flag "#i 850" with night "101 102"
// sends internal calls to 101 and, failing that, calls during flag 850 to 102. The walk stops at
// the end of the shorter list, and a pair with an empty word or destination is passed over without
// shifting the others. Words are put in lower case here because the matchers compare with
// lower-case texts. Order matters: the first match wins.
str acd_rule_destination(acd_call& view, bool overflow) {
    std::vector<str> words = str_split(setting(view.queue, acds::flag), ' ', -1);
    std::vector<str> targets = str_split(setting(view.queue, acds::night), ' ', -1);
    for (size_t i = 0; i < words.size() && i < targets.size(); i++) {
        str word = words[i].to_lower();
        str destination = normalized(view, targets[i]);
        if (word.empty() || destination.empty()) continue;
        str line;
        bool match = overflow ? overflow_rule_matches(view, word, destination, line)
                              : entry_rule_matches(view, word, destination, line);
        if (!match) continue;
        view.log(8, line);
        return destination;
    }
    return str();
}

// Rewrites the From of the call before it is dialled out of the queue, if the queue asks for it.
// The text shown is that of the dialled alias, else the queue's display name; the header mode is
// the queue's own, else the domain's, else the system setting. When no presentation function is
// provided, From stays as it is.
void acd_call::change_caller_id() {
    if (setting(queue, acds::change_callerid) != "true") return;
    str text = user_alias::rows.get(record.dialled_alias, user_alias::text);
    if (text.empty()) text = setting(queue, acds::display);
    str mode = acd_setting_with_fallback(tenant, queue, acds::from_header, domains::from_header, setting_from_header);
    if (!caller_presentation_for_mode.provided()) return;
    name_addr from = caller_presentation_for_mode(tenant, call, queue, text, mode);
    cobjs.set(record, cobj_col::from, from.to_text());
}

// Ends the call's stay in this queue and dials the destination. An empty destination changes
// nothing and leaves the call in the queue, so a caller that must get rid of the call has to test
// for it first. The end reason and the caller ID are set before dialling, while the call still
// belongs to the queue.
void acd_call::redirect(const str& destination, const str& reason) {
    if (destination.empty()) return;
    ongroup_record_end(call, queue, 302, str("Moved Temporarily"));
    acd_schedule_wallboard_update(tenant, queue);
    str target = normalized(*this, destination);
    cobjs.set(record, cobj_col::end_reason, reason);
    change_caller_id();
    if (is_mailbox_number(tenant, target) && acd_counts_as_abandoned(queue, caller_number(*this))) {
        // A call sent to a mailbox may still count as abandoned; the seconds noted for it default
        // to 5 when the queue sets none.
        str duration = setting(queue, acds::abandoned_duration);
        cobjs.set(record, cobj_col::abandon_seconds, duration.empty() ? str("5") : duration);
    }
    cobj_dial_number(queue, account_dial_plan_id(queue), call, target);
    // The call now belongs to whatever was dialled. Code that runs after redirect must look at
    // call before using it.
    call = 0;
}

void acd_incoming_call(acd_call& view) {
    int call = view.call, queue = view.queue, tenant = view.tenant;
    cobj_set_phase(call, str());
    cobj_hangup_other_legs(call, view.leg, 486, str("Busy Here"));
    // Clears old callbacks before this function sets its own "wait" and "hangup" ones; further
    // down it would remove those too.
    cobj_clear_callbacks(call, false);
    cobj_set_state(call, str("idle"));
    acd_statistics_cache_clear(tenant);
    acd_schedule_wallboard_update(tenant, queue);
    cobjs.set(view.record, cobj_col::wakeup_room, str());
    view.color = str();
    // Filled in once: a call that already carries a number of available agents keeps it.
    if (view.record.available_agents.empty())
        cobjs.set(view.record, cobj_col::available_agents, str(int(acd_available_agents(tenant, call, queue).size())));

    // A leg that belongs to an account is exempt, so the SPAM test does not touch calls from the
    // tenant's own extensions. With acd_anonymous_dest set the caller is diverted; without it the
    // call is hung up with 486.
    if (legs.get(view.leg, leg_col::account) == 0 && call_is_spam(call, queue, tenant)) {
        str destination = normalized(view, setting(queue, acds::acd_anonymous_dest));
        if (destination.empty()) {
            str number = caller_number(view);
            view.log(5, format_text("Caller %s is on black list, dropping the call", {format_arg_str(number)}));
            if (notify_black_call.provided()) notify_black_call(queue, call, number);
            cobj_hangup(call, 486, str("Number Blacklisted"), false);
            view.call = 0;
            return;
        }
        view.log(7, format_text("Call being redirected to %s because of SPAM detection", {format_arg_str(destination)}));
        // Posted before the redirect, because both the state text and the call are the queue's
        // just until then.
        acd_post_call_data(queue, call, view.state_text(), str("ra"));
        view.redirect(destination, str("ra"));
        return;
    }

    cobjs.set(view.record, cobj_col::dial_plan, account_dial_plan_id(queue));
    // Emptied so that no agent from before this entry is taken for one who handled or rejected the
    // call in this queue.
    cobjs.set_empty(view.record, cobj_col::handling_account);
    cobjs.set_empty(view.record, cobj_col::rejected_by);
    cobjs.set(view.record, cobj_col::status_code, 487);

    str action = setting(queue, acds::max_call_action), limit = setting(queue, acds::maxcall);
    // The limit works when both the action and the number are set. The comparison is strict: with
    // maxcall 10 a count of 10 passes and a count of 11 is refused.
    if (!action.empty() && !limit.empty() && cobjs.count(cobj_col::app_account, queue) > limit.to_int()) {
        view.log(7, format_text("Maximum calls %d reached, rejecting call", {format_arg_int(limit.to_int())}));
        if (action == "reject") {
            cobjs.set(view.record, cobj_col::end_reason, str("max"));
            leg_hangup(call, view.leg, 486, str("Busy Here"));
        } else if (action == "play_audio") {
            cobjs.set(view.record, cobj_col::end_reason, str("max"));
            // The call stays up for the prompt, and the rejecting state keeps it apart from the
            // waiting ones meanwhile.
            view.play(str("$a/pb_busy_callback.wav"), false);
            view.set_state(acd_phase::rejecting);
        } else if (action == "redirect" && !setting(queue, acds::max_call_dest).empty()) {
            view.log(8, str("Queue overflow redirect"));
            ongroup_record_end(call, queue, 302, str("Moved Temporarily"));
            str destination = normalized(view, setting(queue, acds::max_call_dest));
            view.change_caller_id();
            // The state the queue had: the number dialled may give the call another.
            str left = view.state_text();
            dial_from_queue(view, destination);
            acd_post_call_data(queue, call, left, str("max"));
            view.call = 0;
        } else {
            // No usable action: the caller would sit in silence outside
            // every timer, so the full queue refuses the call instead.
            cobjs.set(view.record, cobj_col::end_reason, str("max"));
            leg_hangup(call, view.leg, 486, str("Busy Here"));
        }
        return;
    }

    str contyp = setting(queue, acds::contyp);
    if (contyp == "always" || contyp.empty()) cobj_set_state(call, str("connected"));
    view.progress = str();
    view.gap_prompt = str();
    int priority = setting(queue, acds::prio).to_int();
    // Priorities start at 1; a setting of 0 or less is raised to it.
    if (priority < 1) priority = 1;
    cobjs.set(view.record, cobj_col::priority, str(priority));
    view.log(6, format_text("Set priority to %s", {format_arg_str(str(priority))}));

    // The rules run ahead of the address book and the timers, so a call they send away leaves no
    // entry in the queue's book and carries no "wait" timer to its new destination.
    str destination = acd_rule_destination(view, false);
    if (!destination.empty()) {
        view.log(8, str("Night service"));
        str left = view.state_text();
        dial_from_queue(view, normalized(view, destination));
        acd_post_call_data(queue, call, left, str("redirected"));
        view.call = 0;
        return;
    }

    remember_caller(view);

    view.entered = acd_now();
    ongroup_record_state(call, queue, true, view.record.from, view.record.to, str("ivr"));
    acd_apply_color_rules(view);
    if (view.record.category.empty()) cobjs.set(view.record, cobj_col::category, setting(queue, acds::default_wuc));
    str wait_time = setting(queue, acds::wait_time);
    // The timer is set when there is also a place to send the caller. Callbacks count in
    // milliseconds, with one second as the least: a wait_time of 0 gives 1000, one of 90 gives
    // 90000.
    if (!wait_time.empty() && !setting(queue, acds::wait_dest).empty()) {
        int seconds = wait_time.to_int();
        cobj_set_callback(call, (seconds < 1 ? 1 : seconds) * 1000, str("wait"), str(), false);
    }
    // A call that comes from an outbound list gets its own time limit, and its entry time is
    // replaced by the one stored in the list entry, so its waiting time counts from there and not
    // from now.
    int outbound = view.record.outbound_entry;
    if (outbound > 0 && outbounds::rows.exists(outbound)) {
        int cuto = setting(queue, acds::cuto).to_int();
        if (cuto > 0) cobj_set_callback(call, cuto * 1000, str("hangup"), str(), false);
        str pos = outbounds::rows.get(outbound, outbounds::pos);
        if (!pos.empty()) view.entered = usec_time::from_seconds_text(pos);
    }
    // The steps above may have ended the call, so its object is looked up again before the entry
    // is announced to others.
    if (cobjs.exists(call)) view.publish_entered();
    str welcome = acd_prompt_slot(tenant, queue, 0);
    // With a cuco key set, the welcome prompt plays in state wc, where that key cuts it short.
    // Otherwise entry_announcement takes the prompt and carries on from there.
    if (!welcome.empty() && !setting(queue, acds::cuco).empty() && legs.get(view.leg, leg_col::inbound) == "false") {
        view.play(welcome, false);
        view.set_state(acd_phase::wc);
        return;
    }
    view.entry_announcement(welcome);
}
