#include "features/queues/queue_migration.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/queues/queue_login.h"
#include "storage/table.h"
#include "util/text.h"
#include <set>
#include <vector>

namespace {

void note(int tenant, int level, const str& text) { LOG_AT_WITH_DOMAIN(log_app, level, tenant, text); }

str join_blank(const std::vector<str>& parts) {
    str out;
    for (size_t i = 0; i < parts.size(); i++) {
        if (i) out += " ";
        out += parts[i];
    }
    return out;
}

int extension_named(int tenant, const str& name) {
    int account = name.empty() ? 0 : account_find_by_alias(tenant, name);
    return account > 0 && account_is_extension(account) ? account : 0;
}

}  // namespace

bool acd_migrate_escalation_slot(int row, const str& agents, const str& time, int n) {
    column condition = acd_slot_setting(acd_slot_column::cond, n);
    if (!acds::rows.get(row, condition).empty()) return false;
    acds::rows.set(row, condition, str("ringing"), false, true);
    acds::rows.set(row, acd_slot_setting(acd_slot_column::pool, n), agents, false, true);
    acds::rows.set(row, acd_slot_setting(acd_slot_column::parm, n), time, true, true);
    return true;
}

void acd_migrate_add_night_condition(int row, const str& flag, const str& destination) {
    std::vector<str> flags = str_split(acds::rows.get(row, acds::flag), ' ', -1);
    std::vector<str> nights = str_split(acds::rows.get(row, acds::night), ' ', -1);
    flags.push_back(flag);
    nights.push_back(destination);
    acds::rows.set(row, acds::flag, join_blank(flags), false, true);
    acds::rows.set(row, acds::night, join_blank(nights), true, true);
}

void acd_migrate_settings(int tenant, int queue) {
    int row = users::rows.get(queue, users::id).to_int();
    if (row <= 0 || !acds::rows.exists(row)) return;
    str name = account_name(queue);
    str agents = acds::rows.read_file_cell(row, str("agents"));
    str escalation = acds::rows.read_file_cell(row, str("escagents"));
    str escalation_time = acds::rows.read_file_cell(row, str("esctime"));
    static const char* const nights[][2] = {{"primary_logged_out", "#l"}, {"all_logged_out", "#o"}, {"all_unregistered", "#r"}};
    // Every save drops the cells no longer declared: all are read first.
    str destinations[3];
    for (int i = 0; i < 3; i++) destinations[i] = acds::rows.read_file_cell(row, str(nights[i][0]));
    if (!escalation.empty() && !escalation_time.empty()) {
        bool moved = false;
        for (int n = 1; n <= 5 && !moved; n++)
            moved = acd_migrate_escalation_slot(row, escalation, escalation_time, n);
        if (moved) {
            acds::rows.set(row, acds::ignore_login, str("add"), true, true);
            note(tenant, 6, format_text("Upgraded escalation agents and time for ACD %s", {format_arg_str(name)}));
        } else {
            note(tenant, 3, format_text("Could not upgrade ACD %s escalation agents", {format_arg_str(name)}));
        }
    }
    for (int i = 0; i < 3; i++) {
        if (destinations[i].empty()) continue;
        acds::rows.set(row, acds::ignore_login, str("add"), true, true);
        acd_migrate_add_night_condition(row, str(nights[i][1]), destinations[i]);
    }
    if (agents.empty()) return;
    str present = acds::rows.get(row, acds::all_agents);
    note(tenant, 8, format_text("ACD %s Migration: Use agents=%s all_agents=%s",
                                {format_arg_str(name), format_arg_str(agents), format_arg_str(present)}));
    std::vector<str> kept;
    std::set<int> seen;
    for (const str& piece : str_split(present, ' ', -1)) {
        int extension = extension_named(tenant, piece);
        if (extension == 0 || seen.count(extension)) continue;
        seen.insert(extension);
        kept.push_back(piece);
    }
    std::set<int> log_out = seen;
    for (const str& piece : str_split(agents, ' ', -1)) {
        int extension = extension_named(tenant, piece);
        if (extension == 0) continue;
        if (seen.count(extension)) {
            log_out.erase(extension);
        } else {
            seen.insert(extension);
            kept.push_back(piece);
        }
    }
    for (int extension : log_out) {
        note(tenant, 5, format_text("ACD %s Migration: Log %s out",
                                    {format_arg_str(name), format_arg_str(account_name(extension))}));
        acd_agent_logout(extension, queue, str("auto"));
    }
    str updated = join_blank(kept);
    if (updated == present) return;
    note(tenant, 5, format_text("ACD %s Migration: Change agents from %s to %s",
                                {format_arg_str(name), format_arg_str(present), format_arg_str(updated)}));
    acds::rows.set(row, acds::all_agents, updated, true, true);
}
