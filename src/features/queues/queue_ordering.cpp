#include "features/queues/queue_ordering.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/adrbook.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/queues/queue_call.h"
#include "storage/table.h"
#include "util/random.h"
#include "util/text.h"
#include <deque>
#include <map>
#include <vector>

namespace {

bool idle_lines_wanted(int tenant) {
    return log_enabled(log_app, 9) || (tenant > 0 && log_enabled_for_domain(log_app, 9, tenant));
}

str names_of(const std::vector<int>& ids) {
    str out;
    for (int id : ids) {
        if (!out.empty()) out += " ";
        out += account_name(id);
    }
    return out;
}

int preferred_agent(acd_call& view, const int_set& available) {
    if (view.book_entry == 0) return 0;
    str name = adrbook::rows.get(view.book_entry, adrbook::agent);
    if (name.empty()) return 0;
    int agent = account_find_by_alias(view.tenant, name);
    return agent > 0 && available.contains(agent) ? agent : 0;
}

void by_idle(acd_call& view, int queue, const int_set& available, int limit, int_set& result) {
    std::deque<int> order;
    std::vector<int> usage_ids, from_usage, fresh;
    int_set seen;
    for (const str& entry : str_split(acd_setting(queue, acds::usage), ' ', -1)) {
        int id = entry.to_int();
        if (id <= 0) continue;
        usage_ids.push_back(id);
        if (available.contains(id) && !seen.contains(id)) {
            order.push_back(id);
            from_usage.push_back(id);
            seen.insert(id);
        }
    }
    bool lines = idle_lines_wanted(view.tenant);
    if (lines) view.log(9, format_text("Agents for idle algorithm: %s", {format_arg_str(names_of(usage_ids))}));
    for (int agent : available) {
        if (seen.contains(agent)) continue;
        order.push_front(agent);
        fresh.push_back(agent);
        seen.insert(agent);
    }
    if (lines) {
        if (fresh.empty())
            view.log(9, format_text("Agents for the idle algorithm are: %s (limit is %d)",
                                    {format_arg_str(names_of(from_usage)), format_arg_int(limit)}));
        else
            view.log(9, format_text("Agents for the idle algorithm are: %s and %s (limit is %d)",
                                    {format_arg_str(names_of(fresh)), format_arg_str(names_of(from_usage)),
                                     format_arg_int(limit)}));
    }
    for (int agent : order) {
        if (int(result.size()) >= limit) break;
        result.insert(agent);
    }
}

void by_list(acd_call& view, int queue, const int_set& available, int limit, int_set& result) {
    for (column list : {acds::all_agents, acds::pool1, acds::pool2, acds::pool3, acds::pool4, acds::pool5}) {
        for (const str& entry : str_split(acd_setting(queue, list), ' ', -1)) {
            if (int(result.size()) >= limit) return;
            if (entry.empty()) continue;
            int agent = account_find_by_alias(view.tenant, entry);
            if (!account_is_extension(agent)) {
                view.log(3, format_text("User %s not found", {format_arg_str(entry)}));
                continue;
            }
            if (available.contains(agent)) result.insert(agent);
        }
    }
}

void by_random(const int_set& available, int limit, int_set& result) {
    std::map<int, int> by_key;
    for (int agent : available) {
        int key = random_int();
        while (by_key.count(key)) key = random_int();
        by_key[key] = agent;
    }
    for (const auto& [key, agent] : by_key) {
        if (int(result.size()) >= limit) break;
        result.insert(agent);
    }
}

}  // namespace

int acd_speed_limit(const str& text) {
    std::vector<str> parts = str_split(text, '/', -1);
    if (parts.empty() || !parts[0].is_integer()) return 1;
    int limit = parts[0].to_int();
    return limit > 0 ? limit : 1;
}

int_set acd_select_agents(acd_call& view, int queue, const int_set& available) {
    int limit = acd_speed_limit(acd_setting(queue, acds::speed_limit));
    int_set result;
    if (int preferred = preferred_agent(view, available)) result.insert(preferred);
    str algorithm = acd_setting(queue, acds::algorithm);
    if (algorithm == "idle") by_idle(view, queue, available, limit, result);
    else if (algorithm == "list") by_list(view, queue, available, limit, result);
    else by_random(available, limit, result);
    return result;
}

void acd_usage_move_to_end(acd_call& view, int queue, int agent) {
    std::vector<int> kept;
    for (const str& entry : str_split(acd_setting(queue, acds::usage), ' ', -1)) {
        if (!entry.is_integer()) continue;
        int id = entry.to_int();
        if (id != agent && account_is_extension(id)) kept.push_back(id);
    }
    if (account_is_extension(agent)) kept.push_back(agent);
    str list;
    for (int id : kept) {
        if (!list.empty()) list += " ";
        list += str(id);
    }
    acd_set_setting(queue, acds::usage, list);
    if (idle_lines_wanted(view.tenant))
        view.log(9, format_text("Putting %s to the end of the list, list now is: %s",
                                {format_arg_str(account_name(agent)), format_arg_str(names_of(kept))}));
}
