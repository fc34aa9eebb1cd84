#include "calls/cdr_document.h"
#include "clients/bson.h"
#include "clients/push_notifications.h"
#include "clients/recording_locations.h"
#include "config/accounts.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/recs.h"
#include "config/columns/trunks.h"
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
int_set rows_of(disk_table& t, column call_id_column, const str& call_id) {
    if (call_id.empty()) return int_set();
    return t.find_all(call_id_column, call_id);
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
    for (int id : rows_of(cdre::rows, cdre::cid, call_id)) {
        auto c = [&](column field) { return cdre::rows.get(id, field); };
        json_object o;
        o.text("callid", c(cdre::i));
        o.text("from", c(cdre::f));
        o.text("to", c(cdre::t));
        o.text("direction", c(cdre::o));
        account_json(o, "extension", "extension-name", c(cdre::u));
        o.text("redirect", c(cdre::r));
        o.text("idle", c(cdre::idle));
        o.text("start", c(cdre::s));
        o.text("connect", c(cdre::c));
        o.text("end", c(cdre::e));
        o.text("ipadr", c(cdre::p));
        o.text("quality", c(cdre::vq));
        o.text("type", c(cdre::ct));
        o.text("deleted", c(cdre::dl));
        o.text("ua", c(cdre::ua));
        o.raw("dtmf", str("[") + cdr_dtmf_json(c(cdre::dtmf)) + str("]"));
        o.text("codec", c(cdre::xc));
        o.text("packets", c(cdre::trace));
        extension_legs.push_back(o.done());
    }
    for (int id : rows_of(cdrt::rows, cdrt::cid, call_id)) {
        auto c = [&](column field) { return cdrt::rows.get(id, field); };
        json_object o;
        o.text("callid", c(cdrt::id));
        o.text("direction", c(cdrt::o));
        o.text("from", c(cdrt::f));
        o.text("to", c(cdrt::t));
        o.text("final_to_dialed", c(cdrt::final_t));
        o.text("remoteparty", c(cdrt::r));
        o.text("localparty", c(cdrt::l));
        o.text("trunk", c(cdrt::i));
        o.text("trunk-name", trunk_name(c(cdrt::i)));
        o.text("cost", c(cdrt::u));
        o.text("start", c(cdrt::s));
        o.text("connect", c(cdrt::c));
        o.text("end", c(cdrt::e));
        o.raw("code", str(c(cdrt::k).to_int()));
        o.text("ipadr", c(cdrt::p));
        o.text("quality", c(cdrt::vq));
        o.raw("dtmf", str("[") + cdr_dtmf_json(c(cdrt::dtmf)) + str("]"));
        account_json(o, "extension", "extension-name", c(cdrt::x));
        o.text("codec", c(cdrt::tc));
        o.text("mos", c(cdrt::mos));
        o.text("packets", c(cdrt::trace));
        trunk_legs.push_back(o.done());
    }
    for (int id : rows_of(cdri::rows, cdri::cid, call_id)) {
        auto c = [&](column field) { return cdri::rows.get(id, field); };
        json_object o;
        o.text("type", c(cdri::y));
        o.text("from", c(cdri::f));
        o.text("to", c(cdri::t));
        o.text("language", c(cdri::l));
        o.text("start", c(cdri::s));
        o.text("durationivr", c(cdri::di));
        o.text("durationring", c(cdri::dr));
        o.text("durationtalk", c(cdri::dt));
        o.text("durationhold", c(cdri::dh));
        o.text("durationidle", c(cdri::dl));
        o.text("reason", c(cdri::r));
        account_json(o, "account", "account-name", c(cdri::u));
        account_json(o, "extension", "extension-name", c(cdri::e));
        states.push_back(o.done());
    }
    for (int id : rows_of(recs::rows, recs::c, call_id)) {
        auto c = [&](column field) { return recs::rows.get(id, field); };
        json_object o;
        o.raw("id", str(id));
        o.text("time", c(recs::t));
        o.text("file", c(recs::f));
        str url = cloud_recording_url(domain, c(recs::f));
        if (!url.empty()) o.text("url", url);
        o.text("log", c(recs::l));
        account_json(o, "account", "account-name", c(recs::a));
        account_json(o, "extension", "extension-name", c(recs::e));
        recordings.push_back(o.done());
    }
    auto c = [&](column field) { return cdr::rows.get(cdr_id, field); };
    json_object o;
    o.text("version", version_string());
    o.text("system", cdr_system_id());
    o.text("domain", domain_name(domain));
    o.text("callid", call_id);
    o.text("from", c(cdr::f));
    o.text("to", c(cdr::t));
    o.text("cmc", c(cdr::cm));
    o.text("comment", c(cdr::co));
    o.text("category", c(cdr::ca));
    o.text("rating", c(cdr::r));
    o.text("abandoned", c(cdr::ab));
    o.text("available", c(cdr::av));
    o.text("start", c(cdr::t0));
    o.text("connect", c(cdr::t1));
    o.text("end", c(cdr::t2));
    // The cell holds the entries joined by commas: always an array, so that
    // any number of them gives valid JSON.
    str transcription = c(cdr::a);
    if (!transcription.empty()) o.raw("transcription", str("[") + transcription + str("]"));
    o.raw("recordings", json_array(recordings));
    o.raw("trunklegs", json_array(trunk_legs));
    o.raw("extensionlegs", json_array(extension_legs));
    o.raw("states", json_array(states));
    o.raw("logs", str("[") + c(cdr::l) + str("]"));
    return o.done();
}

str cdr_bson_document(int domain, int cdr_id, const str& ip) {
    str call_id = cdr::rows.get(cdr_id, cdr::i);
    bson_time_list extension_legs, trunk_legs, states, recordings;
    for (int id : rows_of(cdre::rows, cdre::cid, call_id)) {
        auto c = [&](column field) { return cdre::rows.get(id, field); };
        str e;
        e += bson_string(str("callid"), c(cdre::i));
        e += bson_string(str("from"), c(cdre::f));
        e += bson_string(str("to"), c(cdre::t));
        e += bson_string(str("direction"), c(cdre::o));
        account_bson(e, "extension", "extension-name", c(cdre::u));
        e += bson_string(str("redirect"), c(cdre::r));
        e += bson_int32(str("idle"), c(cdre::idle).to_int());
        e += bson_datetime(str("start"), time_of(c(cdre::s)));
        e += bson_datetime(str("connect"), time_of(c(cdre::c)));
        e += bson_datetime(str("end"), time_of(c(cdre::e)));
        e += bson_string(str("ipadr"), c(cdre::p));
        e += bson_string(str("quality"), c(cdre::vq));
        e += bson_string(str("type"), c(cdre::ct));
        e += bson_string(str("deleted"), c(cdre::dl));
        e += bson_string(str("ua"), c(cdre::ua));
        e += bson_subdocument(str("dtmf"), cdr_dtmf_bson(c(cdre::dtmf)), true);
        e += bson_string(str("codec"), c(cdre::xc));
        extension_legs.emplace(ms_of(c(cdre::s)), e);
    }
    for (int id : rows_of(cdrt::rows, cdrt::cid, call_id)) {
        auto c = [&](column field) { return cdrt::rows.get(id, field); };
        str e;
        e += bson_string(str("callid"), c(cdrt::id));
        e += bson_string(str("direction"), c(cdrt::o));
        e += bson_string(str("from"), c(cdrt::f));
        e += bson_string(str("to"), c(cdrt::t));
        e += bson_string(str("remoteparty"), c(cdrt::r));
        e += bson_string(str("localparty"), c(cdrt::l));
        e += bson_string(str("trunk"), c(cdrt::i));
        e += bson_string(str("trunk-name"), trunk_name(c(cdrt::i)));
        e += bson_string(str("cost"), c(cdrt::u));
        e += bson_datetime(str("start"), time_of(c(cdrt::s)));
        e += bson_datetime(str("connect"), time_of(c(cdrt::c)));
        e += bson_datetime(str("end"), time_of(c(cdrt::e)));
        e += bson_int32(str("code"), c(cdrt::k).to_int());
        e += bson_string(str("ipadr"), c(cdrt::p));
        e += bson_string(str("quality"), c(cdrt::vq));
        e += bson_subdocument(str("dtmf"), cdr_dtmf_bson(c(cdrt::dtmf)), true);
        account_bson(e, "extension", "extension-name", c(cdrt::x));
        e += bson_string(str("codec"), c(cdrt::tc));
        e += bson_string(str("mos"), c(cdrt::mos));
        trunk_legs.emplace(ms_of(c(cdrt::s)), e);
    }
    for (int id : rows_of(cdri::rows, cdri::cid, call_id)) {
        auto c = [&](column field) { return cdri::rows.get(id, field); };
        str e;
        e += bson_string(str("type"), c(cdri::y));
        e += bson_string(str("from"), c(cdri::f));
        e += bson_string(str("to"), c(cdri::t));
        e += bson_string(str("language"), c(cdri::l));
        e += bson_datetime(str("start"), time_of(c(cdri::s)));
        e += bson_int32(str("durationivr"), c(cdri::di).to_int());
        e += bson_int32(str("durationring"), c(cdri::dr).to_int());
        e += bson_int32(str("durationtalk"), c(cdri::dt).to_int());
        e += bson_int32(str("durationhold"), c(cdri::dh).to_int());
        e += bson_int32(str("durationidle"), c(cdri::dl).to_int());
        e += bson_string(str("reason"), c(cdri::r));
        account_bson(e, "account", "account-name", c(cdri::u));
        account_bson(e, "extension", "extension-name", c(cdri::e));
        states.emplace(ms_of(c(cdri::s)), e);
    }
    for (int id : rows_of(recs::rows, recs::c, call_id)) {
        auto c = [&](column field) { return recs::rows.get(id, field); };
        str e;
        e += bson_int32(str("id"), id);
        e += bson_datetime(str("time"), time_of(c(recs::t)));
        e += bson_string(str("file"), c(recs::f));
        e += bson_string(str("log"), c(recs::l));
        account_bson(e, "account", "account-name", c(recs::a));
        account_bson(e, "extension", "extension-name", c(recs::e));
        recordings.emplace(ms_of(c(recs::t)), e);
    }
    auto c = [&](column field) { return cdr::rows.get(cdr_id, field); };
    str e;
    e += bson_string(str("version"), version_string());
    e += bson_string(str("system"), cdr_system_id());
    e += bson_string(str("domain"), domain_name(domain));
    e += bson_string(str("callid"), call_id);
    e += bson_string(str("from"), c(cdr::f));
    e += bson_string(str("to"), c(cdr::t));
    e += bson_string(str("cmc"), c(cdr::cm));
    e += bson_string(str("comment"), c(cdr::co));
    e += bson_string(str("category"), c(cdr::ca));
    e += bson_string(str("rating"), c(cdr::r));
    e += bson_string(str("abandoned"), c(cdr::ab));
    e += bson_string(str("available"), c(cdr::av));
    e += bson_datetime(str("start"), time_of(c(cdr::t0)));
    e += bson_datetime(str("connect"), time_of(c(cdr::t1)));
    e += bson_datetime(str("end"), time_of(c(cdr::t2)));
    e += bson_string(str("ip"), ip);
    e += bson_subdocument(str("recordings"), bson_join_values(recordings), true);
    e += bson_subdocument(str("trunklegs"), bson_join_values(trunk_legs), true);
    e += bson_subdocument(str("extensionlegs"), bson_join_values(extension_legs), true);
    e += bson_subdocument(str("states"), bson_join_values(states), true);
    return bson_document(e);
}
