#include "calls/cdr_document.h"
#include "clients/bson.h"
#include "clients/push_notifications.h"
#include "clients/recording_locations.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/file.h"
#include "core/format.h"
#include "core/int_set.h"
#include <vector>
#include "core/log.h"
#include "core/version.h"
#include "crypto/hash.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/random.h"

namespace {

// Builds a JSON object or the elements of a BSON document key by key.
struct json_object {
    str out;
    void key(const char* name) {
        out += out.empty() ? str("{\"") : str(",\"");
        out += name;
        out += "\":";
    }
    void text(const char* name, const str& value) {
        key(name);
        out += '"';
        out += json_escape_utf8(value);
        out += '"';
    }
    void raw(const char* name, const str& value) {
        key(name);
        out += value;
    }
    str done() const { return out.empty() ? str("{}") : out + str("}"); }
};

str json_array(const std::vector<str>& items) {
    str out("[");
    for (size_t i = 0; i < items.size(); i++) {
        if (i) out += ',';
        out += items[i];
    }
    out += ']';
    return out;
}

usec_time time_of(const str& text) { return usec_time::from_seconds_text(text); }
uint64_t ms_of(const str& text) { return (time_of(text).value() + 500) / 1000; }

void account_json(json_object& o, const char* key, const char* name_key, const str& id) {
    int account = id.to_int();
    o.text(key, account > 0 ? account_name(account) : str());
    o.text(name_key, account > 0 ? account_display_name(account) : str());
}

void account_bson(str& e, const char* key, const char* name_key, const str& id) {
    int account = id.to_int();
    e += bson_string(str(key), account > 0 ? account_name(account) : str());
    e += bson_string(str(name_key), account > 0 ? account_display_name(account) : str());
}

// The rows of a table whose indexed column holds the call-ID, by row id. An
// empty call-ID (agent login records) selects nothing.
int_set rows_of(disk_table& t, const char* column, const str& call_id) {
    if (call_id.empty()) return int_set();
    return t.find_all(column_named(t, str(column)), call_id);
}

str trunk_name(const str& id) {
    int trunk = id.to_int();
    return trunk > 0 && trunks::rows.exists(trunk) ? trunks::rows.get(trunk, trunks::name) : str();
}

}  // namespace

str cdr_system_id() {
    static str cached;
    if (cached.empty()) cached = md5_hex(installation_code());
    return cached;
}

namespace {

// The entries of a DTMF history, "digits:time" separated by blanks.
struct dtmf_entry {
    str digits, when;
};
std::vector<dtmf_entry> dtmf_entries(const str& history) {
    std::vector<dtmf_entry> out;
    for (int w = 0;; w++) {
        str entry = history.word(w, str(" "));
        if (entry.empty()) break;
        int colon = entry.find(':');
        out.push_back({colon < 0 ? entry : entry.left(colon), colon < 0 ? str() : entry.substr(colon + 1)});
    }
    return out;
}

}  // namespace

str cdr_dtmf_json(const str& history) {
    str out;
    int n = 0;
    for (const dtmf_entry& e : dtmf_entries(history)) {
        if (n++) out += ',';
        out += str("{\"date\":\"") + json_escape_utf8(e.when) + str("\",\"dtmf\":\"") + json_escape_utf8(e.digits) +
               str("\"}");
    }
    return out;
}

str cdr_dtmf_bson(const str& history) {
    str out;
    int n = 0;
    for (const dtmf_entry& e : dtmf_entries(history)) {
        str fields = bson_datetime(str("date"), time_of(e.when)) + bson_string(str("dtmf"), e.digits);
        out += bson_subdocument(str(n++), fields, false);
    }
    return out;
}

str bson_join_values(const bson_time_list& values) {
    str out;
    int n = 0;
    for (const auto& [when, document] : values) {
        (void)when;
        out += bson_subdocument(str(n++), document, false);
    }
    return out;
}

str cdr_document(int domain, int cdr_id) {
    str call_id = cdr::rows.get(cdr_id, cdr::i);
    std::vector<str> extension_legs, trunk_legs, states, recordings;
    for (int id : rows_of(cdre::rows, "cid", call_id)) {
        auto c = [&](const char* column) { return cdre::rows.get(id, column_named(cdre::rows, str(column))); };
        json_object o;
        o.text("callid", c("i"));
        o.text("from", c("f"));
        o.text("to", c("t"));
        o.text("direction", c("o"));
        account_json(o, "extension", "extension-name", c("u"));
        o.text("redirect", c("r"));
        o.text("idle", c("idle"));
        o.text("start", c("s"));
        o.text("connect", c("c"));
        o.text("end", c("e"));
        o.text("ipadr", c("p"));
        o.text("quality", c("vq"));
        o.text("type", c("ct"));
        o.text("deleted", c("dl"));
        o.text("ua", c("ua"));
        o.raw("dtmf", str("[") + cdr_dtmf_json(c("dtmf")) + str("]"));
        o.text("codec", c("xc"));
        o.text("packets", c("trace"));
        extension_legs.push_back(o.done());
    }
    for (int id : rows_of(cdrt::rows, "cid", call_id)) {
        auto c = [&](const char* column) { return cdrt::rows.get(id, column_named(cdrt::rows, str(column))); };
        json_object o;
        o.text("callid", c("id"));
        o.text("direction", c("o"));
        o.text("from", c("f"));
        o.text("to", c("t"));
        o.text("final_to_dialed", c("final_t"));
        o.text("remoteparty", c("r"));
        o.text("localparty", c("l"));
        o.text("trunk", c("i"));
        o.text("trunk-name", trunk_name(c("i")));
        o.text("cost", c("u"));
        o.text("start", c("s"));
        o.text("connect", c("c"));
        o.text("end", c("e"));
        o.raw("code", str(c("k").to_int()));
        o.text("ipadr", c("p"));
        o.text("quality", c("vq"));
        o.raw("dtmf", str("[") + cdr_dtmf_json(c("dtmf")) + str("]"));
        account_json(o, "extension", "extension-name", c("x"));
        o.text("codec", c("tc"));
        o.text("mos", c("mos"));
        o.text("packets", c("trace"));
        trunk_legs.push_back(o.done());
    }
    for (int id : rows_of(cdri::rows, "cid", call_id)) {
        auto c = [&](const char* column) { return cdri::rows.get(id, column_named(cdri::rows, str(column))); };
        json_object o;
        o.text("type", c("y"));
        o.text("from", c("f"));
        o.text("to", c("t"));
        o.text("language", c("l"));
        o.text("start", c("s"));
        o.text("durationivr", c("di"));
        o.text("durationring", c("dr"));
        o.text("durationtalk", c("dt"));
        o.text("durationhold", c("dh"));
        o.text("durationidle", c("dl"));
        o.text("reason", c("r"));
        account_json(o, "account", "account-name", c("u"));
        account_json(o, "extension", "extension-name", c("e"));
        states.push_back(o.done());
    }
    for (int id : rows_of(recs::rows, "c", call_id)) {
        auto c = [&](const char* column) { return recs::rows.get(id, column_named(recs::rows, str(column))); };
        json_object o;
        o.raw("id", str(id));
        o.text("time", c("t"));
        o.text("file", c("f"));
        str url = cloud_recording_url(domain, c("f"));
        if (!url.empty()) o.text("url", url);
        o.text("log", c("l"));
        account_json(o, "account", "account-name", c("a"));
        account_json(o, "extension", "extension-name", c("e"));
        recordings.push_back(o.done());
    }
    auto c = [&](const char* column) { return cdr::rows.get(cdr_id, column_named(cdr::rows, str(column))); };
    json_object o;
    o.text("version", version_string());
    o.text("system", cdr_system_id());
    o.text("domain", domain_name(domain));
    o.text("callid", call_id);
    o.text("from", c("f"));
    o.text("to", c("t"));
    o.text("cmc", c("cm"));
    o.text("comment", c("co"));
    o.text("category", c("ca"));
    o.text("rating", c("r"));
    o.text("abandoned", c("ab"));
    o.text("available", c("av"));
    o.text("start", c("t0"));
    o.text("connect", c("t1"));
    o.text("end", c("t2"));
    // The cell holds the entries joined by commas: always an array, so that
    // any number of them gives valid JSON.
    str transcription = c("a");
    if (!transcription.empty()) o.raw("transcription", str("[") + transcription + str("]"));
    o.raw("recordings", json_array(recordings));
    o.raw("trunklegs", json_array(trunk_legs));
    o.raw("extensionlegs", json_array(extension_legs));
    o.raw("states", json_array(states));
    o.raw("logs", str("[") + c("l") + str("]"));
    return o.done();
}

str cdr_bson_document(int domain, int cdr_id, const str& ip) {
    str call_id = cdr::rows.get(cdr_id, cdr::i);
    bson_time_list extension_legs, trunk_legs, states, recordings;
    for (int id : rows_of(cdre::rows, "cid", call_id)) {
        auto c = [&](const char* column) { return cdre::rows.get(id, column_named(cdre::rows, str(column))); };
        str e;
        e += bson_string(str("callid"), c("i"));
        e += bson_string(str("from"), c("f"));
        e += bson_string(str("to"), c("t"));
        e += bson_string(str("direction"), c("o"));
        account_bson(e, "extension", "extension-name", c("u"));
        e += bson_string(str("redirect"), c("r"));
        e += bson_int32(str("idle"), c("idle").to_int());
        e += bson_datetime(str("start"), time_of(c("s")));
        e += bson_datetime(str("connect"), time_of(c("c")));
        e += bson_datetime(str("end"), time_of(c("e")));
        e += bson_string(str("ipadr"), c("p"));
        e += bson_string(str("quality"), c("vq"));
        e += bson_string(str("type"), c("ct"));
        e += bson_string(str("deleted"), c("dl"));
        e += bson_string(str("ua"), c("ua"));
        e += bson_subdocument(str("dtmf"), cdr_dtmf_bson(c("dtmf")), true);
        e += bson_string(str("codec"), c("xc"));
        extension_legs.emplace(ms_of(c("s")), e);
    }
    for (int id : rows_of(cdrt::rows, "cid", call_id)) {
        auto c = [&](const char* column) { return cdrt::rows.get(id, column_named(cdrt::rows, str(column))); };
        str e;
        e += bson_string(str("callid"), c("id"));
        e += bson_string(str("direction"), c("o"));
        e += bson_string(str("from"), c("f"));
        e += bson_string(str("to"), c("t"));
        e += bson_string(str("remoteparty"), c("r"));
        e += bson_string(str("localparty"), c("l"));
        e += bson_string(str("trunk"), c("i"));
        e += bson_string(str("trunk-name"), trunk_name(c("i")));
        e += bson_string(str("cost"), c("u"));
        e += bson_datetime(str("start"), time_of(c("s")));
        e += bson_datetime(str("connect"), time_of(c("c")));
        e += bson_datetime(str("end"), time_of(c("e")));
        e += bson_int32(str("code"), c("k").to_int());
        e += bson_string(str("ipadr"), c("p"));
        e += bson_string(str("quality"), c("vq"));
        e += bson_subdocument(str("dtmf"), cdr_dtmf_bson(c("dtmf")), true);
        account_bson(e, "extension", "extension-name", c("x"));
        e += bson_string(str("codec"), c("tc"));
        e += bson_string(str("mos"), c("mos"));
        trunk_legs.emplace(ms_of(c("s")), e);
    }
    for (int id : rows_of(cdri::rows, "cid", call_id)) {
        auto c = [&](const char* column) { return cdri::rows.get(id, column_named(cdri::rows, str(column))); };
        str e;
        e += bson_string(str("type"), c("y"));
        e += bson_string(str("from"), c("f"));
        e += bson_string(str("to"), c("t"));
        e += bson_string(str("language"), c("l"));
        e += bson_datetime(str("start"), time_of(c("s")));
        e += bson_int32(str("durationivr"), c("di").to_int());
        e += bson_int32(str("durationring"), c("dr").to_int());
        e += bson_int32(str("durationtalk"), c("dt").to_int());
        e += bson_int32(str("durationhold"), c("dh").to_int());
        e += bson_int32(str("durationidle"), c("dl").to_int());
        e += bson_string(str("reason"), c("r"));
        account_bson(e, "account", "account-name", c("u"));
        account_bson(e, "extension", "extension-name", c("e"));
        states.emplace(ms_of(c("s")), e);
    }
    for (int id : rows_of(recs::rows, "c", call_id)) {
        auto c = [&](const char* column) { return recs::rows.get(id, column_named(recs::rows, str(column))); };
        str e;
        e += bson_int32(str("id"), id);
        e += bson_datetime(str("time"), time_of(c("t")));
        e += bson_string(str("file"), c("f"));
        e += bson_string(str("log"), c("l"));
        account_bson(e, "account", "account-name", c("a"));
        account_bson(e, "extension", "extension-name", c("e"));
        recordings.emplace(ms_of(c("t")), e);
    }
    auto c = [&](const char* column) { return cdr::rows.get(cdr_id, column_named(cdr::rows, str(column))); };
    str e;
    e += bson_string(str("version"), version_string());
    e += bson_string(str("system"), cdr_system_id());
    e += bson_string(str("domain"), domain_name(domain));
    e += bson_string(str("callid"), call_id);
    e += bson_string(str("from"), c("f"));
    e += bson_string(str("to"), c("t"));
    e += bson_string(str("cmc"), c("cm"));
    e += bson_string(str("comment"), c("co"));
    e += bson_string(str("category"), c("ca"));
    e += bson_string(str("rating"), c("r"));
    e += bson_string(str("abandoned"), c("ab"));
    e += bson_string(str("available"), c("av"));
    e += bson_datetime(str("start"), time_of(c("t0")));
    e += bson_datetime(str("connect"), time_of(c("t1")));
    e += bson_datetime(str("end"), time_of(c("t2")));
    e += bson_string(str("ip"), ip);
    e += bson_subdocument(str("recordings"), bson_join_values(recordings), true);
    e += bson_subdocument(str("trunklegs"), bson_join_values(trunk_legs), true);
    e += bson_subdocument(str("extensionlegs"), bson_join_values(extension_legs), true);
    e += bson_subdocument(str("states"), bson_join_values(states), true);
    return bson_document(e);
}
