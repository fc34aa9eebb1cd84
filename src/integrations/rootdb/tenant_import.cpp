#include "integrations/rootdb/tenant_import.h"
#include "clients/bson.h"
#include "config/catalogue.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "core/format.h"
#include "core/log.h"
#include "integrations/rootdb/root_naming.h"
#include "integrations/rootdb/row_document.h"
#include "integrations/rootdb/row_replication.h"
#include "integrations/rootdb/tenant_directory.h"
#include "integrations/tenant_start.h"
#include "sip/tenant_loading.h"
#include "storage/table.h"
#include "util/json.h"
#include <deque>
#include <utility>
#include <vector>

namespace {

const char* const import_tables[] = {
    "domains",  "domain_alias", "user_alias", "users",     "groups",   "group_permissions", "admins",  "apptokens",
    "macs",     "btmpl",        "autocallback", "schedules", "wipers", "fcmregs",           "dial_plan",
    "dial_plan_entry", "messages", "adrbook", "trunks",    "mohs",     "audiofiles",        "pnp_parms",
    "accesslist", "webpages",   "certificates", "locations", "images", "billcfg",           "billdata"};

struct tenant_import_step {
    str table;
    int tenant = 0;
};

// Waiters in registration order; a name here is under way or waiting.
std::vector<std::pair<str, callback_argument>> waiters;
// Names asked for while another import runs: the shared queues would
// otherwise interleave two tenants and end each with the other's tenant.
std::deque<str> waiting_names;
std::deque<tenant_import_step> reference_queue;
std::deque<tenant_import_step> import_queue;
str current_name;
int current_tenant = 0;
bool running = false;
int storing = 0;

struct storing_scope {
    storing_scope() { storing++; }
    ~storing_scope() { storing--; }
};

str context_of(int tenant, const str& table_name) {
    return format_text("{\"domain\":%d,\"table\":%j}", {format_arg_int(tenant), format_arg_str(table_name)});
}

str tenant_database(int tenant) {
    if (tenant == 0) return root_database_name();
    return sanitize_database_name(current_name);
}

void next_reference();
void next_table();

void table_done(int tenant, const str& table_name, bool references) {
    const char* with = references ? "%s: Imported references for %s" : "%s: Imported table %s";
    const char* without = references ? "Imported references for %s" : "Imported table %s";
    LOG_AT_WITH_DOMAIN(log_mongodb, 7, tenant,
                       tenant != 0 ? format_text(with, {format_arg_str(domains::rows.get(tenant, domains::name)),
                                                        format_arg_str(table_name)})
                                   : format_text(without, {format_arg_str(table_name)}));
    if (references)
        next_reference();
    else
        next_table();
}

void on_references_first(const str& c, const str& d) { tenant_import_on_references(c, str("firstBatch"), d); }
void on_references_next(const str& c, const str& d) { tenant_import_on_references(c, str("nextBatch"), d); }
void on_table_first(const str& c, const str& d) { tenant_import_on_table(c, str("firstBatch"), d); }
void on_table_next(const str& c, const str& d) { tenant_import_on_table(c, str("nextBatch"), d); }

void query(const tenant_import_step& step, bool references) {
    str find = bson_string(str("find"), step.table);
    if (references)
        find += bson_subdocument(str("filter"), str(), false) +
                bson_subdocument(str("projection"), bson_bool(str("_id"), true), false);
    if (!root_cursor_find(tenant_database(step.tenant), bson_document(find),
                          references ? on_references_first : on_table_first, context_of(step.tenant, step.table)))
        table_done(step.tenant, step.table, references);
}

void next_reference() {
    if (reference_queue.empty()) return next_table();
    tenant_import_step step = reference_queue.front();
    reference_queue.pop_front();
    query(step, true);
}

void begin(const str& name);

void finish() {
    str name = current_name;
    int tenant = current_tenant;
    str database = tenant_directory_database(domains::rows.get(tenant, domains::name));
    auto entry = tenant_directory().find(database);
    if (!database.empty() && entry != tenant_directory().end() && domains::rows.exists(tenant)) {
        storing_scope scope;
        for (const str& alias : entry->second.aliases) {
            // Names are found lower-cased; an alias imported with the
            // domain_alias documents is there already.
            str name = alias.to_lower();
            if (domain_alias::rows.find(domain_alias::name, name, domain_alias::domain, str(tenant)) > 0) continue;
            int row = domain_alias::rows.new_row(false);
            domain_alias::rows.set(row, domain_alias::name, name, false, false);
            domain_alias::rows.set(row, domain_alias::domain, str(tenant), true, true);
        }
        tenant_start(tenant);
    }
    running = false;
    current_tenant = 0;
    std::vector<callback_argument> done;
    for (auto it = waiters.begin(); it != waiters.end();) {
        if (it->first.equals(name)) {
            done.push_back(it->second);
            it = waiters.erase(it);
        } else {
            ++it;
        }
    }
    for (const callback_argument& c : done) c.invoke();
    if (!running && !waiting_names.empty()) {
        str following = waiting_names.front();
        waiting_names.pop_front();
        begin(following);
    }
}

void next_table() {
    if (import_queue.empty()) return finish();
    tenant_import_step step = import_queue.front();
    import_queue.pop_front();
    query(step, false);
}

void begin(const str& name) {
    running = true;
    current_name = name;
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, name, false, false);
    current_tenant = tenant;
    reference_queue.clear();
    import_queue.clear();
    for (const char* t : import_tables) reference_queue.push_back({str(t), tenant});
    for (const char* t : import_tables) import_queue.push_back({str(t), tenant});
    next_reference();
}

bool parse_context(const str& context, int& tenant, str& table_name) {
    json_value v = json_value::from_text(context);
    tenant = v.get_int(str("domain"));
    table_name = v.get_string(str("table"));
    return running && tenant == current_tenant && !table_name.empty();
}

}  // namespace

void tenant_import_start(const str& name, const callback_argument& done) {
    bool known = false;
    for (const auto& w : waiters)
        if (w.first.equals(name)) known = true;
    waiters.emplace_back(name, done);
    if (known) return;
    if (running) {
        waiting_names.push_back(name);
        return;
    }
    begin(name);
}

bool tenant_import_pending(const str& name) {
    for (const auto& w : waiters)
        if (w.first.equals(name)) return true;
    return false;
}

bool tenant_import_pending_id(int tenant) { return running && tenant > 0 && tenant == current_tenant; }

bool tenant_import_storing() { return storing > 0; }

void tenant_import_on_references(const str& context, const str& array_name, const str& document) {
    int tenant = 0;
    str table_name;
    if (!parse_context(context, tenant, table_name)) return;
    std::vector<bson_map> batch;
    int64_t cursor = root_cursor_batch(document, array_name, batch);
    if (table* copy = memory_table_for_copy(table_name)) {
        storing_scope scope;
        table& t = *copy;
        for (const bson_map& d : batch) {
            auto id = d.find(str("_id"));
            if (id == d.end() || id->second.type != 7 || id->second.value.length() != 12) continue;
            if (!t.find_by_object_id(id->second.value).empty()) continue;
            // The tenant's own document belongs to the row made at the start,
            // not to a second, nameless tenant.
            if (table_name.equals("domains")) {
                if (domains::rows.exists(tenant) && domains::rows.object_id(tenant).empty())
                    domains::rows.set_object_id(tenant, id->second.value);
                continue;
            }
            int row = t.new_row(false);
            t.set_object_id(row, id->second.value);
        }
    }
    if (cursor != 0 && !batch.empty() &&
        root_cursor_more(tenant_database(tenant), cursor, table_name, on_references_next, context))
        return;
    table_done(tenant, table_name, true);
}

void tenant_import_on_table(const str& context, const str& array_name, const str& document) {
    int tenant = 0;
    str table_name;
    if (!parse_context(context, tenant, table_name)) return;
    std::vector<bson_map> batch;
    int64_t cursor = root_cursor_batch(document, array_name, batch);
    {
        storing_scope scope;
        for (const bson_map& d : batch) {
            cell_map fields = row_document_field_map(d);
            import_row(tenant, table_name, fields);
        }
    }
    if (cursor != 0 && !batch.empty() &&
        root_cursor_more(tenant_database(tenant), cursor, table_name, on_table_next, context))
        return;
    table_done(tenant, table_name, false);
}

void tenant_import_register() { tenant_load.provide(tenant_import_start); }

void tenant_import_clear() {
    waiters.clear();
    waiting_names.clear();
    reference_queue.clear();
    import_queue.clear();
    running = false;
    current_tenant = 0;
    current_name = str();
}
