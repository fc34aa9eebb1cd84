/*
 * Handles what happens on the agents' legs while a queue call is offered to them: alerting,
 * answer, refusal, redirect, hold and ringing without an answer. The handlers work on a view of
 * the call, write to the leg and call records and move the call to its next phase. A handler that
 * ends the call or dials it elsewhere sets the view's call to 0, which tells its caller that
 * nothing is left to work on. Missed calls also feed a count per agent that is held in memory,
 * cleared when the agent answers, and leads to a logout at the queue's limit.
 */
#include "features/queues/queue_responses.h"
#include "calls/action_urls.h"
#include "calls/call_callbacks.h"
#include "calls/call_expiry.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_object.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/call_recording.h"
#include "calls/dial_number.h"
#include "calls/leg_responses.h"
#include "calls/ring_devices.h"
#include "clients/email_compose.h"
#include "clients/email_template.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/acds.h"
#include "config/columns/adrbook.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/call_outcomes.h"
#include "features/queues/queue_availability.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_call_data.h"
#include "features/queues/queue_call_end.h"
#include "features/queues/queue_conditions.h"
#include "features/queues/queue_events.h"
#include "features/queues/queue_login.h"
#include "features/queues/queue_ordering.h"
#include "features/queues/queue_statistics.h"
#include "features/queues/queue_wallboard.h"
#include "features/queues/group_records.h"
#include "sip/leg_control.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <climits>
#include <map>
#include <set>

namespace {

// Calls missed in a row by account id. They live in memory only, so a restart begins all runs at
// zero.
std::map<int, int>& missed_runs() {
    static std::map<int, int> runs;
    return runs;
}

std::set<str> word_set(const str& text) { return str_split_set(text, ' '); }

str leg_cell(int leg, leg_field column) { return legs.get(leg, column); }

void send_connect_email(acd_call& view, int agent) {
    int queue = view.queue, tenant = view.tenant;
    str address = account_setting(agent, extensions::email_address);
    str text = acd_setting(queue, acds::ecc);
    // Needs all three: the queue's switch, an address for the agent and a template text. If one is
    // missing, nothing is sent.
    if (acd_setting(queue, acds::ecf) != "true" || address.empty() || text.empty()) return;
    std::map<str, str> variables;
    variables[str("from")] = view.record.from;
    variables[str("to")] = view.record.to;
    variables[str("cmc")] = view.record.client_matter_code;
    variables[str("name")] = acd_setting(queue, acds::display);
    variables[str("lang")] = domain_web_language(tenant);
    email_header_list headers;
    str body = email_render_template(text, tenant, variables, str("email_acd_connect.htm"), headers);
    // The subject when the template yields no title, as in "Sales: 5551234".
    str fallback = format_text("%s: %s", {format_arg_str(variables[str("name")]), format_arg_str(variables[str("from")])});
    // Text inside an html tag decides the content type; only such a body is searched for a title.
    bool html = !html_tag_content(body, str("html")).empty();
    str title = html ? html_tag_content(body, str("title")) : str();
    email_headers_set(str("Subject"), title.empty() ? fallback : title, headers, true);
    email_headers_set(str("Content-Type"), str(html ? "text/html" : "text/plain"), headers, true);
    email_send_to_address(tenant, address, body, headers, email_attachment_list());
}

// The rules of reglogout that name the code log the agent out: of every
// queue when the rule came from the tenant or the system, else of this one.
void logout_by_code(acd_call& view, int leg, int code) {
    int agent = legs.get(leg, leg_col::account);
    // Read only to learn where the rules come from: a rule set at the queue itself must not log
    // the agent out of other queues.
    str own = acd_setting(view.queue, acds::reglogout);
    str rules = acd_setting_with_fallback(view.tenant, view.queue, acds::reglogout, domains::reglogout,
                                          setting_reglogout);
    for (const str& piece : str_split(rules, ';', -1)) {
        str item = piece.trim(str(" \t\r\n"));
        if (!item.starts_with("retcode:")) continue;
        // The 8 is the length of "retcode:". From "retcode:486 6xx" the patterns "486" and "6xx"
        // remain, and code 603 matches the second.
        for (const str& pattern : str_split(item.substr(8), ' ', -1)) {
            if (!acd_code_pattern_matches(pattern, code)) continue;
            // The login is checked for each match, so an agent already logged out by an earlier
            // rule is not logged out and reported again.
            if (account_is_extension(agent) && acd_agent_logged_in(agent, view.queue)) {
                LOG_AT_WITH_DOMAIN(log_register, 5, view.tenant,
                                   format_text("User %s returned code %d, logging out from all queues",
                                               {format_arg_str(account_name(agent)), format_arg_int(code)}));
                if (own.empty()) acd_agent_logout_all(agent, str("auto"));
                else acd_agent_logout(agent, view.queue, str("auto"));
            }
            // Ends only this rule's patterns; the rules after the next semicolon are still looked
            // at.
            break;
        }
    }
}

// True means the call goes on over another trunk, and the caller must not treat the code as the
// agent's refusal. False leaves the failure to the usual handling.
bool retried_over_trunk(acd_call& view, int leg, int code, const str& text) {
    str trunk = leg_cell(leg, leg_col::trunk);
    if (trunk.empty() || !trunk_failover_allowed.provided() || !place_outbound_call.provided()) return false;
    str number = leg_cell(leg, leg_col::dialled_number);
    if (!trunk_failover_allowed(trunk.to_int(), code, number, text)) return false;
    int primary = view.record.primary_leg;
    // INT_MIN stands for a leg without a trunk priority, so that a stored 0 remains a priority of
    // its own.
    int prio = legs.has_value(leg, leg_col::trunk_priority) ? legs.get(leg, leg_col::trunk_priority) : INT_MIN;
    int new_leg = 0;
    int result = place_outbound_call(view.call, primary, view.queue, number, prio,
                                     !leg_cell(leg, leg_col::cell_phone_state).empty(), new_leg);
    if (result != 0) return false;
    int agent = legs.get(leg, leg_col::account);
    if (new_leg) {
        if (account_is_extension(agent)) {
            // The new leg takes over the agent, so that later answers, refusals and missed calls
            // on it are put down to the same account.
            legs.set(new_leg, leg_col::account, agent);
            cobjs.add_id(view.record, cobj_col::accounts, agent);
            account_call_count_update(agent);
        }
        legs.set(new_leg, leg_col::member_party, leg_cell(leg, leg_col::member_party));
        legs.set(new_leg, leg_col::member_group, view.queue);
    }
    if (account_is_extension(agent)) dialog_state_schedule_update(agent);
    return true;
}

void rejected_by(acd_call& view, int leg, int agent) {
    view.log(4, format_text("Agent %s rejected the call", {format_arg_str(account_name(agent))}));
    // "ignore" leaves no trace, "silence" only notes the agent on the call, and "hangup" also ends
    // the call when no other agent is available. Any other value, an empty one included, notes the
    // agent and counts a missed call.
    str policy = acd_setting(view.queue, acds::reject);
    if (policy == "ignore") return;
    cobjs.add_id(view.record, cobj_col::rejected_by, agent);
    if (policy == "hangup") {
        if (acd_available_agents(view.tenant, view.call, view.queue).empty()) {
            view.log(4, str("Disconnect call because no other agent is available"));
            cobj_hangup(view.call, 486, str("Busy Here"), false);
            view.call = 0;
        }
        return;
    }
    // Passes true for the time check, so a call refused after very short ringing does not count as
    // missed.
    if (policy != "silence") acd_count_missed_call_leg(view, leg, true);
}

}  // namespace

str acd_connect_prompt() { return str(" $a/aa_connect_call.wav space50"); }

int acd_missed_calls_count(int agent) {
    auto it = missed_runs().find(agent);
    // Looks the agent up without the index operator, which would add an entry for each agent asked
    // about.
    return it == missed_runs().end() ? 0 : it->second;
}

void acd_missed_calls_forget(int agent) { missed_runs().erase(agent); }

// Takes three digits or a first digit followed by "xx": "486" matches 486 alone, "4xx" matches 400
// to 499. Partial forms such as "48x" match nothing.
bool acd_code_pattern_matches(const str& pattern, int code) {
    if (pattern.length() != 3) return false;
    if (pattern.is_digits()) return pattern.to_int() == code;
    if (pattern.at(1) == 'x' && pattern.at(2) == 'x' && pattern.at(0) >= '1' && pattern.at(0) <= '9')
        return code / 100 == pattern.at(0) - '0';
    return false;
}

void acd_agent_alerting(acd_call& view, int) {
    acd_statistics_cache_clear(view.tenant);
    cobj_set_state(view.call, str("alerting"));
    // With parallel ringing the next call need not wait until this one is answered.
    if (acd_setting(view.queue, acds::parallel_ring) == "true") view.schedule_next_call();
}

// Returns true once the answer has been taken up. False means this leg is not connected to the
// caller now: it came too late, or a prompt or announcement is played to it first.
bool acd_agent_answered(acd_call& view, int leg, const leg_response& response) {
    if (view.state() == acd_phase::connected && !response.joined) {
        view.log(3, str("Call already connected"));
        // The port acknowledged the answer; nobody talks to this agent, so
        // the dialog ends with a BYE at once.
        leg_hangup(view.call, leg, 486, str("Busy Here"));
        return false;
    }
    acd_statistics_cache_clear(view.tenant);
    acd_schedule_wallboard_update(view.tenant, view.queue);
    int agent = legs.get(leg, leg_col::account);
    // An agent's cell phone that answers may first have to confirm. With cell_conn set, the prompt
    // is played and neither the phase nor the cell phone state changes; without it the leg counts
    // as connected at once.
    if (legs.exists(leg) && !response.internal && leg_cell(leg, leg_col::cell_phone_state) == "alerting" && agent > 0) {
        if (!account_setting(agent, extensions::cell_conn).empty()) {
            acd_play_to_leg(view, leg, acd_connect_prompt());
            return false;
        }
        legs.set(leg, leg_col::cell_phone_state, str("connected"));
    }
    cobj_clear_callbacks(view.call, false);
    if (view.state() == acd_phase::obs) {
        view.set_state(acd_phase::obc);
    } else if (view.state() == acd_phase::wua) {
        view.set_state(acd_phase::connected);
    } else if (!view.record.wakeup_room.empty()) {
        // The answering leg becomes the call's primary leg, and the view has to follow in both its
        // leg and its key. No agent is connected to a caller yet, so this returns before
        // acd_agent_connected.
        cobjs.set(view.record, cobj_col::primary_leg, leg);
        view.leg = leg;
        view.call_id = leg_cell(leg, leg_col::port_key);
        view.set_state(acd_phase::wua);
        return true;
    } else if (user_alias::rows.get(view.record.dialled_alias, user_alias::wav).empty()) {
        // Only an explicit "false" turns this off; an empty setting still sends it.
        if (acd_setting(view.queue, acds::connect) != "false")
            send_connect_action_url(view.call, view.tenant, view.queue, agent);
        // An answer ends the agent's run of missed calls, so the limit applies to misses in a row.
        if (account_is_extension(agent)) acd_missed_calls_forget(agent);
        view.set_state(acd_phase::connected);
        dialog_state_schedule_update(view.queue);
    } else {
        // The other legs are ended before the announcement starts, so no second agent can answer
        // while it plays. The phase stays as it is, and the flag on the view marks that an
        // announcement is running.
        cobj_hangup_other_legs(view.call, leg, 1487, str("Call Completed Elsewhere"));
        acd_play_to_leg(view, leg, user_alias::rows.get(view.record.dialled_alias, user_alias::wav));
        view.agent_announcement = true;
        return false;
    }
    acd_agent_connected(view, leg);
    // The colour is cleared before the talking timers are armed, so one left from the waiting time
    // does not stay on during the talk.
    view.set_color(str());
    acd_arm_color_timers(view, str("talking"));
    return true;
}

void acd_agent_connected(acd_call& view, int leg) {
    int call = view.call, queue = view.queue;
    str contyp = acd_setting(queue, acds::contyp);
    if (contyp == "pickup" || contyp == "ivr" || contyp == "always") cobj_set_state(call, str("connected"));
    view.agent = legs.text(leg, leg_col::account);
    // The account may be missing or not a number, in which case only the group record is updated
    // and the legs are still joined below.
    if (view.agent.is_integer() && view.agent.to_int() > 0) {
        int agent = view.agent.to_int();
        // The connect notice goes out only when the handling account changes, so a repeated
        // connect of the same agent does not send it again.
        if (view.record.handling_account != agent) {
            cobj_send_agent_connect(call, agent);
            cobjs.set(view.record, cobj_col::handling_account, agent);
        }
        // An agent who let the call ring out earlier and now takes it must not remain listed as
        // having missed it.
        std::set<str> missed = word_set(view.record.missed);
        missed.erase(str(agent));
        cobjs.set(view.record, cobj_col::missed, str_set_join_space(missed));
        ongroup_record_connected(call, queue);
        acd_outbound_tried_clear(agent);
        view.log(8, format_text("Connected agent %s", {format_arg_str(account_name(agent))}));
        acd_usage_move_to_end(view, queue, agent);
        if (view.book_entry != 0 && adrbook::rows.exists(view.book_entry)) adrbook::rows.set(view.book_entry, adrbook::agent, account_name(agent), true, true);
        send_connect_email(view, agent);
        acd_post_call_data(queue, call, str(), str());
    } else {
        ongroup_record_connected(call, queue);
    }
    view.schedule_next_call();
    int primary = view.record.primary_leg;
    str primary_key = primary ? legs.get(primary, leg_col::port_key) : str();
    cobj_connect_answered_leg(call, primary, primary_key, leg, leg_response());
    // Read from the call record after the update above; a leg without an agent leaves whatever
    // account was handling the call before.
    int agent = view.record.handling_account;
    if (primary && recording_enabled(queue, acds::rec, view.tenant, domains::rec_acd))
        leg_start_recording(call, primary, queue, str("i"), agent, false);
    dialog_state_schedule_update(queue);
}

// The order matters: a retry over another trunk comes first and stops everything else, since the
// agent has not refused anything then. Logout rules look at codes from 400 up, and only what is
// neither retried nor redirected can count as a rejection.
void acd_agent_final_response(acd_call& view, int leg, int code, const str& contact, const str& text) {
    if (!legs.exists(leg)) return;
    if (retried_over_trunk(view, leg, code, text)) return;
    if (code >= 400) logout_by_code(view, leg, code);
    if (code >= 300 && code <= 399 && !contact.empty() && acd_setting(view.queue, acds::allow_redirect) == "true") {
        view.log(4, format_text("Accept redirect to %s", {format_arg_str(contact)}));
        // The group record is closed before dialling, because the call then leaves the queue and
        // the view gives it up.
        ongroup_record_end(view.call, view.queue, 302, str("Moved Temporarily"));
        str user = name_addr::from_text(contact).uri.get_user();
        str number = account_normalize_phone_number(view.tenant, user);
        cobj_dial_number(view.queue, account_dial_plan_id(view.queue), view.call, number);
        view.call = 0;
        return;
    }
    // A redirect that was not accepted, for want of a contact or of the setting, ends here without
    // counting as a rejection.
    if (code < 400) return;
    int agent = legs.get(leg, leg_col::account);
    if (agent > 0) rejected_by(view, leg, agent);
}

int acd_agent_hold_changed(acd_call& view, int, bool primary, bool hold) {
    if (!primary) {
        if (!hold) {
            std::vector<str> words;
            for (const str& w : str_split(view.color, ' ', -1))
                if (!w.empty()) words.push_back(w);
            // When the hold ends, the second word of the colour takes both places: "red green"
            // becomes "green green". With fewer than two words the colour is cleared.
            view.set_color(words.size() >= 2 ? words[1] + " " + words[1] : str());
            cobj_clear_callback(view.call, acd_hold_color_timer);
        } else if (view.state() == acd_phase::connected) {
            acd_arm_color_timers(view, str("holding"));
        }
    }
    acd_statistics_cache_clear(view.tenant);
    return view.state() == acd_phase::connected ? 1 : 0;
}

void acd_call::on_phase_change() { schedule_next_call(); }

void acd_count_missed_calls(acd_call& view, bool with_time) {
    if (view.state() != acd_phase::ringing) return;
    int primary = view.record.primary_leg;
    // With the time check only active legs are candidates; without it, all legs recorded for the
    // call.
    int_set candidates = with_time ? cobj_active_legs(view.call) : legs.find_all(leg_col::call, view.call);
    for (int leg : candidates.to_ordered_set())
        if (leg != primary) acd_count_missed_call_leg(view, leg, with_time);
}

// Counts a miss only for an extension whose leg has rung and was never connected, and only while
// the call is still ringing.
void acd_count_missed_call_leg(acd_call& view, int leg, bool with_time) {
    if (view.state() != acd_phase::ringing || !legs.exists(leg)) return;
    if (legs.has_value(leg, leg_col::connect_time)) return;
    int agent = legs.get(leg, leg_col::account);
    if (!account_is_extension(agent)) return;
    if (!legs.has_value(leg, leg_col::ring_time)) return;
    if (with_time) {
        // In milliseconds, 2000 unless the queue sets its own value in seconds: "5" gives 5000.
        // Ringing for exactly the threshold is not yet a miss.
        int64_t threshold = 2000;
        str configured = acd_setting(view.queue, acds::missed_duration);
        if (!configured.empty()) threshold = int64_t(configured.to_int()) * 1000;
        int64_t rang = usec_time::diff_ms(acd_now(), legs.get(leg, leg_col::ring_time));
        if (rang <= threshold) return;
    }
    std::set<str> missed = word_set(view.record.missed);
    // Keeps an agent with several legs, or one rung again for the same call, to one miss per call;
    // the run below relies on this too.
    if (missed.count(str(agent)) || view.record.handling_account == agent) return;
    str name = account_name(agent);
    view.log(7, format_text("Agent %s missed a call", {format_arg_str(name)}));
    missed.insert(str(agent));
    cobjs.set(view.record, cobj_col::missed, str_set_join_space(missed));
    str limit = acd_setting(view.queue, acds::missed_logout);
    // Without a number as the limit the miss is noted on the call, but the agent's run does not
    // grow.
    if (!limit.is_integer()) return;
    int run = ++missed_runs()[agent];
    // With a limit of 3, the third miss in a row logs the agent out. The run is not cleared here;
    // that is left to acd_missed_calls_forget.
    if (run >= limit.to_int()) {
        acd_agent_logout_all(agent, str("auto"));
        view.log(5, format_text("Logout agent %s because of %d missed calls",
                                {format_arg_str(name), format_arg_int(run)}));
    }
}

void acd_autologout_unanswered(acd_call& view) {
    if (acd_setting(view.queue, acds::autologout) != "true") return;
    int primary = view.record.primary_leg;
    // Works on the legs still active, so it has to run before the unanswered ones are hung up. The
    // primary leg is passed over.
    for (int leg : cobj_active_legs(view.call).to_ordered_set()) {
        if (leg == primary) continue;
        int agent = legs.get(leg, leg_col::account);
        if (agent <= 0 || !users::rows.exists(agent)) continue;
        // The setting belongs to this queue, but the logout applies to all the agent's queues.
        acd_agent_logout_all(agent, str("auto"));
        view.log(5, format_text("Logout agent %s who did not answer the call", {format_arg_str(account_name(agent))}));
    }
}
