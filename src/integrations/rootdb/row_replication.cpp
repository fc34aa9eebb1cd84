/*
 * Sends each stored or removed row to the root MongoDB as an update or delete command, and stores
 * imported documents as local rows. row_replication_start hooks the two replicate functions into
 * storage; both ask row_database which database the row belongs to, where an empty answer means
 * that nothing is sent. The commands are not waited for: update_answered gets the reply later and
 * logs a refusal. import_row runs the other way through row_document_read. The database owners and
 * the pairs already logged are kept between calls until row_replication_clear.
 */
#include "integrations/rootdb/row_replication.h"
#include "clients/bson.h"
#include "clients/mongodb_client.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/trunk_activation.h"
#include "core/format.h"
#include "core/log.h"
#include "integrations/rootdb/root_naming.h"
#include "integrations/rootdb/row_document.h"
#include "integrations/rootdb/tenant_import.h"
#include "storage/disk_table.h"
#include "storage/replication.h"
#include "storage/table.h"
#include "util/text.h"
#include <set>

namespace {

// Database name -> the lowest tenant id whose name gives it: a later tenant
// of the same database would write over the earlier one's documents.
std::map<str, int> database_owners;
// Pairs of owner and later tenant, such as "3 7", whose shared database is already in the log, so
// that not every row written repeats the message.
std::set<str> shared_logged;

// Has to name the same tables as account_tables in the document code. For a table missing here, a
// row without a users row would be sent with an empty document id.
bool account_type_table(const str& name) {
    for (const char* t : {"extensions", "attendants", "callingcards", "hunts", "hoots", "srvflags", "ivrnodes",
                          "doors", "acds", "conferences", "orbits", "colines"})
        if (name.equals(t)) return true;
    return false;
}

// The remembered owner counts only while it is not above the asking tenant, still exists and still
// has a name that gives this database; otherwise the tenants are searched again. If 3 and 7 both
// give "acme", the search for 7 stops with owner 3. The early break relies on all_ids being in
// ascending order.
int database_owner(const str& database, int tenant) {
    auto it = database_owners.find(database);
    if (it != database_owners.end() && it->second <= tenant && domains::rows.exists(it->second) &&
        sanitize_database_name(domains::rows.get(it->second, domains::name)).equals(database))
        return it->second;
    int owner = tenant;
    for (int id : domains::rows.all_ids()) {
        if (id >= owner) break;
        if (sanitize_database_name(domains::rows.get(id, domains::name)).equals(database)) owner = id;
    }
    database_owners[database] = owner;
    return owner;
}

// The reply of an update: a refusal shows in the log; it is not retried.
void update_answered(const str& context, const str& document) {
    bson_map reply;
    bson_parse(document, reply);
    str reason;
    // Looked at before "ok", because MongoDB answers ok: 1 even when a single write inside the
    // command failed.
    if (bson_member_is_array(reply, str("writeErrors"))) {
        bson_map errors, first;
        bson_parse_member(reply, str("writeErrors"), errors);
        bson_parse_member(errors, str("0"), first);
        reason = bson_member_string(first, str("errmsg"));
        if (reason.empty()) reason = str("write error");
    } else {
        auto ok = reply.find(str("ok"));
        // The server may send "ok" as a double (type 1), an int32 (16) or an int64 (18). For the
        // double it is enough to read its eight bytes as an integer: 1.0 has bits set and 0.0 has
        // none.
        bool accepted = ok != reply.end() &&
                        ((ok->second.type == 1 && bson_read_int64(ok->second.value) != 0) ||
                         (ok->second.type == 16 && bson_read_int32(ok->second.value) != 0) ||
                         (ok->second.type == 18 && bson_read_int64(ok->second.value) != 0));
        if (accepted) return;
        reason = bson_member_string(reply, str("errmsg"));
        if (reason.empty()) reason = str("not ok");
    }
    // The context is the table name and row id joined by a blank, as both senders build it, for
    // example "users 12".
    std::vector<str> parts = str_split(context, ' ', 2);
    LOG_AT(log_mongodb, 2, 0,
           format_text("Root database: %s row %d refused: %s",
                       {format_arg_str(parts[0]), format_arg_int(parts.size() > 1 ? parts[1].to_int() : 0),
                        format_arg_str(reason)}));
}

}  // namespace

namespace {

// The database of the row's owner, or empty when the row stays out of the
// root database (system rows of tenant tables, a tenant under import, the
// later of two tenants sharing one database).
str row_database(const str& table_name, int id, mongodb_client& client, int& tenant) {
    // What the import stores came from the root database.
    if (tenant_import_storing()) return str();
    for (const char* never : {"cobjs", "legs", "cells", "registrations"})
        if (table_name.equals(never)) return str();
    tenant = table_owner_tenant(table_name, id);
    // Rows without a tenant go to the client's own database, except those of the four tables
    // below, which belong only in a tenant's database.
    if (tenant == 0) {
        for (const char* tenant_only : {"domain_alias", "emails", "groups", "group_permissions"})
            if (table_name.equals(tenant_only)) return str();
        return client.database;
    }
    if (tenant_import_pending_id(tenant)) return str();
    str database = sanitize_database_name(domains::rows.get(tenant, domains::name));
    int owner = database_owner(database, tenant);
    if (owner == tenant) return database;
    str pair = str(owner) + str(" ") + str(tenant);
    if (shared_logged.insert(pair).second)
        LOG_AT(log_mongodb, 2, 0,
               format_text("Root database: tenants %s and %s share database %s",
                           {format_arg_str(domains::rows.get(owner, domains::name)),
                            format_arg_str(domains::rows.get(tenant, domains::name)), format_arg_str(database)}));
    return str();
}

// The entry "@" is the connection to the root database. The pointer leads into the client map,
// which keeps ownership; null means that no root database is set up, and the callers then do
// nothing.
mongodb_client* root_client() {
    auto client = mongodb_clients().find(str("@"));
    return client == mongodb_clients().end() ? nullptr : &client->second;
}

}  // namespace

void replicate_row_write(const str& table_name, int id, const std::map<str, str>& cells, const str& object_id) {
    mongodb_client* client = root_client();
    if (!client) return;
    int tenant = 0;
    str database = row_database(table_name, id, *client, tenant);
    if (database.empty()) return;
    str document_id;
    str fields = row_document_fields(table_name, tenant, id, cells, object_id, document_id);
    // Every row without a users row would share the id of twelve zero bytes.
    if (account_type_table(table_name) && document_id.empty()) return;
    // A domains document is not looked up by id: the empty filter matches whichever one the
    // tenant's database holds, and the upsert creates it when there is none.
    str filter = table_name.equals("domains") ? str() : bson_object_id(str("_id"), document_id);
    // "$set" changes only the fields listed and leaves others in the document alone. With upsert
    // the same command serves new and changed rows, so the caller need not know which it has.
    str update = bson_subdocument(str("q"), filter, false) +
                 bson_subdocument(str("u"), bson_subdocument(str("$set"), fields, false), false) +
                 bson_bool(str("upsert"), true);
    // MongoDB takes the first field of a command as its name, so "update" has to stay in front.
    str command = bson_string(str("update"), table_name) +
                  bson_array(str("updates"), bson_subdocument(str("0"), update, false));
    client->send_command(database + str(".$cmd"), bson_document(command), update_answered,
                         table_name + str(" ") + str(id));
}

void replicate_row_remove(const str& table_name, int id, const str& object_id) {
    mongodb_client* client = root_client();
    if (!client || table_name.equals("domains")) return;
    int tenant = 0;
    str database = row_database(table_name, id, *client, tenant);
    if (database.empty()) return;
    str document_id = object_id;
    // The document of an account carries the object id of its users row, so that row must still be
    // there when the type row is removed. Otherwise the id stays empty and the length test below
    // ends the call.
    if (account_type_table(table_name)) {
        int user = users::rows.find(users::id, str(id), users::type, table_name);
        document_id = user > 0 ? users::rows.object_id(user) : str();
    }
    if (document_id.length() != 12) return;
    str deletion = bson_subdocument(str("q"), bson_object_id(str("_id"), document_id), false) +
                   bson_int32(str("limit"), 1);
    str command = bson_string(str("delete"), table_name) +
                  bson_array(str("deletes"), bson_subdocument(str("0"), deletion, false));
    client->send_command(database + str(".$cmd"), bson_document(command), update_answered,
                         table_name + str(" ") + str(id));
}

void import_row(int tenant, const str& table_name, const std::map<str, str>& fields) {
    cell_map map = fields;
    row_document_read(table_name, tenant, map);
    // The tenant's own row exists already under the given id, so its cells are set there and no
    // row is looked up or created.
    if (table_name.equals("domains")) {
        domains::rows.set_row(tenant, map, false);
        domains::rows.save_row(tenant, true);
        return;
    }
    auto oid = map.find(str("_id"));
    str object_id = oid == map.end() ? str() : oid->second;
    if (table* copy = memory_table_for_copy(table_name)) {
        table& t = *copy;
        int id = t.find_by_object_id(object_id).to_int();
        // Unsaved: a save would activate a trunk before it has its cells.
        if (id <= 0 || !t.exists(id)) id = t.new_row(false);
        // The import's first pass leaves an empty row for each document; a
        // row with cells was on this system before and keeps its identity.
        const bool made = t.row_or_empty(id).cell_count() == 0;
        // From here on the row has cells, so whether it was empty had to be found out before this
        // call.
        t.set_row(id, map, false);
        // A trunk calls out as one saved any other way: made whole before
        // the save activates it.
        if (copy == &trunks::rows) trunk_row_complete(id, made ? trunk_row_use::made : trunk_row_use::stored);
        t.save_row(id, true);
    } else if (table_name_is_disk_table(table_name)) {
        disk_table& t = disk_table_by_name(table_name);
        int id = t.find_by_object_id(object_id).to_int();
        if (id <= 0 || !t.exists(id)) id = t.new_row(true);
        t.set_row(id, map);
        t.save_row(id);
    }
}

// Until this has run, the hooks in storage do not lead here and no row is sent.
void row_replication_start() {
    replicate_row.provide(replicate_row_write);
    replicate_row_delete.provide(replicate_row_remove);
}

// Afterwards each database owner is worked out anew, and a shared database can be logged once
// more.
void row_replication_clear() {
    database_owners.clear();
    shared_logged.clear();
}
