#include "integrations/rootdb/tenant_directory.h"
#include "clients/bson.h"
#include "clients/mongodb_client.h"
#include "clients/root_database.h"
#include "config/lookup.h"
#include "core/format.h"
#include "rest/domain_info.h"
#include "sip/tenant_loading.h"

namespace {

std::map<str, tenant_directory_entry> directory;
std::map<str, str> alias_index;

mongodb_client* root_client() {
    auto it = mongodb_clients().find(str("@"));
    return it == mongodb_clients().end() ? nullptr : &it->second;
}

void read_directory_document(const bson_map& document) {
    str name = bson_member_string(document, str("name"));
    str database = bson_member_string(document, str("database"));
    bson_map aliases;
    bson_parse_member(document, str("alias"), aliases);
    for (int i = 0;; i++) {
        auto it = aliases.find(str(i));
        if (it == aliases.end()) break;
        if (!bson_member_is_string(aliases, str(i))) continue;
        str alias = bson_member_string(aliases, str(i));
        if (alias.empty()) continue;
        tenant_directory_entry& entry = directory[database];
        entry.display = name;
        entry.aliases.push_back(alias);
        alias_index[alias] = database;
    }
}

}  // namespace

str root_database_name() {
    mongodb_client* c = root_client();
    return c ? c->database : str("pbx");
}

bool root_cursor_find(const str& database, const str& find_document, mongodb_reply_callback callback,
                      const str& context) {
    mongodb_client* c = root_client();
    if (!c) return false;
    c->send_command(database + str(".$cmd"), find_document, callback, context);
    return true;
}

int64_t root_cursor_batch(const str& reply, const str& array_name, std::vector<bson_map>& documents) {
    bson_map top, cursor, batch;
    bson_parse(reply, top);
    if (!bson_member_is_document(top, str("cursor"))) return 0;
    bson_parse_member(top, str("cursor"), cursor);
    bson_parse_member(cursor, array_name, batch);
    for (int i = 0;; i++) {
        if (batch.find(str(i)) == batch.end()) break;
        bson_map document;
        bson_parse_member(batch, str(i), document);
        documents.push_back(std::move(document));
    }
    return bson_member_int64(cursor, str("id"));
}

bool root_cursor_more(const str& database, int64_t cursor_id, const str& collection,
                      mongodb_reply_callback callback, const str& context) {
    return root_cursor_find(database,
                            bson_document(bson_int64(str("getMore"), cursor_id) +
                                          bson_string(str("collection"), collection)),
                            callback, context);
}

void tenant_directory_load() {
    if (!root_cursor_find(root_database_name(), bson_document(bson_string(str("find"), str("domains"))),
                          tenant_directory_on_reply, str("firstBatch")))
        root_database_set_load_pending(false);
}

void tenant_directory_on_reply(const str& context, const str& document) {
    std::vector<bson_map> batch;
    int64_t id = root_cursor_batch(document, context, batch);
    for (const bson_map& d : batch) read_directory_document(d);
    if (id != 0 && !batch.empty() &&
        root_cursor_more(root_database_name(), id, str("domains"), tenant_directory_on_reply, str("nextBatch")))
        return;
    root_database_set_load_pending(false);
}

str tenant_directory_database(const str& alias) {
    auto it = alias_index.find(alias);
    return it == alias_index.end() ? str() : it->second;
}

int tenant_directory_count() { return int(directory.size()); }

str tenant_directory_page(int page, int size) {
    str out("[");
    if (page < 1 || size < 1) return str("[]");
    // 64 bits: a page number times a size past 2^31 would wrap to a small
    // or negative bound and list the wrong entries.
    int64_t end = int64_t(page) * size, begin = (int64_t(page) - 1) * size;
    int64_t i = 0;
    bool first = true;
    for (const auto& [database, entry] : directory) {
        if (i >= end) break;
        if (i++ < begin) continue;
        str aliases("[");
        for (size_t a = 0; a < entry.aliases.size(); a++) {
            if (a) aliases.append_char(',');
            aliases += format_text("%j", {format_arg_str(entry.aliases[a])});
        }
        aliases.append_char(']');
        int tenant = entry.aliases.empty() ? 0 : domain_find_by_name_exact(entry.aliases[0]);
        if (tenant < 0) tenant = 0;
        if (!first) out.append_char(',');
        first = false;
        if (tenant != 0)
            out += format_text("{\"id\":%d,\"display\":%j,\"alias\":%s}",
                               {format_arg_int(tenant), format_arg_str(entry.display), format_arg_str(aliases)});
        else
            out += format_text("{\"display\":%j,\"alias\":%s}",
                               {format_arg_str(entry.display), format_arg_str(aliases)});
    }
    out.append_char(']');
    return out;
}

const std::map<str, tenant_directory_entry>& tenant_directory() { return directory; }

void tenant_directory_clear() {
    directory.clear();
    alias_index.clear();
}

void tenant_directory_start() {
    tenant_name_for_host.provide(tenant_directory_database);
    rootdb_domain_page_json.provide(tenant_directory_page);
    rootdb_domain_count.provide(tenant_directory_count);
}
