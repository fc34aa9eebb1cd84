#include "calls/co_lines.h"
#include "calls/call_legs.h"
#include "config/catalogue.h"
#include "core/str.h"
#include "storage/table.h"

namespace {

const str col_user("user"), col_ts("ts"), col_leg("leg");

// The line's account: the users row of type colines whose id is the line.
void line_changed(int line) {
    int account = users.find(users_type, colines_table_name, users_id, str(line));
    if (account) dialog_state_schedule_update(account);
}

}  // namespace

void coline_occupy(int line, int leg) {
    if (!colines.exists(line)) return;
    colines.set(line, col_user, str(), false, false);
    colines.set(line, col_ts, str(), false, false);
    colines.set(line, col_leg, str(leg), true, true);
    line_changed(line);
}

void coline_release_leg(int leg) {
    if (leg <= 0) return;
    for (int line : colines.find_all(col_leg, str(leg))) {
        colines.set(line, col_user, str(), false, false);
        colines.set(line, col_ts, str(), false, false);
        colines.set(line, col_leg, str(), true, true);
        line_changed(line);
    }
}

void coline_release(int line) {
    if (!colines.exists(line)) return;
    colines.set(line, col_user, str(), false, false);
    colines.set(line, col_ts, str(), false, false);
    line_changed(line);
}
