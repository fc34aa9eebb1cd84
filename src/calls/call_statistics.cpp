// The bucket tables have no other writer: every count change goes through
// call_category_set, so a call counts once per table.
#include "calls/call_statistics.h"
#include "config/columns/astatd.h"
#include "config/columns/astath.h"
#include "config/columns/astatm.h"
#include "config/columns/astatw.h"
#include "config/columns/cdr.h"
#include "config/columns/cdri.h"
#include "config/columns/gstatd.h"
#include "config/columns/gstath.h"
#include "config/columns/gstatm.h"
#include "config/columns/gstatw.h"
#include "config/time_policy.h"
#include "core/format.h"
#include "sip/registration_contacts.h"
#include "storage/disk_table.h"
#include "storage/save_log.h"
#include "util/json.h"
#include "util/timezone.h"

provider<void(int, int, const str&)> account_action_push("account_action_push", provider_need::optional);

namespace {

const str col_categories("categories");

int64_t whole_seconds_of(const str& t0) {
    int dot = t0.find('.');
    return (dot < 0 ? t0 : t0.substr(0, dot)).to_long();
}

// The visit whose agent belongs to its queue, the last such; else the last.
bool chosen_visit(const str& call_id, int& queue, int& agent) {
    bool any = false, qualified = false;
    for (int v : cdri::rows.find_all(cdri::cid, call_id)) {
        if (cdri::rows.get(v, cdri::y) != "acd") continue;
        int q = cdri::rows.get(v, cdri::u).to_int(), a = cdri::rows.get(v, cdri::e).to_int();
        bool is_agent = a > 0 && acd_is_agent(a, q);
        if (is_agent || !qualified) {
            queue = q;
            agent = a;
            qualified = qualified || is_agent;
        }
        any = true;
    }
    return any;
}

void move_category(int tenant, int cdr_row, const str& call_id, const str& old_category, const str& category) {
    int queue = 0, agent = 0;
    if (!chosen_visit(call_id, queue, agent)) return;
    stats_period_keys k = stats_period_keys_of(tenant, whole_seconds_of(cdr::rows.get(cdr_row, cdr::t0)));
    struct period {
        stats_bucket bucket;
        const str& key;
    };
    const period periods[] = {
        {{gstatw::rows, gstatw::group, nullptr, gstatw::week, gstatw::content}, k.week},
        {{gstatm::rows, gstatm::group, nullptr, gstatm::month, gstatm::content}, k.month},
        {{gstatd::rows, gstatd::group, nullptr, gstatd::day, gstatd::content}, k.day},
        {{gstath::rows, gstath::group, nullptr, gstath::hour, gstath::content}, k.hour},
        {{astatw::rows, astatw::group, &astatw::agent, astatw::week, astatw::content}, k.week},
        {{astatm::rows, astatm::group, &astatm::agent, astatm::month, astatm::content}, k.month},
        {{astatd::rows, astatd::group, &astatd::agent, astatd::day, astatd::content}, k.day},
        {{astath::rows, astath::group, &astath::agent, astath::hour, astath::content}, k.hour}};
    for (const period& p : periods)
        stats_bucket_update(p.bucket, queue, p.bucket.agent ? agent : 0, p.key, old_category, category);
    account_action_push(tenant, queue, str("stats-change"));
}

}  // namespace

stats_period_keys stats_period_keys_of(int tenant, int64_t seconds) {
    local_time_fields f = time_to_local_fields(seconds, timezone_of_domain(tenant));
    stats_period_keys k;
    k.month = format_text("%02d%04d", {format_arg_int(f.month), format_arg_int(f.year)});
    k.week = format_text("%04d", {format_arg_int(f.week)});
    k.day = format_text("%02d%02d%04d", {format_arg_int(f.day), format_arg_int(f.month), format_arg_int(f.year)});
    k.hour = format_text("%02d%02d%02d%04d", {format_arg_int(f.hour), format_arg_int(f.day), format_arg_int(f.month),
                                              format_arg_int(f.year)});
    return k;
}

void stats_bucket_update(const stats_bucket& b, int queue, int agent, const str& key, const str& old_category,
                         const str& new_category) {
    disk_table& bucket = b.rows;
    str group(queue);
    int row = 0;
    if (agent != 0 && b.agent) {
        row = bucket.find(b.group, group, *b.agent, str(agent), b.key, key);
    } else {
        // An agent-less visit never counts in an agent's row.
        for (int r : bucket.find_all(b.group, group, b.key, key))
            if (!b.agent || bucket.get(r, *b.agent).empty()) {
                row = r;
                break;
            }
    }
    if (row <= 0) {
        row = bucket.new_row(false);
        bucket.set(row, b.group, group, false);
        if (agent != 0 && b.agent) bucket.set(row, *b.agent, str(agent), false);
        bucket.set(row, b.key, key, false);
    }
    json_value content = json_value::from_text(bucket.get(row, b.content));
    if (content.type() != json_type_object) content = json_value::from_text(str("{}"));
    json_value categories = content.has_object(col_categories) ? content.get_object(col_categories)
                                                               : json_value::from_text(str("{}"));
    if (!old_category.empty() && categories.has_number(old_category)) {
        int64_t left = int64_t(categories.get_number(old_category)) - 1;
        // Free-text names would pile up as zero counts.
        if (left == 0) categories.object_members_mutable().erase(old_category);
        else if (left > 0) categories.set_int64_member(old_category, left);
    }
    if (!new_category.empty()) {
        int64_t now = categories.has_number(new_category) ? int64_t(categories.get_number(new_category)) : 0;
        categories.set_int64_member(new_category, now + 1);
    }
    content.set_member(col_categories, categories);
    bucket.set(row, b.content, json_value::to_text(content), true);
}

void call_category_set(int tenant, int cdr_row, const str& call_id, const str& category) {
    // The call's row and its eight statistics rows go to the log together.
    save_group saves;
    str old_category = cdr::rows.get(cdr_row, cdr::ca);
    cdr::rows.set(cdr_row, cdr::ca, category, true);
    move_category(tenant, cdr_row, call_id, old_category, category);
}

void call_category_count_new(int tenant, int cdr_row, const str& call_id, const str& category) {
    if (category.empty()) return;
    save_group saves;
    move_category(tenant, cdr_row, call_id, str(), category);
}
