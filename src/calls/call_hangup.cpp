/*
 * Takes calls and legs from hang-up to deletion and writes their CDR rows on the way.
 * call_object_hangup marks the active legs terminated through leg_hangup, then deletes the call at
 * once or arms a ten-second timer on cobj_delete. A leg that ends by itself goes through
 * leg_remove, and the last one to go calls cobj_delete, which drops the timer. cobj_delete stores
 * the remaining leg rows before the call's own row, because the later steps work on them, and only
 * then deletes the call object and tells the queues, paging groups and statistics. The timer map
 * and availability_due carry state from one of these steps to the next.
 */
#include "calls/call_hangup.h"
#include "calls/call_callbacks.h"
#include "calls/caller_id_updates.h"
#include "config/account_delete.h"
#include "calls/call_queries.h"
#include "calls/call_statistics.h"
#include "calls/call_prompts.h"
#include "calls/co_lines.h"
#include "calls/call_control.h"
#include "calls/call_legs.h"
#include "calls/call_expiry.h"
#include "calls/call_phases.h"
#include "calls/cdr_cleanup.h"
#include "calls/cdr_delivery.h"
#include "calls/cdr_leg_delivery.h"
#include "config/account_settings.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "calls/cdr_records.h"
#include "config/account_change.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/endpoints.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/timer.h"
#include "sip/name_addr.h"
#include "storage/disk_table.h"
#include "storage/save_log.h"
#include "storage/table.h"
#include "util/json.h"
#include "calls/call_records.h"
#include <cmath>
#include <map>
#include <set>
#include <vector>

provider<void(int)> script_context_remove("script_context_remove", provider_need::optional);
provider<void(int)> call_events_end("call_events_end", provider_need::optional);
provider<void(int, int)> paging_group_call_ended("paging_group_call_ended", provider_need::optional);
provider<void(int)> acd_notify_user_change("acd_notify_user_change", provider_need::optional);
provider<void(int, int)> acd_queue_changed("acd_queue_changed", provider_need::optional);
provider<void(int, int, const str&, const str&)> acd_call_event_post("acd_call_event_post", provider_need::optional);
provider<void(int)> emergency_call_ended("emergency_call_ended", provider_need::optional);

uint32_t calls_answered = 0, calls_unanswered = 0, talk_seconds_total = 0;

namespace {

const str col_ref("ref"), col_state("state"), col_domain("domain"), col_id("id");
const str state_terminated("terminated");

// Pending deletions by call object. A second hang-up of the same call reuses its entry, and
// cobj_delete erases it.
std::map<int, timer> hangup_timeouts;
bool timer_named = false;

// Extensions whose answered leg ended while another of their legs was still
// up, such as the other device of a forked call that is still tearing down:
// they become available when their last leg goes, answered or not, or an
// extension with two devices could miss its availability time after a call.
std::set<int> availability_due;

// An account of 0 or less gives an empty type, which matches none of the names compared below.
str account_type(int account) { return account > 0 ? users::rows.get(account, users::type) : str(); }

void record_peaks(int tenant) {
    call_stats_max(tenant, cobjs.size(), legs.size(), cobjs.count(cobj_col::domain, tenant),
                   legs.count(leg_col::domain, tenant));
}

// Seconds from the text time to now, halves up.
str seconds_since(const str& start, usec_time now) {
    usec_time begin = usec_time::from_seconds_text(start);
    int64_t us = int64_t(now.v) - int64_t(begin.v);
    // A start later than now, as after the wall clock was set back, counts as 0. Otherwise 2499999
    // us gives 2 and 2500000 us gives 3.
    if (us < 0) us = 0;
    return str(long((us + 500000) / 1000000));
}

// Leg rows never leave the store without their CDR rows: the hang-up at once,
// the deletion timer and the deletion of the call all come through here.
void delete_leg_rows(int call_object) {
    for (int leg : legs.find_all(leg_col::call, call_object)) {
        // Must come before the deletion: it gets only the ids and has to find the leg's cells
        // still in place.
        cdr_write_leg(call_object, leg);
        legs.delete_row(leg);
    }
}

// Sets talk_seconds only for a call with a connect time that is not dropped as a star code;
// otherwise the caller's 0 stands.
void write_cdr_row(int call_object, const str& key, int tenant, usec_time now, int& talk_seconds) {
    str to = cobjs.get(call_object, cobj_col::to);
    // Any value but "false", an empty one included, turns this rule on. A call to *97 then gets no
    // row, and the leg rows already stored under its key are deleted from the three tables.
    if (domains::rows.get(tenant, domains::ignore_star_cdr) != "false") {
        name_addr parsed = name_addr::from_text(to);
        str user = parsed.uri.user;
        if (user.starts_with("*")) {
            cobj_log(call_object, log_app, 7, tenant, format_text("No CDR for %s", {format_arg_str(user)}), empty_str);
            cdrt::rows.delete_rows(cdrt::cid, key);
            cdre::rows.delete_rows(cdre::cid, key);
            cdri::rows.delete_rows(cdri::cid, key);
            return;
        }
    }
    // The row keeps the stamps as the call wrote them.
    str t0 = cobjs.text(call_object, cobj_col::start_time);
    // A key used before is only logged; the new row is written all the same.
    if (int earlier = cdr::rows.find(cdr::i, key)) {
        int64_t ago = usec_time::diff_seconds(usec_time::from_seconds_text(t0), usec_time::from_seconds_text(cdr::rows.get(earlier, cdr::t0)));
        LOG_AT(log_general, 1, 0,
               format_text("Call-ID %s already used %ds ago from %s to %s",
                           {format_arg_str(key), format_arg_int(int(ago)), format_arg_str(cdr::rows.get(earlier, cdr::f)),
                            format_arg_str(cdr::rows.get(earlier, cdr::t))}));
    }
    // Replaced before the cells are filled, so that the start stamp and the day text come from the
    // same value. Such a call starts and ends at the same moment in its row.
    if (t0.empty()) {
        cobj_log(call_object, log_general, 4, tenant, format_text("Fixing timestamp for %s", {format_arg_str(key)}),
                 empty_str);
        t0 = now.to_text();
    }
    std::vector<disk_cell> cells;
    cells.reserve(24);
    auto put = [&](column field, const str& value) { cells.push_back({field.text, value}); };
    auto copy = [&](column field, cobj_field cell) { put(field, cobjs.get(call_object, cell)); };
    put(cdr::i, key);
    put(cdr::d, str(tenant));
    copy(cdr::f, cobj_col::from);
    copy(cdr::t, cobj_col::to);
    copy(cdr::cm, cobj_col::client_matter_code);
    copy(cdr::co, cobj_col::comment);
    copy(cdr::l, cobj_col::log_entries);
    copy(cdr::a, cobj_col::transcription);
    copy(cdr::r, cobj_col::rating);
    copy(cdr::n, cobj_col::private_call);
    if (!cobjs.get(call_object, cobj_col::missed).empty()) put(cdr::cb, str("true"));
    copy(cdr::ab, cobj_col::abandoned);
    copy(cdr::av, cobj_col::available_agents);
    put(cdr::u, cobjs.text(call_object, cobj_col::accounts));
    put(cdr::tr, cobjs.text(call_object, cobj_col::trunks));
    str pcap = cobjs.get(call_object, cobj_col::capture_name);
    // The call object id is appended in hex with at least four digits: capture name "abc" and call
    // 26 give "abc-001a.pcap".
    if (!pcap.empty()) put(cdr::p, format_text("%s-%04x.pcap", {format_arg_str(pcap), format_arg_int(call_object)}));
    put(cdr::t0, t0);
    put(cdr::y, cdr_day_text(tenant, int64_t(usec_time::from_seconds_text(t0).seconds())));
    put(cdr::t1, cobjs.text(call_object, cobj_col::connect_time));
    put(cdr::t2, now.to_text());
    str category = cobjs.get(call_object, cobj_col::category);
    // The row has always ended with its category, or else its end time again.
    if (!category.empty()) put(cdr::ca, category);
    else put(cdr::t2, now.to_text());
    // Added before the steps below, which are all given the row's id.
    int row = cdr::rows.add_row(cells.data(), int(cells.size()));
    if (!category.empty()) call_category_count_new(tenant, row, key, category);
    // Any text in private_call keeps the row from cdr_deliver and script_emit_cdr;
    // script_analyze_call below gets it either way.
    if (cobjs.get(call_object, cobj_col::private_call).empty()) {
        cdr_deliver(tenant, row);
        script_emit_cdr(row);
    } else {
        for (int e : cdre::rows.find_all(cdre::cid, key)) cdre::rows.set(e, cdre::dl, str("true"), true);
    }
    script_analyze_call(tenant, key, row);
    if (cobjs.has_value(call_object, cobj_col::connect_time)) {
        // Rounded to milliseconds first and then to seconds, halves up each time: 2499600 us
        // becomes 2500 ms and then 3 s.
        int64_t ms = (int64_t(now.v) - int64_t(cobjs.get(call_object, cobj_col::connect_time).v) + 500) / 1000;
        talk_seconds = int((ms + 500) / 1000);
    }
}

}  // namespace

// Gives each recording without a duration the seconds from its start to now. Text that is not a
// JSON array, or an empty array, comes back unchanged.
str recordings_close(const str& text, usec_time now) {
    json_value list = json_value::from_text(text);
    if (list.type() != json_type_array || list.array_items().empty()) return text;
    for (json_value& entry : list.array_items_mutable()) {
        if (entry.type() != json_type_object) continue;
        // A duration may be text or a number, and either kind is left alone, so closing the same
        // list twice does not lengthen an entry.
        if (!entry.get_string(str("duration")).empty() || entry.has_number(str("duration"))) continue;
        // A numeric start is turned into text, so that seconds_since can read both forms.
        str start = entry.has_number(str("start")) ? str(double(entry.get_number(str("start"))))
                                                    : entry.get_string(str("start"));
        entry.set_string(str("duration"), seconds_since(start, now));
    }
    return json_value::to_text(list);
}

int hangup_timeouts_size() { return int(hangup_timeouts.size()); }

// Forgets the pending deletions; the calls themselves stay in the store.
void hangup_timeouts_reset() { hangup_timeouts.clear(); }

// Ends the leg towards its port and marks it terminated, but leaves the row for leg_remove or
// delete_leg_rows.
void leg_hangup(int call_object, int leg, int code, const str& reason) {
    if (!legs.exists(leg) || !cobj_exists(call_object)) return;
    int tenant = cobjs.get(call_object, cobj_col::domain);
    cobj_log(call_object, log_app, 8, tenant, format_text("Hangup leg %d", {format_arg_int(leg)}), empty_str);
    str previous = legs.get(leg, leg_col::state);
    // A leg already terminated is left alone, so a repeated hang-up neither sends a second code
    // nor overwrites previous_state with "terminated".
    if (previous == state_terminated) return;
    str key = legs.get(leg, leg_col::port_key);
    // A leg without a port key is addressed by its SIP call id instead.
    if (key.empty()) key = legs.get(leg, leg_col::sip_call_id);
    // The snapshot is taken while the leg still has its old state, before the calls below change
    // it.
    legs.set(leg, leg_col::cdr_snapshot, cdr_call_snapshot(call_object));
    leg_set_code_and_play(leg, key, str(), false, false, false, str(), code, reason, false);
    leg_set_state(leg, state_terminated);
    // Uses the state read at the top, since the leg has been moved to terminated by now.
    legs.set(leg, leg_col::previous_state, previous);
    legs.set(leg, leg_col::state, state_terminated);
}

void call_object_hangup(int call_object, int code, const str& reason, bool at_once) {
    if (!cobj_exists(call_object)) return;
    // The call's records and statistics go to the log together.
    save_group saves;
    int tenant = cobjs.get(call_object, cobj_col::domain);
    cobj_log(call_object, log_app, 8, tenant,
             format_text("Hangup with code %d and reason %s", {format_arg_int(code), format_arg_str(reason)}),
             empty_str);
    int_set active = cobj_active_legs(call_object);
    // With no active leg there is no end to wait for, so the call goes now; cobj_delete still
    // writes the CDR rows of terminated legs it finds.
    if (active.empty()) {
        cobj_delete(call_object);
        return;
    }
    for (int leg : active) leg_hangup(call_object, leg, code, reason);
    if (at_once) {
        delete_leg_rows(call_object);
        cobj_delete(call_object);
        return;
    }
    // The callback's name is registered once, when the first timer is armed.
    if (!timer_named) {
        timer_named = true;
        callback_function_register("cobj_delete", callback_function_id(cobj_delete));
    }
    // Leaves the ports ten seconds to report their end through leg_remove. If the last leg goes
    // sooner, cobj_delete erases this entry; if not, the timer deletes the call together with the
    // leg rows still there.
    hangup_timeouts[call_object].start(control_timer_queue, usec_from_seconds(10),
                                       callback_argument(cobj_delete, call_object));
}

// Called when a leg has ended: completes its cells, writes its CDR row, deletes it and then
// settles the extension's availability and the call. A leg already gone is ignored.
void leg_remove(int call_object, int leg, const str& quality) {
    if (!legs.exists(leg)) return;
    save_group saves;
    usec_time now = usec_time::now();
    str recordings = legs.get(leg, leg_col::recordings);
    // Recordings and quality are stored before cdr_write_leg, so that the CDR row is written from
    // the finished leg.
    if (!recordings.empty()) legs.set(leg, leg_col::recordings, recordings_close(recordings, now));
    legs.set(leg, leg_col::quality_report, quality);
    cdr_write_leg(call_object, leg);
    // Read now because the row is deleted below, while the account and the answered flag are still
    // needed after that.
    int ext = legs.get(leg, leg_col::account);
    str trunk = legs.get(leg, leg_col::trunk);
    bool answered = legs.has_value(leg, leg_col::connect_time);
    int tenant = cobjs.get(call_object, cobj_col::domain);
    LOG_AT(log_general, 8, tenant,
           format_text("Remove leg %d: Call port %s, SIP call id %s",
                       {format_arg_int(leg), format_arg_str(legs.get(leg, leg_col::port_key)), format_arg_str(legs.get(leg, leg_col::sip_call_id))}));
    legs.delete_row(leg);
    if (account_type(ext) == "extensions") {
        // An unanswered leg, or one of a star code call, does not count as the end of a call and
        // on its own leaves the availability time alone.
        bool ended_call = answered && cobjs.get(call_object, cobj_col::app_name) != "starcode";
        // The active legs are looked for only when the answer can matter.
        if (ended_call || availability_due.count(ext) > 0) {
            // The removed leg's row is gone, so this sees only the extension's other legs.
            if (account_has_active_leg(ext)) {
                if (ended_call) availability_due.insert(ext);
            } else {
                availability_due.erase(ext);
                // A run-time cell that every start empties: kept in memory,
                // its row not written again for each call.
                account_set_setting(ext, extensions::avail, usec_time::monotonic_now().to_hex(),
                                    setting_save::by_caller);
            }
        }
        dialog_state_schedule_update(ext);
    }
    coline_release_leg(leg);
    // While other legs remain only the peaks are recorded; after the last one cobj_delete ends the
    // call and records them itself.
    if (legs.count(leg_col::call, call_object) > 0) record_peaks(tenant);
    else cobj_delete(call_object);
}

void account_active_calls_hangup(int account, bool websocket_only) {
    int_set done;
    for (int leg : account_active_legs(account)) {
        // A skipped leg is not put into done, so another leg of the same call that is on a
        // websocket still hangs the call up.
        if (websocket_only && !leg_device_on_websocket(leg)) continue;
        int call_object = legs.get(leg, leg_col::call);
        // Two legs of the account in one call hang that call up once.
        if (call_object <= 0 || done.contains(call_object)) continue;
        done.insert(call_object);
        cobj_hangup(call_object, 486, str("Busy Here"), false);
    }
}

void cobj_delete(int call_object) {
    // Erased before the exists test, so no entry outlives a call that is already gone. A repeated
    // call for the same id ends at that test.
    hangup_timeouts.erase(call_object);
    if (!cobj_exists(call_object)) return;
    save_group saves;
    cobj_set_phase(call_object, str());
    // Copied out here because the account, tenant and state are used after the row has been
    // deleted.
    int called = cobjs.get(call_object, cobj_col::app_account);
    int tenant = cobjs.get(call_object, cobj_col::domain);
    str state = cobjs.get(call_object, cobj_col::state);
    cobj_log(call_object, log_app, 8, tenant, str("Last leg disconnected"), empty_str);
    usec_time now = usec_time::now();
    int talk_seconds = 0;
    str key = cobjs.get(call_object, cobj_col::call_id);
    str merged = cobjs.get(call_object, cobj_col::merged_cdr_call_id);
    // Legs still here (the deletion timer ran before their ports closed) have
    // their CDR rows written first: the call's row then decides for every leg
    // row alike, so a star code deletes them, a private call marks them, a
    // merge moves them, and the delivered CDR holds them. They still read the
    // call object's cells.
    delete_leg_rows(call_object);
    // A call merged into another gets no row of its own: its leg rows move to the other call's
    // key, and talk_seconds stays 0.
    if (!merged.empty() && merged != key) {
        const struct {
            disk_table* rows;
            column cid;
        } merged_tables[] = {{&cdri::rows, cdri::cid}, {&cdre::rows, cdre::cid}, {&cdrt::rows, cdrt::cid}};
        for (const auto& m : merged_tables)
            for (int row : m.rows->find_all(m.cid, key)) m.rows->set(row, m.cid, merged, true);
    } else if (!key.empty()) {
        write_cdr_row(call_object, key, tenant, now, talk_seconds);
        // Runs after write_cdr_row, so a star code whose leg rows were just deleted sends no mail.
        for (int row : cdre::rows.find_all(cdre::cid, key)) {
            int account = cdre::rows.get(row, cdre::u).to_int();
            if (account_is_extension(account) && account_setting(account, extensions::email_all) == "true")
                cdr_email_extension(row);
        }
    } else {
        cobj_log(call_object, log_app, 3, tenant, str("Primary call-ID missing"), empty_str);
    }
    cdr_cleanup(now);
    // Read while the row exists; the notice itself goes out after the deletion.
    bool emergency = cobjs.get(call_object, cobj_col::priority) == "911";
    script_context_remove(call_object);
    // A timer the call armed (a ring time-out, the maximum call duration)
    // must not fire for a call that is gone, nor for a later call given the
    // same id.
    cobj_clear_callbacks(call_object, true);
    cobjs.delete_row(call_object);
    // From here on the call is out of the store, so the notices and counts below no longer include
    // it.
    call_events_end(call_object);
    schedule_websocket_calls_notify(tenant);
    if (emergency) emergency_call_ended(tenant);
    record_peaks(tenant);
    if (called) {
        dialog_state_schedule_update(called);
        str type = account_type(called);
        // A paging group is told which call ended; a queue gets both a user change and a queue
        // change, the latter with its tenant.
        if (type == "hoots") paging_group_call_ended(called, call_object);
        else if (type == "acds") {
            acd_notify_user_change(called);
            acd_queue_changed(account_domain_id(called), called);
        }
    }
    // Judged by the state the call had on entry: alerting or idle is unanswered, any other state
    // counts as answered, adding 0 seconds if it never had a connect time.
    if (state == "alerting" || state == "idle") {
        calls_unanswered++;
    } else {
        talk_seconds_total += uint32_t(talk_seconds);
        calls_answered++;
    }
    // Comes last, when nothing of this call is needed any more, since the walk can delete other
    // calls through this same function.
    legs_remove_expired();
}
