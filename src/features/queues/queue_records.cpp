#include "features/queues/queue_records.h"
#include "config/columns/cdr.h"
#include "config/columns/cdri.h"
#include "storage/disk_table.h"
#include "util/text.h"
#include <unordered_map>

// The rows' cells come from the tables' parsed rows (storage/disk_row_cache.h),
// and what is derived from them (times and durations as numbers) is kept
// beside them, with the version of the row it was derived from: a row
// changed through the store or behind it has a new version and is derived
// anew, a row read again costs one look-up of its version.

namespace {

template <class T>
struct derived {
    uint64_t version = 0;
    T value;
};

std::unordered_map<int, derived<acd_record>>& records() {
    static std::unordered_map<int, derived<acd_record>> r;
    return r;
}

std::unordered_map<int, derived<acd_main_cells>>& mains() {
    static std::unordered_map<int, derived<acd_main_cells>> m;
    return m;
}

template <class T, std::unordered_map<int, derived<T>>& (*kept)()>
void row_changed(int id) {
    if (id == 0) kept().clear();
    else kept().erase(id);
}

// A row deleted (or all read anew) takes what was derived of it along. The
// watchers are set when the first record is kept: a table that changes
// before then has nothing kept to drop.
void watch() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    cdri::rows.watch_rows(row_changed<acd_record, records>);
    cdr::rows.watch_rows(row_changed<acd_main_cells, mains>);
}

// The kept value of the row while its version is the same, else the one
// read(); a row that is gone (version 0) reads as empty cells and is not kept.
template <class T, class Read>
const T& derived_or_read(std::unordered_map<int, derived<T>>& kept, disk_table& table, int row, Read read) {
    watch();
    uint64_t version = table.row_version(row);
    if (version == 0) {
        static T once;
        once = read();
        return once;
    }
    auto found = kept.find(row);
    if (found != kept.end() && found->second.version == version) return found->second.value;
    if (found == kept.end()) {
        if (int(kept.size()) >= acd_records_most) kept.clear();
        found = kept.emplace(row, derived<T>()).first;
    }
    found->second.value = read();
    found->second.version = version;
    return found->second.value;
}

// The cells of a record read at once, in the order of record_columns.
enum record_cell { rc_call_id, rc_start, rc_from, rc_to, rc_missed, rc_reason, rc_talk, rc_idle,
                   rc_ivr, rc_ring, rc_hold, rc_agent, rc_queue, rc_count };

acd_record read_record(int row) {
    static const column record_columns[rc_count] = {cdri::cid, cdri::s,  cdri::f,  cdri::t,  cdri::im,
                                                    cdri::r,   cdri::dt, cdri::dl, cdri::di, cdri::dr,
                                                    cdri::dh,  cdri::e,  cdri::u};
    str cells[rc_count];
    cdri::rows.get_cells(row, record_columns, rc_count, cells);
    acd_record r;
    r.call_id = cells[rc_call_id];
    r.start_text = cells[rc_start];
    r.start = usec_time::from_seconds_text(r.start_text);
    r.from = cells[rc_from];
    r.to = cells[rc_to];
    r.missed = cells[rc_missed];
    r.reason = cells[rc_reason];
    r.talk_text = cells[rc_talk];
    r.idle_text = cells[rc_idle];
    r.ivr = ms_text_to_seconds(cells[rc_ivr]);
    r.ring = ms_text_to_seconds(cells[rc_ring]);
    r.talk = ms_text_to_seconds(r.talk_text);
    r.hold = ms_text_to_seconds(cells[rc_hold]);
    r.idle = ms_text_to_seconds(r.idle_text);
    r.agent = cells[rc_agent].to_int();
    r.queue = cells[rc_queue].to_int();
    return r;
}

}  // namespace

const acd_record& acd_record_of(int row) {
    return derived_or_read(records(), cdri::rows, row, [row] { return read_record(row); });
}

const acd_main_cells& acd_main_cells_of(int row) {
    return derived_or_read(mains(), cdr::rows, row, [row] {
        // In the order of acd_main_cells' members.
        static const column columns[] = {cdr::ca, cdr::ab, cdr::av};
        str cells[3];
        cdr::rows.get_cells(row, columns, 3, cells);
        return acd_main_cells{cells[0], cells[1], cells[2]};
    });
}

void acd_records_forget() {
    records().clear();
    mains().clear();
    cdri::rows.forget_kept_rows();
    cdr::rows.forget_kept_rows();
}

int acd_records_held() { return int(records().size() + mains().size()); }
