#include "calls/cdr_cleanup.h"
#include "calls/call_legs.h"
#include "clients/recording_locations.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/columns/recs.h"
#include "config/media_file_removal.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/settings_duration.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <map>
#include <optional>
#include <set>

namespace {

// A pass is kept short: a larger backlog goes over the following deletions.
constexpr int rounds_most = 100;

int64_t keep_seconds(int tenant, column tenant_keep, int setting) {
    str own = domains::rows.get(tenant, tenant_keep);
    return duration_seconds(own.empty() ? setting_value(setting) : own);
}

// Whole seconds from the time text to now, rounded half up.
int64_t age_seconds(usec_time now, const str& text) {
    int64_t diff = int64_t(now.value()) - int64_t(usec_time::from_seconds_text(text).value());
    return diff >= 0 ? (diff + 500000) / 1000000 : -((-diff + 499999) / 1000000);
}

void remove_recording(int id) {
    int tenant = recs::rows.get(id, recs::d).to_int();
    str file = recs::rows.get(id, recs::f);
    if (!cloud_file_delete(tenant, file)) media_file_discard(tenant, file);
    recs::rows.delete_row(id);
}

// The CDR keys of the calls still going: their leg rows are written before
// their cdr row, so they are no orphans.
std::set<str> live_cdr_keys() {
    std::set<str> keys;
    for (int call : cobjs.all_ids()) {
        str key = cobj_cdr_call_id(call);
        if (!key.empty()) keys.insert(key);
    }
    return keys;
}

// Every call end runs the cleanup, so the set of live keys (a walk over all
// call objects) is built only when an oldest row has no cdr row, and once for
// all tables.
void remove_orphans(disk_table& t, column call_key, std::optional<std::set<str>>& live) {
    for (int round = 0; round < rounds_most; round++) {
        int id = t.first();
        if (id <= 0) return;
        str key = t.get(id, call_key);
        if (!key.empty()) {
            if (cdr::rows.find(cdr::i, key) > 0) return;
            if (!live) live = live_cdr_keys();
            if (live->count(key)) return;
        }
        t.delete_row(id);
    }
}

// The start of each tenant's oldest CDR as last read, by the row and its
// call-ID: every call end asks for it, and a row outside the table's one
// cached row is read from its file (an open, a read and a close on the control
// thread for every call).
// A row's start is written once, with the row; a row id is never given again
// in one directory and the indexed call-ID tells a table opened anew apart.
// Still the note is read afresh after a minute, so that a row file changed by
// hand counts before long.
struct oldest_note {
    str directory;
    int id = 0;
    str call_id;
    str start;
    usec_time read;
};
std::map<int, oldest_note> oldest_notes;
constexpr uint64_t note_lifetime = 60u * 1000000u;

str oldest_start(int tenant, int id) {
    usec_time clock = usec_time::monotonic_now();
    oldest_note& note = oldest_notes[tenant];
    str call_id = cdr::rows.get(id, cdr::i);
    if (note.id != id || note.call_id != call_id || note.directory != cdr::rows.directory() || clock.v < note.read.v ||
        clock.v - note.read.v > note_lifetime) {
        note.directory = cdr::rows.directory();
        note.id = id;
        note.call_id = call_id;
        note.start = cdr::rows.get(id, cdr::t0);
        note.read = clock;
    }
    return note.start;
}

}  // namespace

bool cdr_delete(int cdr_id) {
    str call_id = cdr::rows.get(cdr_id, cdr::i);
    if (call_id.empty()) {
        LOG_AT(log_app, 1, 0, format_text("Object %d has no CDR call-ID", {format_arg_int(cdr_id)}));
    } else {
        cdre::rows.delete_rows(cdre::cid, call_id);
        cdrt::rows.delete_rows(cdrt::cid, call_id);
        cdri::rows.delete_rows(cdri::cid, call_id);
    }
    str capture = cdr::rows.get(cdr_id, cdr::p);
    if (!capture.empty()) media_file_discard(cdr::rows.get(cdr_id, cdr::d).to_int(), capture);
    if (!cdr::rows.exists(cdr_id)) return false;
    cdr::rows.delete_row(cdr_id);
    return true;
}

void cdr_cleanup(usec_time now) {
    int cdrs_removed = 0, recordings_removed = 0;
    int most_cdrs = setting_value(setting_max_cdr_num).to_int();
    for (int round = 0; round < rounds_most && cdr::rows.row_count() > most_cdrs; round++)
        if (cdr_delete(cdr::rows.first())) cdrs_removed++;
    int most_recordings = setting_value(setting_max_rec_num).to_int();
    for (int round = 0; round < rounds_most && recs::rows.row_count() > most_recordings; round++) {
        remove_recording(recs::rows.first());
        recordings_removed++;
    }
    for (int tenant : domains::rows.all_ids()) {
        int64_t keep = keep_seconds(tenant, domains::cdr_keep, setting_cdr_keep);
        str tenant_text(tenant);
        for (int round = 0; round < rounds_most; round++) {
            int id = cdr::rows.find(cdr::d, tenant_text);
            if (id <= 0) {
                oldest_notes.erase(tenant);
                break;
            }
            str start = oldest_start(tenant, id);
            if (!start.empty() && age_seconds(now, start) <= keep) break;
            if (cdr_delete(id)) cdrs_removed++;
        }
    }
    for (int tenant : domains::rows.all_ids()) {
        int64_t keep = keep_seconds(tenant, domains::rec_keep, setting_rec_keep);
        str tenant_text(tenant);
        for (int round = 0; round < rounds_most; round++) {
            int id = recs::rows.find(recs::d, tenant_text);
            if (id <= 0) break;
            str when = recs::rows.get(id, recs::t);
            if (!when.empty() && age_seconds(now, when) <= keep) break;
            remove_recording(id);
            recordings_removed++;
        }
    }
    std::optional<std::set<str>> live;
    remove_orphans(cdri::rows, cdri::cid, live);
    remove_orphans(cdre::rows, cdre::cid, live);
    remove_orphans(cdrt::rows, cdrt::cid, live);
    if (cdrs_removed > 0 || recordings_removed > 0)
        LOG_AT(log_general, 9, 0,
               format_text("Removed %d CDR and %d recordings",
                           {format_arg_int(cdrs_removed), format_arg_int(recordings_removed)}));
}
