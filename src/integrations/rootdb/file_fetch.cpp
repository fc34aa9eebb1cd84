#include "integrations/rootdb/file_fetch.h"
#include "clients/bson.h"
#include "integrations/rootdb/file_replication.h"
#include "integrations/rootdb/tenant_directory.h"
#include "util/text.h"

namespace {

// Per path: the fetch and the database its query went to.
std::map<str, file_fetch> requests;
std::map<str, str> request_database;

void on_first(const str& path, const str& document) { file_fetch_on_reply(path, str("firstBatch"), document); }
void on_next(const str& path, const str& document) { file_fetch_on_reply(path, str("nextBatch"), document); }

void put_le16(str& out, int v) {
    out.append_char(char(v & 255));
    out.append_char(char((v >> 8) & 255));
}
void put_le32(str& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.append_char(char((v >> (8 * i)) & 255));
}

// The "fmt " (and "fact") chunks of the format; empty for one without.
str format_part(int format, int channels) {
    str out;
    auto fmt = [&](int size, int tag, int ch, int byte_rate, int align, int bits) {
        out += str("fmt ");
        put_le32(out, uint32_t(size));
        put_le16(out, tag);
        put_le16(out, ch);
        put_le32(out, 8000);
        put_le32(out, uint32_t(byte_rate));
        put_le16(out, align);
        put_le16(out, bits);
    };
    if (format == 7) {
        fmt(16, 7, 1, 8000, 1, 8);
    } else if (format == 49) {
        fmt(20, 49, 1, 1625, 65, 0);
        put_le16(out, 2);
        put_le16(out, 320);
        out += str("fact");
        put_le32(out, 4);
        put_le32(out, 0);
    } else if (format == 2 || (format == 1 && channels == 2)) {
        // Stereo linear audio is stored with its tag 1 and two channels: the
        // one-channel header would play it at half speed.
        fmt(16, 1, 2, 32000, 4, 16);
    } else if (format == 1) {
        fmt(16, 1, 1, 16000, 2, 16);
    }
    return out;
}

}  // namespace

void file_fetch_request(const str& argument, const str& path, root_file_fetched callback) {
    file_fetch_for_tenant(recording_file_owner(path), argument, path, callback);
}

void file_fetch_for_tenant(int tenant, const str& argument, const str& path, root_file_fetched callback) {
    auto it = requests.find(path);
    if (it != requests.end()) {
        it->second.waiters.push_back({tenant, argument, callback});
        return;
    }
    file_fetch& fetch = requests[path];
    fetch.waiters.push_back({tenant, argument, callback});
    str database = root_file_database(tenant);
    request_database[path] = database;
    str find = bson_string(str("find"), str("files")) +
               bson_subdocument(str("filter"), bson_string(str("filename"), root_file_name(tenant, path)), false);
    if (!root_cursor_find(database, bson_document(find), on_first, path))
        file_fetch_on_reply(path, str("firstBatch"), str());
}

void file_fetch_on_reply(const str& path, const str& array_name, const str& document) {
    auto it = requests.find(path);
    if (it == requests.end()) return;
    file_fetch& fetch = it->second;
    std::vector<bson_map> batch;
    int64_t cursor = root_cursor_batch(document, array_name, batch);
    for (const bson_map& d : batch) {
        auto time = d.find(str("time"));
        int64_t t = time != d.end() && time->second.type == 18 ? bson_member_int64(d, str("time")) : 0;
        fetch.type = bson_member_string(d, str("type"));
        auto content = d.find(str("content"));
        if (content == d.end() || content->second.type != 5) continue;
        str binary = bson_member_binary(d, str("content"));
        if (binary.empty() || binary.at(0) != 0) continue;
        fetch.chunks[t] = binary.substr(1);
    }
    if (cursor != 0 && !batch.empty() &&
        root_cursor_more(request_database[path], cursor, str("files"), on_next, path))
        return;
    int64_t first = fetch.chunks.empty() ? 0 : fetch.chunks.begin()->first;
    str content = file_fetch_content(fetch);
    std::vector<file_fetch_waiter> waiters = std::move(fetch.waiters);
    requests.erase(it);
    request_database.erase(path);
    for (const file_fetch_waiter& w : waiters) w.callback(w.tenant, w.argument, path, content, first);
}

str file_fetch_content(const file_fetch& fetch) {
    if (fetch.chunks.empty()) return str();
    int64_t data = 0;
    for (const auto& [t, bytes] : fetch.chunks) data += bytes.length();
    str out;
    bool header = false, pad = false;
    if (fetch.type.starts_with("wav/")) {
        std::vector<str> parts = str_split(fetch.type, '/', -1);
        if (parts.size() > 2) {
            header = true;
            str format = format_part(parts[1].to_int(), parts[2].to_int());
            int64_t riff = format.length() + data + 12;
            if (riff & 1) {
                riff++;
                pad = true;
            }
            out += str("RIFF");
            put_le32(out, uint32_t(riff));
            out += str("WAVE");
            out += format;
            out += str("data");
            put_le32(out, uint32_t(data));
        }
    }
    for (const auto& [t, bytes] : fetch.chunks) out += bytes;
    if (header && pad) out.append_char(char(0));
    return out;
}

void file_fetch_register() { file_fetch_start.provide(file_fetch_request); }

void file_fetch_clear() {
    requests.clear();
    request_database.clear();
}
