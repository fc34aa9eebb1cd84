/*
 * Edits a queue's list of primary agents on behalf of an extension and logs agent events. Adding
 * and removing both need the jump list's permission and go through primary_agents_write, which
 * keeps statistics and extension status in step with the list. List entries are compared by the
 * account they resolve to, not by their text. Recording an event also clears out the agent's old
 * rows.
 */
#include "features/queues/queue_activity.h"
#include "calls/call_shared.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/login.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/settings_duration.h"
#include "config/time_policy.h"
#include "core/format.h"
#include "core/str.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_login.h"
#include "features/queues/queue_statistics.h"
#include "sip/registration_report.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/text.h"
#include "util/timezone.h"
#include <vector>

namespace {

constexpr column col_all_agents = acds::all_agents;

// An alias in a list therefore matches as well as the account's main name. Empty pieces, as left
// by double blanks, match nothing.
bool names(int tenant, const str& piece, int extension) {
    return !piece.empty() && account_find_by_alias(tenant, piece) == extension;
}

// The primary agents changed: the statistics and the extension's status
// follow.
void primary_agents_write(int tenant, int extension, int queue, const std::vector<str>& pieces) {
    // The new list is stored before the two calls below, so that anything they cause to be read
    // again sees it.
    acd_set_setting(queue, col_all_agents, str_join(pieces, ' '));
    acd_statistics_cache_clear(tenant);
    notify_extension_status(extension, true, false);
}

// The tenant's own duration wins; the system setting counts only when that is empty.
int64_t retention_seconds(int tenant) {
    str keep = domains::rows.get(tenant, domains::login_keep);
    if (keep.empty()) keep = setting_value(setting_login_keep);
    return duration_seconds(keep);
}

}  // namespace

bool acd_agent_may_jump(int tenant, int extension, int queue) {
    if (!account_is_extension(extension) || !account_is_acd(queue)) return false;
    for (const str& piece : str_split(acd_setting(queue, acds::jump), ' ', -1))
        if (piece == "*" || names(tenant, piece, extension)) return true;
    return false;
}

// With false for following forwards, an agent who forwards calls elsewhere still counts as
// himself, and the target does not.
bool acd_is_primary_agent(int tenant, int extension, int queue) {
    if (!account_is_extension(extension) || !account_is_acd(queue)) return false;
    return acd_parse_agent_list(tenant, queue, acd_setting(queue, col_all_agents), false).contains(extension);
}

// True means the extension is in the list afterwards, whether added now or there before; in the
// second case nothing is written. Adding 42 to "40 41" gives "40 41 42", and to an empty list "42"
// without a leading blank.
bool acd_primary_agent_add(int tenant, int extension, int queue) {
    str name = account_name(extension);
    if (!acd_agent_may_jump(tenant, extension, queue)) {
        acd_log(4, queue, tenant, format_text("Extension %s is not allowed to add as primary agent", {format_arg_str(name)}));
        return false;
    }
    std::vector<str> pieces = str_split(acd_setting(queue, col_all_agents), ' ', -1);
    for (const str& piece : pieces)
        if (names(tenant, piece, extension)) return true;
    acd_log(4, queue, tenant, format_text("Add extension %s as primary agent", {format_arg_str(name)}));
    // An empty list holds no piece yet: the name is its first.
    if (pieces.size() == 1 && pieces[0].empty()) pieces.clear();
    pieces.push_back(name);
    primary_agents_write(tenant, extension, queue, pieces);
    return true;
}

// Drops every piece that resolves to the extension, so duplicates and aliases go together. Pieces
// that resolve to no account stay. True is returned, and the list written, even if the extension
// was not in it.
bool acd_primary_agent_remove(int tenant, int extension, int queue) {
    str name = account_name(extension);
    if (!acd_agent_may_jump(tenant, extension, queue)) {
        acd_log(4, queue, tenant, format_text("User %s is not allowed to remove as primary agent", {format_arg_str(name)}));
        return false;
    }
    std::vector<str> kept;
    for (const str& piece : str_split(acd_setting(queue, col_all_agents), ' ', -1))
        if (!names(tenant, piece, extension)) kept.push_back(piece);
    acd_log(4, queue, tenant, format_text("Remove extension %s as primary agent", {format_arg_str(name)}));
    primary_agents_write(tenant, extension, queue, kept);
    return true;
}

void acd_agent_activity_record(int agent, int queue, const str& activity, const str& initiator, bool active) {
    usec_time now = acd_now();
    int tenant = account_domain_id(agent);
    // The day is taken in the agent's own time zone, so it can differ from the UTC day near
    // midnight.
    local_time_fields local = time_to_local_fields(int64_t(now.seconds()), timezone_of_account(agent));
    int row = login::rows.new_row(false);
    login::rows.set(row, login::e, str(agent), false);
    login::rows.set(row, login::g, str(queue), false);
    login::rows.set(row, login::a, str(active ? "true" : "false"), false);
    login::rows.set(row, login::r, activity, false);
    login::rows.set(row, login::d,
              format_text("%02d%02d%04d",
                          {format_arg_int(local.day), format_arg_int(local.month), format_arg_int(local.year)}),
              false);
    login::rows.set(row, login::i, initiator, false);
    login::rows.set(row, login::t, now.to_text(), true);
    int64_t keep = retention_seconds(tenant);
    // The walk stops at the first row young enough, so it relies on the rows coming oldest first.
    // With a retention of 604800 seconds and ages 700000, 600000 and 0, the first row is deleted
    // and the second ends the loop.
    for (int old : login::rows.find_all(login::e, str(agent))) {
        int64_t age = usec_time::diff_seconds(now, usec_time::from_seconds_text(login::rows.get(old, login::t)));
        if (age < keep) break;
        login::rows.delete_row(old);
    }
    // The call record is optional, but the login set is rebuilt after every event, whatever its
    // kind.
    if (setting_value(setting_login_cdr_record) == "true") agent_login_cdr(agent, queue, active);
    acd_agent_login_set_build(agent);
}
