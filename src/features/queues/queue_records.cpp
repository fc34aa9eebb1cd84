#include "features/queues/queue_records.h"
#include "config/catalogue.h"
#include "storage/disk_table.h"
#include "util/text.h"
#include <unordered_map>

namespace {

std::unordered_map<int, acd_record>& records() {
    static std::unordered_map<int, acd_record> r;
    return r;
}

std::unordered_map<int, acd_main_cells>& mains() {
    static std::unordered_map<int, acd_main_cells> m;
    return m;
}

void record_changed(int id) {
    if (id == 0) records().clear();
    else records().erase(id);
}

void main_changed(int id) {
    if (id == 0) mains().clear();
    else mains().erase(id);
}

// The watchers are set when the first record is kept: a table that changes
// before then has nothing kept to drop.
void watch() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    cdri::rows.watch_rows(record_changed);
    cdr::rows.watch_rows(main_changed);
}

}  // namespace

const acd_record& acd_record_of(int row) {
    auto& kept = records();
    auto found = kept.find(row);
    if (found != kept.end()) return found->second;
    watch();
    if (int(kept.size()) >= acd_records_most) kept.clear();
    acd_record r;
    r.call_id = cdri::rows.get(row, cdri::cid);
    r.start_text = cdri::rows.get(row, cdri::s);
    r.start = usec_time::from_seconds_text(r.start_text);
    r.from = cdri::rows.get(row, cdri::f);
    r.to = cdri::rows.get(row, cdri::t);
    r.missed = cdri::rows.get(row, cdri::im);
    r.reason = cdri::rows.get(row, cdri::r);
    r.talk_text = cdri::rows.get(row, cdri::dt);
    r.idle_text = cdri::rows.get(row, cdri::dl);
    r.ivr = ms_text_to_seconds(cdri::rows.get(row, cdri::di));
    r.ring = ms_text_to_seconds(cdri::rows.get(row, cdri::dr));
    r.talk = ms_text_to_seconds(r.talk_text);
    r.hold = ms_text_to_seconds(cdri::rows.get(row, cdri::dh));
    r.idle = ms_text_to_seconds(r.idle_text);
    r.agent = cdri::rows.get(row, cdri::e).to_int();
    r.queue = cdri::rows.get(row, cdri::u).to_int();
    // A row that is gone reads as empty cells, as it did before: nothing is
    // kept of it, since no change of it will ever be heard.
    if (!cdri::rows.exists(row)) {
        static acd_record none;
        none = r;
        return none;
    }
    return kept.emplace(row, std::move(r)).first->second;
}

const acd_main_cells& acd_main_cells_of(int row) {
    auto& kept = mains();
    auto found = kept.find(row);
    if (found != kept.end()) return found->second;
    watch();
    if (int(kept.size()) >= acd_records_most) kept.clear();
    acd_main_cells m{cdr::rows.get(row, cdr::ca), cdr::rows.get(row, cdr::ab), cdr::rows.get(row, cdr::av)};
    if (!cdr::rows.exists(row)) {
        static acd_main_cells none;
        none = m;
        return none;
    }
    return kept.emplace(row, std::move(m)).first->second;
}

void acd_records_forget() {
    records().clear();
    mains().clear();
}

int acd_records_held() { return int(records().size() + mains().size()); }
