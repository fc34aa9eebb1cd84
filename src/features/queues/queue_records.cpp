#include "features/queues/queue_records.h"
#include "config/catalogue.h"
#include "storage/disk_table.h"
#include "util/text.h"

// The rows' cells come from the tables' parsed rows (storage/disk_row_cache.h):
// each record read is one look-up of its row there, and a row changed through
// the store or behind it reads as it is now.

const acd_record& acd_record_of(int row) {
    static const column columns[] = {cdri::cid, cdri::s,  cdri::f,  cdri::t,  cdri::im, cdri::r,  cdri::dt,
                                     cdri::dl,  cdri::di, cdri::dr, cdri::dh, cdri::e,  cdri::u};
    constexpr int n = int(sizeof columns / sizeof columns[0]);
    static str cells[n];
    static acd_record r;
    cdri::rows.get_cells(row, columns, n, cells);
    r.call_id = cells[0];
    r.start_text = cells[1];
    r.start = usec_time::from_seconds_text(r.start_text);
    r.from = cells[2];
    r.to = cells[3];
    r.missed = cells[4];
    r.reason = cells[5];
    r.talk_text = cells[6];
    r.idle_text = cells[7];
    r.ivr = ms_text_to_seconds(cells[8]);
    r.ring = ms_text_to_seconds(cells[9]);
    r.talk = ms_text_to_seconds(r.talk_text);
    r.hold = ms_text_to_seconds(cells[10]);
    r.idle = ms_text_to_seconds(r.idle_text);
    r.agent = cells[11].to_int();
    r.queue = cells[12].to_int();
    return r;
}

const acd_main_cells& acd_main_cells_of(int row) {
    static const column columns[] = {cdr::ca, cdr::ab, cdr::av};
    static str cells[3];
    static acd_main_cells m;
    cdr::rows.get_cells(row, columns, 3, cells);
    m.category = cells[0];
    m.abandoned = cells[1];
    m.available = cells[2];
    return m;
}

void acd_records_forget() {
    cdri::rows.forget_kept_rows();
    cdr::rows.forget_kept_rows();
}

int acd_records_held() { return cdri::rows.kept_row_count() + cdr::rows.kept_row_count(); }
