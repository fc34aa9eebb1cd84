#include "calls/cdr_records.h"
#include "config/call_objects.h"
#include "config/catalogue.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/call_ports.h"
#include "storage/disk_table.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/random.h"
#include "util/text.h"
#include "util/timezone.h"
#include <iterator>
#include <map>
#include <vector>

provider<void(int)> script_emit_cdr("script_emit_cdr", provider_need::optional);
provider<void(int, const str&, int)> script_analyze_call("script_analyze_call", provider_need::optional);

namespace {

const char* const snapshot_cells[] = {"cdrid", "id", "domain", "from", "to", "final_to", "cmc", "lang",
                                      "iu", "type", "t0", "dw", "dr", "dh", "ia", "missed"};

bool key_in_use(int call_object, const str& key) {
    if (cdr.find(str("i"), key) != 0) return true;
    for (int other : cobjs.find_all(str("id"), key))
        if (other != call_object) return true;
    return cobjs.find(str("cdrid"), key) != 0;
}

}  // namespace

str cobj_snapshot(int call_object) {
    // Every leg's hang-up takes one, so the names are made once and the text
    // is written into a buffer of its final size.
    constexpr int count = int(sizeof snapshot_cells / sizeof snapshot_cells[0]);
    static const std::vector<str> names(std::begin(snapshot_cells), std::end(snapshot_cells));
    str values[count];
    int need = 2;
    for (int i = 0; i < count; i++) {
        values[i] = json_escape_utf8(cobjs.get(call_object, names[size_t(i)]));
        need += names[size_t(i)].length() + values[i].length() + 6;
    }
    str out;
    out.reserve(need);
    out.append_char('{');
    for (int i = 0; i < count; i++) {
        if (i > 0) out.append_char(',');
        out.append_char('"');
        out.append(names[size_t(i)].data(), names[size_t(i)].length());
        out.append("\":\"", 3);
        out.append(values[i].data(), values[i].length());
        out.append_char('"');
    }
    out.append_char('}');
    return out;
}

namespace {

// The end and connect cells of leg records as last read or written, by the
// row and its call-ID. Every call end reads the extension's or agent's
// previous records, and a row outside the table's one cached row is read from
// its file: an open, a read and a close on the control thread for every call.
// The previous record is most often the one the last call end wrote, so the
// writer leaves its note. Both cells are written with the record, a row id is
// never given again in one directory and the indexed call-ID tells a table
// opened anew apart; a row without one (never written by a call) is read each
// time. A note is still read afresh after a minute, and the notes are few.
struct leg_record_note {
    str call_id;
    str end;
    str connected;
    usec_time read;
};
std::map<int, leg_record_note> leg_record_notes;
str leg_record_notes_directory;
constexpr uint64_t leg_record_note_lifetime = 60u * 1000000u;
constexpr size_t leg_record_notes_most = 256;

// Starts the notes afresh for another directory, or when they are many.
void leg_record_notes_bound() {
    if (leg_record_notes_directory != cdre.directory() || leg_record_notes.size() >= leg_record_notes_most) {
        leg_record_notes.clear();
        leg_record_notes_directory = cdre.directory();
    }
}

const leg_record_note& leg_record(int row, const str& call_id) {
    usec_time clock = usec_time::monotonic_now();
    leg_record_notes_bound();
    static leg_record_note unkept;
    auto it = leg_record_notes.find(row);
    if (!call_id.empty() && it != leg_record_notes.end() && it->second.call_id == call_id &&
        clock.v >= it->second.read.v && clock.v - it->second.read.v <= leg_record_note_lifetime)
        return it->second;
    leg_record_note& note = call_id.empty() ? unkept : leg_record_notes[row];
    note.call_id = call_id;
    note.end = cdre.get(row, str("e"));
    note.connected = cdre.get(row, str("c"));
    note.read = clock;
    return note;
}

// A call value: the leg's snapshot of its call object when it holds the name
// (the leg may have moved to another call since), else the call object's cell.
struct call_values {
    const json_value& snapshot;
    int call_object;
    // One search of the snapshot's members: a leg's records read some fifteen.
    str get(const char* name) const {
        str n(name);
        if (snapshot.type() == json_type_object) {
            const json_members& members = snapshot.object_members();
            auto member = members.find(n);
            if (member != members.end() && member->second.type() == json_type_string)
                return member->second.text_value();
        }
        return cobjs.get(call_object, n);
    }
};

// The legs of one call mostly end with the same snapshot of it: the text read
// last stays parsed, and a leg holding the same text is not parsed again.
const json_value& parsed_snapshot(const str& text) {
    static str last_text;
    static json_value last = json_value::from_text(str());
    if (!text.equals(last_text)) {
        last = json_value::from_text(text);
        last_text = text;
    }
    return last;
}

// Seconds from the text of the stores' times, whole seconds only.
int64_t whole_seconds(const str& time_text) { return int64_t(usec_time::from_seconds_text(time_text).seconds()); }

// Seconds between the end of the extension's last connected leg and this
// leg's connect, rounded half up; empty when there is none or it is not
// below the tenant's idle limit.
str extension_idle_text(int extension, int tenant, const str& connect) {
    if (connect.empty()) return str();
    int_set rows = cdre.find_all(str("u"), str(long(extension)));
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const leg_record_note& record = leg_record(*it, cdre.get(*it, str("cid")));
        if (record.connected.empty()) continue;
        int64_t micros = int64_t(usec_time::from_seconds_text(connect).v) -
                         int64_t(usec_time::from_seconds_text(record.end).v);
        int64_t idle = micros <= 0 ? 0 : (micros + 500000) / 1000000;
        int64_t limit = domains.get(tenant, str("max_idle")).to_int();
        if (limit == 0) limit = 43200;
        return idle < limit ? str(long(idle)) : str();
    }
    return str();
}

}  // namespace

void cdr_leg_times(int row, const str& call_id, str& end, str& connected) {
    const leg_record_note& record = leg_record(row, call_id);
    end = record.end;
    connected = record.connected;
}

void cdr_write_leg(int call_object, int leg) {
    call_values call{parsed_snapshot(legs.get(leg, str("cdrinfo"))), call_object};
    str key = call.get("cdrid");
    if (key.empty()) key = call.get("id");
    if (key.empty()) key = legs.get(leg, str("cid"));
    str trunk = legs.get(leg, str("trunk"));
    int extension = legs.get(leg, str("ext")).to_int();
    if (extension == 0 && trunk.empty()) return;
    int tenant = call.get("domain").to_int();
    bool inbound = legs.get(leg, str("inbound")) == "true";
    str direction(inbound ? "I" : "O");
    str connect = legs.get(leg, str("connect"));
    str start = legs.get(leg, str("start"));
    str end = usec_time::now().to_text();
    if (!trunk.empty()) {
        std::vector<disk_cell> cells;
        cells.reserve(22);
        auto put = [&](const char* column, const str& value) { cells.push_back({column, value}); };
        put("cid", key);
        put("id", legs.get(leg, str("cid")));
        put("f", call.get("from"));
        put("t", call.get("to"));
        put("final_t", call.get("final_to"));
        put("o", direction);
        put("r", legs.get(leg, str("cr")));
        put("l", legs.get(leg, str("cl")));
        put("i", trunk);
        put("u", legs.get(leg, str("cc")));
        put("d", str(long(tenant)));
        put("s", start);
        put("c", connect);
        put("e", end);
        put("k", legs.get(leg, str("code")));
        put("p", legs.get(leg, str("source")));
        put("dtmf", legs.get(leg, str("dtmfhist")));
        put("y", call.get("type"));
        put("x", call.get("ia"));
        put("tc", legs.get(leg, str("codec")));
        put("trace", legs.get(leg, str("sip")));
        put("vq", legs.get(leg, str("stat")));
        cdrt.add_row(cells.data(), int(cells.size()));
    }
    if (extension != 0) {
        str account = str(long(extension));
        // Who placed the call dialled it; of the others, those the call
        // reached without an answer missed it.
        str type = inbound ? str("d") : str_list_contains(call.get("missed"), account, ' ') ? str("m") : str("r");
        str idle = extension_idle_text(extension, tenant, connect);
        std::vector<disk_cell> cells;
        cells.reserve(21);
        auto put = [&](const char* column, const str& value) { cells.push_back({column, value}); };
        put("cid", key);
        put("i", legs.get(leg, str("cid")));
        put("f", call.get("from"));
        put("t", call.get("to"));
        put("o", direction);
        put("u", account);
        put("r", legs.get(leg, str("to")));
        put("d", str(long(tenant)));
        put("idle", idle);
        put("s", start);
        if (!start.empty()) put("sd", cdr_day_text(tenant, whole_seconds(start)));
        put("c", connect);
        put("e", end);
        put("p", legs.get(leg, str("source")));
        put("ct", type);
        put("dtmf", legs.get(leg, str("dtmfhist")));
        put("y", call.get("type"));
        put("xc", legs.get(leg, str("codec")));
        put("ua", legs.get(leg, str("ua")));
        put("trace", legs.get(leg, str("sip")));
        put("vq", legs.get(leg, str("stat")));
        int row = cdre.add_row(cells.data(), int(cells.size()));
        if (row > 0 && !key.empty()) {
            leg_record_notes_bound();
            leg_record_notes[row] = leg_record_note{key, end, connect, usec_time::monotonic_now()};
        }
    }
}

void cdr_set_category(int cdr_row, const str& category) { cdr.set(cdr_row, str("ca"), category, true); }

void cobj_claim_cdr_key(int call_object) {
    str key = cobjs.get(call_object, str("id"));
    if (key.empty() || !key_in_use(call_object, key)) return;
    str fresh;
    do {
        fresh = key;
        fresh += str(";q");
        for (int i = 0; i < 6; i++) {
            int digit = (random_int() & 0xffff) % 36;
            fresh += char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        }
    } while (key_in_use(call_object, fresh));
    int tenant = cobjs.get(call_object, str("domain")).to_int();
    cobj_log(call_object, log_general, 4, tenant,
             format_text("Call-ID %s already in use, CDR key %s", {format_arg_str(key), format_arg_str(fresh)}),
             empty_str);
    cobjs.set(call_object, str("id"), fresh);
}

str cdr_day_text(int tenant, int64_t seconds) {
    local_time_fields f = time_to_local_fields(seconds, timezone_of_domain(tenant));
    return format_text("%04d%02d%02d", {format_arg_int(f.year), format_arg_int(f.month), format_arg_int(f.day)});
}
