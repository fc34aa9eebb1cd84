#include "integrations/rootdb/file_replication.h"
#include "clients/bson.h"
#include "clients/mongodb_client.h"
#include "config/accounts.h"
#include "config/columns/cdr.h"
#include "config/columns/domains.h"
#include "config/columns/messages.h"
#include "config/columns/recs.h"
#include "config/columns/user_alias.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "integrations/rootdb/root_naming.h"
#include "integrations/rootdb/tenant_directory.h"
#include "media/wav_format.h"
#include "storage/replication.h"
#include "storage/disk_table.h"
#include "storage/storage_config.h"
#include "storage/table.h"
#include "util/text.h"
#include <cstring>
#include <vector>

namespace {

mongodb_client* root_client() {
    auto it = mongodb_clients().find(str("@"));
    return it == mongodb_clients().end() ? nullptr : &it->second;
}

// The text between the prefix and the four characters of the extension.
str id_part(const str& name, int prefix) {
    int end = name.length() - 4;
    return end > prefix ? name.substr(prefix, end - prefix) : str();
}

// The file columns are not indexed everywhere: without a hit the rows are read.
int row_naming(disk_table& t, column c, const str& name) {
    int row = t.find(c, name);
    if (row > 0) return row;
    for (int id : t.all_ids())
        if (t.get(id, c) == name) return id;
    return 0;
}

// An imported message keeps the file name it had where it was recorded, under
// another row id: the row naming the file comes before the number in the name.
int message_owner(const str& name, const str& id) {
    int row = messages::rows.find(messages::filename, name);
    if (row <= 0) row = messages::rows.find(messages::mp3, name);
    if (row <= 0) row = messages::rows.find(messages::comment, name);
    if (row <= 0) row = id.to_int();
    if (row <= 0 || !messages::rows.exists(row)) return 0;
    return account_domain_id(messages::rows.get(row, messages::user).to_int());
}

// The call tables name capture and recording files of every other form.
bool call_table_owner(const str& name, int& owner) {
    int rec = row_naming(recs::rows, recs::f, name);
    if (rec > 0) {
        owner = recs::rows.get(rec, recs::d).to_int();
        return true;
    }
    int call = row_naming(cdr::rows, cdr::p, name);
    if (call > 0) {
        owner = cdr::rows.get(call, cdr::d).to_int();
        return true;
    }
    owner = 0;
    return false;
}

struct account_form {
    const char* prefix;
    const char* root_prefix;
};

// Empty name: not replicated.
void resolve(const str& name, str& root_name, int& owner) {
    root_name = str();
    owner = 0;
    auto account = [&](const str& id) {
        int a = id.to_int();
        owner = a > 0 ? account_domain_id(a) : 0;
        return a > 0 ? account_name(a) : str();
    };
    if (name.ends_with(".wav")) {
        if (name.starts_with("recordings/acd")) {
            std::vector<str> parts = str_split(id_part(name, 14), '_', -1);
            if (parts.size() >= 2) {
                root_name = format_text("recordings/acd-%s_%s.wav",
                                        {format_arg_str(parts[0]), format_arg_str(account(parts[1]))});
                return;
            }
        } else if (name.starts_with("recordings/att")) {
            std::vector<str> parts = str_split(id_part(name, 14), '_', -1);
            if (parts.size() >= 2)
                root_name = format_text("recordings/att-%s_%s.wav",
                                        {format_arg_str(parts[0]), format_arg_str(account(parts[1]))});
            else
                root_name = format_text("recordings/att-%s.wav", {format_arg_str(account(id_part(name, 14)))});
            return;
        } else if (name.starts_with("recordings/personal")) {
            // A mailbox greeting: account id, "-", greeting number.
            std::vector<str> parts = str_split(id_part(name, 19), '-', -1);
            if (parts.size() >= 2) {
                root_name = format_text("recordings/personal-%s_%s.wav",
                                        {format_arg_str(account(parts[0])), format_arg_str(parts[1])});
                return;
            }
        } else {
            static const account_form forms[] = {
                {"recordings/pag", "recordings/pag-"},
                {"recordings/hunt", "recordings/hunt-"},
                {"recordings/ivr", "recordings/ivr-"},
                {"recordings/conference", "recordings/conference-"},
                {"recordings/name", "recordings/name-"},
                {"recordings/ringback", "recordings/ringback-"},
            };
            for (const account_form& f : forms) {
                if (!name.starts_with(f.prefix)) continue;
                root_name = str(f.root_prefix) + account(id_part(name, int(strlen(f.prefix)))) + str(".wav");
                return;
            }
            if (name.starts_with("recordings/alias")) {
                int row = id_part(name, 16).to_int();
                bool known = row > 0 && user_alias::rows.exists(row);
                root_name = format_text("recordings/alias-%s.wav",
                                        {format_arg_str(known ? user_alias::rows.get(row, user_alias::name) : str())});
                owner = known ? user_alias::rows.get(row, user_alias::domain).to_int() : 0;
                return;
            }
            if (name.starts_with("recordings/msg") || name.starts_with("recordings/comment")) {
                root_name = name;
                owner = message_owner(name, id_part(name, name.starts_with("recordings/msg") ? 14 : 18));
                return;
            }
            if (name.starts_with("recordings/conf-")) {
                std::vector<str> parts = str_split(id_part(name, 16), '-', -1);
                if (parts.size() >= 2) {
                    root_name = format_text("recordings/conf-%s_%s.wav",
                                            {format_arg_str(parts[0]), format_arg_str(account(parts[1]))});
                    return;
                }
            } else if (name.starts_with("recordings/conf")) {
                return;
            } else if (name.starts_with("audio_")) {
                root_name = name;
                call_table_owner(name, owner);
                return;
            }
        }
    } else if ((name.ends_with(".mp3") || name.ends_with(".pdf")) && name.starts_with("recordings/msg")) {
        root_name = name;
        owner = message_owner(name, id_part(name, 14));
        return;
    }
    if (call_table_owner(name, owner)) root_name = name;
}

void send(int tenant, const str& command) {
    mongodb_client* client = root_client();
    if (!client) return;
    client->run_command(root_file_database(tenant) + str(".$cmd"), bson_document(command));
}

}  // namespace

str root_file_name(int, const str& local_name) {
    str name;
    int owner = 0;
    resolve(local_name, name, owner);
    return name;
}

int recording_file_owner(const str& local_name) {
    str name;
    int owner = 0;
    resolve(local_name, name, owner);
    return owner;
}

str root_file_database(int tenant) {
    if (tenant <= 0 || !domains::rows.exists(tenant)) return root_database_name();
    return sanitize_database_name(domains::rows.get(tenant, domains::name));
}

void delete_file_documents(int tenant, const str& root_name) {
    str statement = bson_subdocument(str("q"), bson_string(str("filename"), root_name), false) +
                    bson_int32(str("limit"), 0);
    send(tenant, bson_string(str("delete"), str("files")) +
                     bson_array(str("deletes"), bson_subdocument(str("0"), statement, false)));
}

void insert_file_document(int tenant, const str& root_name, const str& content_type, const str& content,
                          int64_t now) {
    str stored, type;
    if (content_type.equals("audio/wav")) {
        wav_info info = wav_parse(content);
        stored = info.data;
        type = format_text("wav/%d/%d", {format_arg_int(info.tag & 255), format_arg_int(info.channels & 255)});
    } else {
        stored = content;
        type = str(root_name.ends_with(".pdf") ? "pdf" : root_name.ends_with(".pcap") ? "pcap" : "other");
    }
    delete_file_documents(tenant, root_name);
    int64_t t = now;
    for (int at = 0; at < stored.length(); at += root_file_piece, t++) {
        int n = stored.length() - at < root_file_piece ? stored.length() - at : root_file_piece;
        str document = bson_string(str("filename"), root_name) + bson_string(str("type"), type) +
                       bson_int64(str("time"), t) + bson_binary(str("content"), 0, stored.substr(at, n));
        send(tenant, bson_string(str("insert"), str("files")) +
                         bson_array(str("documents"), bson_subdocument(str("0"), document, false)));
    }
}

void replicate_audio_file_copy(int tenant, const str& local_name) {
    // The full copy of --save-mongodb writes files without rootdb_url.
    if (!root_client() || (!storage_rootdb_configured() && storage_save_mongodb_url().empty())) return;
    str name = root_file_name(tenant, local_name);
    if (name.empty()) return;
    str content = load_file(local_name, !file_not_empty(local_name));
    insert_file_document(tenant, name, str(local_name.ends_with(".wav") ? "audio/wav" : "other"), content,
                         int64_t(usec_time::now().seconds()));
}

void replicate_directory(int tenant, const str& folder) {
    std::vector<dir_entry> entries;
    list_directory(entries, folder);
    for (const dir_entry& e : entries) {
        str path = format_text("%s/%s", {format_arg_str(folder), format_arg_str(e.name)});
        if (e.is_directory)
            replicate_directory(tenant, path);
        else if (recording_file_owner(path) == tenant)
            replicate_audio_file_copy(tenant, path);
    }
}

void file_replication_start() { replicate_audio_file.provide(replicate_audio_file_copy); }
