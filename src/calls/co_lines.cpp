#include "calls/co_lines.h"
#include "calls/call_legs.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/clock.h"
#include "core/str.h"
#include "storage/table.h"
#include <set>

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

bool co_line_seize_expired(int line) {
    if (!colines.exists(line)) return false;
    str ts = colines.get(line, col_ts);
    if (colines.get(line, col_user).empty() || ts.empty()) return false;
    long timeout = setting_value(setting_seize_timeout).to_int();
    long now = long(usec_time::now().seconds());
    if (now - ts.to_int() <= timeout) return false;
    coline_release(line);
    return true;
}

bool co_line_allocate(int trunk, const str& excluded_type, int& line, int, const str&, const str&, const str&) {
    line = 0;
    std::set<int> lines = colines.find_all(str("trunk"), str(trunk)).to_ordered_set();
    if (trunk <= 0 || lines.empty()) return true;
    for (int candidate : lines) {
        if (!excluded_type.empty() && colines.get(candidate, str("type")) == excluded_type) continue;
        if (!colines.get(candidate, col_leg).empty()) continue;
        if (!colines.get(candidate, col_user).empty() && !co_line_seize_expired(candidate)) continue;
        line = candidate;
        return true;
    }
    if (trunks.get(trunk, str("send_email")) == "true")
        LOG_AT(log_email, 5, 0, format_text("CO-line allocation failed on trunk %s", {format_arg_str(trunks.get(trunk, str("name")))}));
    return false;
}

void coline_release(int line) {
    if (!colines.exists(line)) return;
    colines.set(line, col_user, str(), false, false);
    colines.set(line, col_ts, str(), true, true);
    line_changed(line);
}
