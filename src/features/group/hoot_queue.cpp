/*
 * Keeps the message queue of a paging group and plays its page messages one at a time. The queue
 * has no list of its own: messages rows of type "page" carry their stage in the new_ cell, and a
 * call object of the group without a primary leg is the page that plays now. Play requests,
 * finished recordings and call announcements all store or update a row first and then call
 * hoot_play_next, which picks a row and starts it. The provider for an ended group call runs the
 * same function, so one page leads to the next.
 */
#include "features/group/hoot_queue.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "calls/spoken_prompts.h"
#include "clients/admin_notifications.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/hoots.h"
#include "config/columns/messages.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "features/group/paging_call.h"
#include "features/voicemail/message_records.h"
#include "media/media_files.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"

namespace {

const str col_iu("iu"), col_leg("leg");

// Tells a live page, which has a caller's leg, from a message page, whose primary_leg is 0.
bool has_leg(int call) {
    return cobjs.get(call, cobj_col::primary_leg) != 0;
}

// A user names the file: each item must stay below the root like any prompt.
bool file_items_allowed(const str& file) {
    // Stays false for an empty text or one of spaces, so a request without a single item is
    // refused like a forbidden path.
    bool any = false;
    for (const str& item : str_split(file, ' ', -1)) {
        if (item.empty()) continue;
        if (!media_path_allowed(item)) return false;
        any = true;
    }
    return any;
}

// Gives the new call object the group's "hoot" context and the idle state before anyone uses it;
// the callers only add what differs.
int new_message_call(int group, int tenant, const str& from, const str& to) {
    int call = cobj_new_call(new_call_id(), tenant, from, to).row;
    call_set_context(call, group, str("hoot"), 0);
    cobj_set_state(call, str("idle"));
    return call;
}

// Ascending row ids, so that among rows of the same stage the lowest id plays first.
std::vector<int> group_messages(int group) {
    std::vector<int> out;
    for (int m : messages::rows.find_all(messages::user, str(group)).to_ordered_set())
        if (messages::rows.get(m, messages::type) == "page") out.push_back(m);
    return out;
}

// An empty text is no number. call_announcement asks this before it has a text spoken digit by
// digit.
bool is_number_text(const str& text) {
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++)
        if (!is_dial_char(text.at(i))) return false;
    return true;
}

}  // namespace

void hoot_play_request_run(int requester, int tenant, const str& target, const str& file, page_urgency urgency,
                           page_requester kind) {
    LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                       format_text("Hoot %s: Request received from %s to play %s",
                                   {format_arg_str(target), format_arg_str(account_name(requester)),
                                    format_arg_str(file)}));
    // The tenant is compared as well, so a group of another domain is refused even when the alias
    // lookup returns one.
    int group = target.empty() ? 0 : account_find_by_alias(tenant, target);
    if (!account_is_hoot(group) || account_domain_id(group) != tenant) {
        LOG_AT_WITH_DOMAIN(log_app, 5, tenant, format_text("Hoot: %s Not a paging account", {format_arg_str(target)}));
        return;
    }
    // A live page needs the right toward the group; a message queued for a
    // user from the web or REST reaches the same loudspeakers.
    if (kind == page_requester::user &&
        (!account_is_extension(requester) || !group_permission_for(tenant, requester, group, str("page")))) {
        LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                           format_text("Hoot %s: No permission for %s",
                                       {format_arg_str(target), format_arg_str(account_name(requester))}));
        return;
    }
    if (kind == page_requester::user && !file_items_allowed(file)) {
        LOG_AT_WITH_DOMAIN(log_app, 4, tenant,
                           format_text("Hoot %s: File %s refused", {format_arg_str(target), format_arg_str(file)}));
        return;
    }
    // With requester 0 the group's own address stands as the sender.
    str from = str("<") + account_sip_uri(requester ? requester : group, 0) + str(">");
    str to = str("<") + account_sip_uri(group, 0) + str(">");
    // This call object plays nothing. It exists so that message_record_for_call has a call to
    // build the row from, and it is hung up at the end.
    int call = new_message_call(group, tenant, from, to);
    if (!(account_setting(group, hoots::cdr) == "all")) cobjs.set(call, cobj_col::private_call, str("true"));
    // When no row comes back (0), nothing is queued, but the queue is still started and the helper
    // call still ends.
    int message = message_record_for_call(call, group, str("page"), str("wav"));
    if (message) {
        messages::rows.set(message, messages::filename, file, false, true);
        if (urgency == page_urgency::urgent) messages::rows.set(message, messages::urgent, str("true"), false, true);
        // Set last: "permanent" is what makes hoot_play_next choose the row, so the file name and
        // the urgent mark must be in place by then.
        messages::rows.set(message, messages::new_, str("permanent"), true, true);
    }
    // The helper call has no leg and would pass for a running page of the group. Naming it as
    // current keeps it from blocking the queue.
    hoot_play_next(group, call);
    if (!cobjs.exists(call)) return;
    cobj_log(call, log_app, 5, tenant, str("Paging: Play next message"), str());
    cobj_hangup(call, 486, str("Busy Here"), false);
}

// Any object of the group without a primary leg counts, whatever its state; 0 means that the
// loudspeakers are free for the next message.
int hoot_running_message_page(int group, int except) {
    for (int c : cobjs.find_all(cobj_col::app_account, group))
        if (c != except && !has_leg(c)) return c;
    return 0;
}

// Cleans up, chooses, marks and starts, in that order. With rows 4 "permanent", 7 "to_be_played"
// and 9 "marked_for_delete", row 9 is released, row 7 becomes "wait_for_delete" and plays, and row
// 4 waits for a later run.
void hoot_play_next(int group, int current) {
    if (!account_is_hoot(group) || hoot_running_message_page(group, current)) return;
    std::vector<int> queued = group_messages(group);
    // Released rows stay in the queued list, which is why the search below asks again whether a
    // row exists.
    for (int m : queued)
        if (messages::rows.get(m, messages::new_) == "marked_for_delete") page_message_release(m);
    int next = 0;
    for (const char* wanted : {"to_be_played", "permanent"}) {
        for (int m : queued)
            if (messages::rows.exists(m) && messages::rows.get(m, messages::new_) == wanted) {
                next = m;
                break;
            }
        if (next) break;
    }
    if (!next) return;
    // The recording leaves "to_be_played" before it starts, so a later run cannot pick it a second
    // time. A "permanent" row keeps its text here.
    if (messages::rows.get(next, messages::new_) == "to_be_played") messages::rows.set(next, messages::new_, str("wait_for_delete"), true, true);
    int call = new_message_call(group, account_domain_id(group), messages::rows.get(next, messages::from),
                                messages::rows.get(next, messages::to));
    call_object* record = cobjs.record(call);
    if (!record) return;
    paging_call view(*record);
    view.start_message(next);
}

// A page row passes only while new_ is "true". The function itself changes that to "to_be_played",
// so a second report of the same recording does nothing.
void page_recording_complete(int message) {
    if (!messages::rows.exists(message) || !(messages::rows.get(message, messages::type) == "page")) return;
    if (!(messages::rows.get(message, messages::new_) == "true")) return;
    // Whole seconds from the row's start until now, rounded down: 3700 ms give 3. A start that
    // lies in the future gives 0, not a negative length.
    int64_t ms = usec_time::diff_ms(usec_time::now(), usec_time::from_seconds_text(messages::rows.get(message, messages::start)));
    messages::rows.set(message, messages::duration, str(int(ms < 0 ? 0 : ms / 1000)), false, true);
    messages::rows.set(message, messages::new_, str("to_be_played"), true, true);
    hoot_play_next(messages::rows.get(message, messages::user).to_int(), 0);
}

// A message row that is already gone still leads to a notice, with both addresses empty. The
// release comes last because the texts are read from the row.
void page_playback_failed_notice(int tenant, int message) {
    str from = messages::rows.exists(message) ? messages::rows.get(message, messages::from) : str();
    str to = messages::rows.exists(message) ? messages::rows.get(message, messages::to) : str();
    send_admin_notification(tenant, setting_email_page_failure, str("Page playback failed"),
                            format_text("The system could not play back the message from %s to %s.",
                                        {format_arg_str(from), format_arg_str(to)}),
                            str(), true, true);
    page_message_release(message);
}

// Without a running page the message stays as it is; only a log line is written.
void paging_stop_from_web(int group, int message) {
    int page = hoot_running_message_page(group, 0);
    if (!page) {
        LOG_AT_WITH_DOMAIN(log_app, 4, account_domain_id(group), str("Web interface requested to stop this paging"));
        return;
    }
    cobj_log(page, log_app, 4, account_domain_id(group), str("Web interface requested to stop this paging"), str());
    // The row is marked, not removed, and before the hangup: a queue run that follows the hangup
    // then finds the mark and releases the row.
    if (messages::rows.exists(message)) messages::rows.set(message, messages::new_, str("marked_for_delete"), true, true);
    cobj_hangup(page, 486, str("Busy Here"), false);
}

void call_announcement(int call_object, const str& group_name) {
    if (group_name.empty() || !cobjs.exists(call_object)) return;
    int tenant = cobj_domain(call_object);
    int group = account_find_by_alias(tenant, group_name);
    if (!account_is_hoot(group)) return;
    int called = cobjs.get(call_object, cobj_col::app_account);
    str called_name = account_name(called);
    // Unless call_first is "all", the called account may have no call but this one. Calls {12}
    // with call object 12 are announced, calls {12, 15} are not. Without a called account the test
    // is skipped.
    if (!(account_setting(group, hoots::call_first) == "all") && called) {
        int_set calls = cobjs.find_all(cobj_col::app_account, called);
        if (!(calls.size() == 1 && calls.contains(call_object))) {
            LOG_AT_WITH_DOMAIN(log_app, 6, tenant,
                               format_text("No annoucement for %s because there is already another call",
                                           {format_arg_str(called_name)}));
            return;
        }
    }
    str mode = account_setting(group, hoots::call_mode);
    if (mode == "file") {
        str file = account_setting(group, hoots::wavfile);
        // Without a configured file the code runs on to the spoken prompt. Mode "file" adds
        // neither number there, so just the opening sentence plays.
        if (!file.empty()) {
            LOG_AT_WITH_DOMAIN(log_app, 7, tenant,
                               format_text("Call annoucement for %s", {format_arg_str(called_name)}));
            hoot_play_request_run(group, tenant, group_name, file, page_urgency::urgent, page_requester::system);
            return;
        }
        LOG_AT_WITH_DOMAIN(log_app, 4, tenant,
                           format_text("No audio file available for call annoucement to %s",
                                       {format_arg_str(called_name)}));
    }
    // A list of prompt items separated by spaces. Mode "fromto" gives the opening, bi_from with
    // the caller's number, then bi_to with the called one; a part whose text is not a number is
    // left out.
    str prompt("$a/aa_incoming_anonymous.wav");
    if (mode == "from" || mode == "fromto") {
        str user = name_addr::from_text(cobjs.get(call_object, cobj_col::from)).uri.get_user();
        str number = phone_number_forms::domain_global_number(tenant, user);
        if (is_number_text(number))
            prompt += str(" $a/bi_from.wav ") + phone_number_prompts(call_object, tenant, number);
    }
    if ((mode == "to" || mode == "fromto") && is_number_text(called_name))
        prompt += str(" $a/bi_to.wav ") + phone_number_prompts(call_object, tenant, called_name);
    LOG_AT_WITH_DOMAIN(log_app, 7, tenant, format_text("Call annoucement for %s", {format_arg_str(called_name)}));
    // The group itself is the requester and the kind is system, so the user's permission test does
    // not apply.
    hoot_play_request_run(group, tenant, group_name, prompt, page_urgency::urgent, page_requester::system);
}

namespace {

// Passes 0, so no object is excluded: the next message starts only if no other object of the group
// without a leg is left.
void group_call_ended(int group, int) { hoot_play_next(group, 0); }

}  // namespace

// Other parts reach the queue through these two providers, so this has to run before the first
// request or ended call.
void hoot_queue_start() {
    hoot_play_request.provide(hoot_play_request_run);
    paging_group_call_ended.provide(group_call_ended);
}
