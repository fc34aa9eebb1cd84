/*
 * Writes two kinds of per-account history: the event log, which also has tenant and system
 * entries, and the activity feed, whose changes are pushed to the account over its websocket. Each
 * log entry first trims old rows of its own scope. A new feed entry may first replace an earlier
 * one from the same party, then expired entries go, then the row is written and announced.
 * Trimming and expiry stop at the first row that is young enough, so they rely on rows being found
 * oldest first.
 */
#include "config/event_log.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/settings_duration.h"
#include "config/settings_hooks.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/json.h"

provider<bool(int, const str&)> account_websocket_push("account_websocket_push", provider_need::required);
provider<void(int)> packet_filter_forget("packet_filter_forget", provider_need::required);

namespace {

const str actdur_column("actdur");
const str kind_missed_call("missed-call");
const str kind_chat("chat");
const str kind_voicemail("voicemail");
const str kind_fax("fax");
const str json_id("id");

bool older_than_keep(int id, usec_time cut_off) {
    return usec_time::from_seconds_text(extlog::rows.get(id, extlog::t)) < cut_off;
}

// Works in microseconds and stops at 0, because the unsigned subtraction would wrap to a huge time
// and make every row look old. With a keep time of 60 seconds and a clock at 5 seconds, the
// cut-off is 0 and nothing is older.
usec_time keep_cut_off(usec_time now) {
    uint64_t keep = uint64_t(extlog_keep_seconds) * 1000000u;
    return usec_time(now.v > keep ? now.v - keep : 0);
}

// The newest row of the set repeats the entry about to be written.
bool repeats_newest(int newest, const event_origin& origin, const str& message) {
    return newest > 0 && extlog::rows.get(newest, extlog::a) == origin.address &&
           extlog::rows.get(newest, extlog::w) == origin.login_name && extlog::rows.get(newest, extlog::m) == message;
}

void extlog_write(const str& account, const str& tenant, usec_time now, const event_origin& origin,
                  const str& message) {
    int id = extlog::rows.new_row(false);
    // Empty account and tenant cells tell the scopes apart: a tenant entry has no account, a
    // system entry has no tenant. The trim functions search for exactly these empty cells.
    if (!account.empty()) extlog::rows.set(id, extlog::u, account, false);
    if (!tenant.empty()) extlog::rows.set(id, extlog::d, tenant, false);
    extlog::rows.set(id, extlog::t, now.to_text(), false);
    extlog::rows.set(id, extlog::a, origin.address, false);
    extlog::rows.set(id, extlog::w, origin.login_name, false);
    extlog::rows.set(id, extlog::m, message, true);
}

// The action name is itself the key that carries the row id, as in {"action":"activity","add":17}.
void activity_notice(int account, const char* action, int id) {
    str text = format_text("{\"action\":\"activity\",\"%s\":%d}", {format_arg_cstr(action), format_arg_int(id)});
    account_websocket_push(account, text);
}

void activity_delete(int account, int id) {
    activity::rows.delete_row(id);
    activity_notice(account, "remove", id);
}

// A chat peer given as "@" and an account id is kept under that account's name.
str activity_party(const str& kind, const str& party) {
    // Adding and removing both go through this, so "@12" is turned into the name of account 12 on
    // either path and finds the same row.
    if (kind == kind_chat && party.starts_with("@")) return account_name(party.substr(1).to_int());
    return party;
}

// The first non-empty value wins: account, then tenant, then system. If all three are empty,
// activity_expire deletes nothing and entries stay.
str activity_duration(int tenant, int account) {
    str value = account_setting(account, actdur_column);
    if (value.empty() && tenant > 0) value = domains::rows.get(tenant, domains::actdur);
    if (value.empty()) value = setting_value(setting_actdur);
    return value;
}

void activity_expire(int tenant, int account, usec_time now) {
    str duration = activity_duration(tenant, account);
    if (duration.empty()) return;
    int64_t keep = duration_seconds(duration);
    int_set rows = activity::rows.find_all(activity::u, str(account));
    for (int id : rows) {
        int64_t age = usec_time::diff_seconds(now, usec_time::from_seconds_text(activity::rows.get(id, activity::a)));
        // An entry exactly as old as the duration already goes. With 3600 seconds and ages of
        // 7200, 3600 and 100, the first two are deleted and the third ends the walk.
        if (age < keep) break;
        activity_delete(account, id);
    }
}

}  // namespace

// ---- account event log ----

void extlog_trim_account(int account, usec_time now) {
    usec_time cut_off = keep_cut_off(now);
    // The first row is asked for again after each deletion, since the previous one is gone; an id
    // of 0 means no row is left and ends the loop.
    for (int id = extlog::rows.first_where(extlog::u, str(account)); id > 0; id = extlog::rows.first_where(extlog::u, str(account))) {
        if (!older_than_keep(id, cut_off)) break;
        extlog::rows.delete_row(id);
    }
}

void extlog_trim_domain(int tenant, usec_time now) {
    usec_time cut_off = keep_cut_off(now);
    str d(tenant);
    // The empty account cell restricts this to the tenant's own entries; those of its accounts are
    // left to extlog_trim_account.
    for (int id = extlog::rows.first_where(extlog::d, d, extlog::u, str()); id > 0; id = extlog::rows.first_where(extlog::d, d, extlog::u, str())) {
        if (!older_than_keep(id, cut_off)) break;
        extlog::rows.delete_row(id);
    }
}

void extlog_trim_system(usec_time now) {
    usec_time cut_off = keep_cut_off(now);
    for (int id = extlog::rows.first_where(extlog::d, str()); id > 0; id = extlog::rows.first_where(extlog::d, str())) {
        if (!older_than_keep(id, cut_off)) break;
        extlog::rows.delete_row(id);
    }
}

void extlog_add_for_account(int account, const event_origin& origin, const str& message) {
    usec_time now = usec_time::now();
    // Unlike tenant and system entries, an account's entry is written even when it repeats the
    // newest one.
    extlog_trim_account(account, now);
    extlog_write(str(account), str(account_domain_id(account)), now, origin, message);
}

void extlog_add_for_domain(int tenant, const event_origin& origin, const str& message) {
    usec_time now = usec_time::now();
    extlog_trim_domain(tenant, now);
    // Only the newest row counts, so the same message is logged again once another entry has come
    // between. A skipped repeat leaves the time of the existing row as it was. The newest row may
    // also be an event of one of the tenant's accounts, as the search isn't limited to rows
    // without one.
    if (repeats_newest(extlog::rows.last_where(extlog::d, str(tenant)), origin, message)) return;
    extlog_write(str(), str(tenant), now, origin, message);
}

void extlog_add_system(const event_origin& origin, const str& message) {
    usec_time now = usec_time::now();
    extlog_trim_system(now);
    if (repeats_newest(extlog::rows.last_where(extlog::d, str()), origin, message)) return;
    extlog_write(str(), str(), now, origin, message);
}

// ---- activity feed ----

void activity_feed_add(int tenant, int account, const str& kind, const str& given_party, const str& json) {
    usec_time now = usec_time::now();
    str party = activity_party(kind, given_party);
    str user(account);
    int count = 1;
    // Missed calls are merged only while nothing else from that party is newer. A latest entry
    // with count 2 is replaced by one with count 3; if a chat with the party came later, the old
    // entry stays and the new one starts at 1.
    if (kind == kind_missed_call) {
        int latest = 0;
        usec_time latest_time;
        for (int id : activity::rows.find_all(activity::u, user, activity::n, party)) {
            usec_time at = usec_time::from_seconds_text(activity::rows.get(id, activity::a));
            // At equal times the row visited later wins.
            if (latest == 0 || at >= latest_time) {
                latest = id;
                latest_time = at;
            }
        }
        if (latest > 0 && activity::rows.get(latest, activity::t) == kind_missed_call) {
            count = activity::rows.get(latest, activity::c).to_int() + 1;
            activity_delete(account, latest);
        }
    } else if (kind == kind_chat) {
        // Chat keeps one entry per peer, whatever came between, and carries its count on.
        int id = activity::rows.find(activity::u, user, activity::n, party, activity::t, kind_chat);
        if (id > 0) {
            count = activity::rows.get(id, activity::c).to_int() + 1;
            activity_delete(account, id);
        }
    } else if (kind == kind_voicemail) {
        // A new voicemail replaces the party's earlier entry without adding to the count, which
        // stays 1. Kinds not named in this chain, fax among them, are simply added.
        int id = activity::rows.find(activity::u, user, activity::n, party, activity::t, kind_voicemail);
        if (id > 0) activity_delete(account, id);
    }
    // Runs after the merge, so an entry past its duration can still hand its count on, and before
    // the new row exists, so that row is never expired here.
    activity_expire(tenant, account, now);
    int id = activity::rows.new_row(false);
    activity::rows.set(id, activity::d, str(tenant), false, false);
    activity::rows.set(id, activity::u, user, false, false);
    activity::rows.set(id, activity::t, kind, false, false);
    activity::rows.set(id, activity::a, now.to_text(), false, false);
    activity::rows.set(id, activity::n, party, false, false);
    activity::rows.set(id, activity::c, str(count), false, false);
    activity::rows.set(id, activity::j, json, true, false);
    // Sent once all cells are set, so a client that reacts by fetching the row finds it complete.
    // After a merge the client has already received the "remove" for the old id.
    activity_notice(account, "add", id);
}

void activity_feed_remove(int, int account, const str& kind, const str& given_key) {
    if (!account_is_extension(account)) return;
    str key = activity_party(kind, given_key);
    str user(account);
    if (kind == kind_voicemail || kind == kind_fax) {
        // For voicemail and fax the key is a message number, not a party: "7" removes the entries
        // whose JSON has "id" 7. Several entries may match, and each one is deleted and announced.
        int message = key.to_int();
        for (int id : activity::rows.find_all(activity::u, user, activity::t, kind))
            if (json_value::from_text(activity::rows.get(id, activity::j)).get_int(json_id) == message)
                activity_delete(account, id);
        return;
    }
    // For other kinds the key is the party, and one call removes at most one entry.
    int id = activity::rows.find(activity::u, user, activity::n, key, activity::t, kind);
    if (id > 0) activity_delete(account, id);
}

// ---- tenant log settings ----

void domain_apply_log_settings(int tenant, const str& text, bool) {
    // The logging core starts a timed tenant log afresh at start-up as well as
    // on a change, so the start flag has nothing more to decide here.
    log_apply_domain_settings(tenant, text);
    packet_filter_forget(tenant);
    domain_log_settings_store(tenant, text);
}
