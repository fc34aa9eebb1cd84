#include "integrations/rootdb/full_replication.h"
#include "clients/bson.h"
#include "clients/mongodb_client.h"
#include "clients/root_database.h"
#include "config/catalogue.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "integrations/rootdb/file_replication.h"
#include "integrations/rootdb/root_naming.h"
#include "integrations/rootdb/row_replication.h"
#include "integrations/rootdb/tenant_directory.h"
#include "storage/disk_table.h"
#include "storage/object_id.h"
#include "storage/table.h"
#include <map>
#include <set>
#include <vector>

namespace {

enum class scope { tenant, system, both };

struct replicated_table {
    const char* name;
    bool memory;
    scope where;
};

const replicated_table replicated_tables[] = {
    {"domains", true, scope::tenant},       {"domain_alias", true, scope::tenant},
    {"user_alias", true, scope::tenant},    {"users", true, scope::tenant},
    {"groups", true, scope::tenant},        {"group_permissions", true, scope::tenant},
    {"admins", true, scope::both},          {"apptokens", true, scope::tenant},
    {"macs", true, scope::tenant},          {"btmpl", true, scope::tenant},
    {"autocallback", true, scope::tenant},  {"schedules", true, scope::tenant},
    {"wipers", true, scope::tenant},        {"fcmregs", true, scope::tenant},
    {"dial_plan", true, scope::tenant},     {"dial_plan_entry", true, scope::tenant},
    {"messages", true, scope::tenant},      {"syncedcontacts", false, scope::tenant},
    {"adrbook", true, scope::tenant},       {"trunks", true, scope::tenant},
    {"mohs", true, scope::both},            {"audiofiles", true, scope::both},
    {"pnp_parms", true, scope::both},       {"accesslist", true, scope::system},
    {"webpages", true, scope::both},        {"certificates", true, scope::system},
    {"locations", true, scope::tenant},     {"images", true, scope::tenant},
    {"billcfg", true, scope::system},       {"billdata", true, scope::both},
    {"emails", false, scope::both},         {"extlog", false, scope::tenant},
    {"login", false, scope::both},          {"weblogin", false, scope::both},
    {"chat", false, scope::tenant},         {"chist", false, scope::tenant},
    {"cdrt", false, scope::tenant},         {"cdr", false, scope::tenant},
    {"cdre", false, scope::tenant},         {"cdri", false, scope::tenant},
    {"gstatm", false, scope::tenant},       {"astatm", false, scope::tenant},
    {"gstatw", false, scope::tenant},       {"astatw", false, scope::tenant},
    {"gstatd", false, scope::tenant},       {"astatd", false, scope::tenant},
    {"gstath", false, scope::tenant},       {"astath", false, scope::tenant},
    {"recs", false, scope::tenant},         {"outbounds", false, scope::tenant},
    {"billcdr", false, scope::tenant},
};

std::set<int> replication_queue;

bool admits(scope s, int tenant) {
    return s == scope::both || (s == scope::tenant ? tenant != 0 : tenant == 0);
}

bool missing_id(const str& oid) { return oid.empty() || oid == str(char(0), 12); }

mongodb_client* root_client() {
    auto it = mongodb_clients().find(str("@"));
    return it == mongodb_clients().end() ? nullptr : &it->second;
}

void send_update(const str& collection, const str& filter, const str& fields) {
    mongodb_client* client = root_client();
    if (!client) return;
    str statement = bson_subdocument(str("q"), filter, false) +
                    bson_subdocument(str("u"), bson_subdocument(str("$set"), fields, false), false) +
                    bson_bool(str("upsert"), true);
    str command = bson_string(str("update"), collection) +
                  bson_array(str("updates"), bson_subdocument(str("0"), statement, false));
    client->send_command(client->database + str(".$cmd"), bson_document(command), replicate_next_domain, str());
}

}  // namespace

void replicate_settings() {
    str fields = bson_string(str("name"), str("settings"));
    // Index 0, the installation's own secret, stays here.
    for (int i = 1; i < setting_count; i++) fields += bson_string(setting_name(i), setting_value(i));
    replication_queue.clear();
    for (int id : domains::rows.all_ids()) replication_queue.insert(id);
    replication_queue.insert(0);
    send_update(str("settings"), bson_string(str("name"), str("settings")), fields);
}

void replicate_next_domain(const str&, const str&) {
    if (replication_queue.empty()) {
        std::vector<dir_entry> entries;
        list_directory(entries, str("."));
        for (const dir_entry& e : entries)
            if (e.is_directory && e.name.starts_with("audio_") && !e.name.equals("audio_upload"))
                replicate_directory(0, e.name);
        root_database_set_load_pending(false);
        return;
    }
    int tenant = *replication_queue.begin();
    replication_queue.erase(replication_queue.begin());
    if (tenant == 0) {
        LOG_AT(log_mongodb, 4, 0, str("Replicating root"));
        replicate_tenant_tables(0);
        replicate_next_domain(str(), str());
        return;
    }
    str name = domains::rows.get(tenant, domains::name);
    LOG_AT_WITH_DOMAIN(log_mongodb, 4, tenant, format_text("Replicating domain %s", {format_arg_str(name)}));
    std::vector<str> aliases{name};
    for (int id : domain_alias::rows.all_ids()) {
        if (domain_alias::rows.get(id, domain_alias::domain).to_int() != tenant) continue;
        str alias = domain_alias::rows.get(id, domain_alias::name);
        if (!alias.equals(name)) aliases.push_back(alias);
    }
    str database = sanitize_database_name(name);
    send_update(str("domains"), bson_string(str("database"), database),
                bson_string(str("database"), database) +
                    bson_string(str("name"), domains::rows.get(tenant, domains::display)) +
                    bson_string_array(str("alias"), aliases));
    replicate_tenant_tables(tenant);
}

void replicate_tenant_tables(int tenant) {
    for (const replicated_table& t : replicated_tables)
        if (admits(t.where, tenant)) assign_object_ids(str(t.name));
    for (const replicated_table& t : replicated_tables)
        if (admits(t.where, tenant)) replicate_table(str(t.name), tenant);
    if (tenant != 0) replicate_directory(tenant, str("recordings"));
}

void assign_object_ids(const str& table_name) {
    if (table* t = memory_table_for_copy(table_name)) {
        for (int id : t->all_ids())
            if (missing_id(t->object_id(id))) t->set_object_id(id, mongodb_new_object_id());
    } else if (disk_table* d = disk_table_for_copy(table_name)) {
        for (int id : d->all_ids())
            if (missing_id(d->object_id(id))) d->set_object_id(id, mongodb_new_object_id());
    }
}

void replicate_table(const str& table_name, int tenant) {
    LOG_AT_WITH_DOMAIN(log_mongodb, 7, tenant, format_text("Replicate table %s", {format_arg_str(table_name)}));
    if (table* t = memory_table_for_copy(table_name)) {
        for (int id : t->all_ids()) {
            if (table_owner_tenant(table_name, id) != tenant) continue;
            std::map<str, str> cells;
            t->get_row(id, cells);
            replicate_row_write(table_name, id, cells, t->object_id(id));
        }
    } else if (disk_table* d = disk_table_for_copy(table_name)) {
        for (int id : d->all_ids()) {
            if (table_owner_tenant(table_name, id) != tenant) continue;
            std::map<str, str> cells;
            d->get_row(id, cells);
            replicate_row_write(table_name, id, cells, d->object_id(id));
        }
    }
}

int replication_queue_size() { return int(replication_queue.size()); }
