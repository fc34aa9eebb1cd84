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

template <class T, std::unordered_map<int, T>& (*kept)()>
void row_changed(int id) {
    if (id == 0) kept().clear();
    else kept().erase(id);
}

// The watchers are set when the first record is kept: a table that changes
// before then has nothing kept to drop.
void watch() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    cdri::rows.watch_rows(row_changed<acd_record, records>);
    cdr::rows.watch_rows(row_changed<acd_main_cells, mains>);
}

// The kept value of the table's row, else the one read(): a row that is gone
// reads as empty cells, as it did before, and nothing is kept of it, since no
// change of it will ever be heard.
template <class T, class Read>
const T& kept_or_read(std::unordered_map<int, T>& kept, const disk_table& table, int row, Read read) {
    auto found = kept.find(row);
    if (found != kept.end()) return found->second;
    watch();
    if (int(kept.size()) >= acd_records_most) kept.clear();
    T value = read();
    if (!table.exists(row)) {
        static T none;
        none = std::move(value);
        return none;
    }
    return kept.emplace(row, std::move(value)).first->second;
}

}  // namespace

const acd_record& acd_record_of(int row) {
    return kept_or_read(records(), cdri::rows, row, [row] {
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
        return r;
    });
}

const acd_main_cells& acd_main_cells_of(int row) {
    return kept_or_read(mains(), cdr::rows, row, [row] {
        return acd_main_cells{cdr::rows.get(row, cdr::ca), cdr::rows.get(row, cdr::ab), cdr::rows.get(row, cdr::av)};
    });
}

void acd_records_forget() {
    records().clear();
    mains().clear();
}

int acd_records_held() { return int(records().size() + mains().size()); }
