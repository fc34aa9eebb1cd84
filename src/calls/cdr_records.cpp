#include "calls/cdr_records.h"
#include "calls/billing.h"
#include "calls/cdr_leg_delivery.h"
#include "calls/chat_history.h"
#include "calls/last_call.h"
#include "calls/mos_histograms.h"
#include "calls/pms_charge.h"
#include "calls/pms_postings_hooks.h"
#include "calls/recording_list.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/columns/recs.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/event_log.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "media/packet_capture.h"
#include "sip/phone_number_forms.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/random.h"
#include "util/text.h"
#include "util/timezone.h"
#include "calls/call_records.h"
#include <iterator>
#include <map>
#include <vector>

provider<void(int)> script_emit_cdr("script_emit_cdr", provider_need::optional);
provider<void(int, const str&, int)> script_analyze_call("script_analyze_call", provider_need::optional);

namespace {

const char* const snapshot_cells[] = {"cdrid", "id", "domain", "from", "to", "final_to", "cmc", "lang",
                                      "iu", "type", "t0", "dw", "dr", "dh", "ia", "missed"};

bool key_in_use(int call_object, const str& key) {
    if (cdr::rows.find(cdr::i, key) != 0) return true;
    for (int other : cobjs.find_all(cobj_col::call_id, key))
        if (other != call_object) return true;
    return cobjs.find(cobj_col::merged_cdr_call_id, key) != 0;
}

}  // namespace

str cdr_call_snapshot(int call_object) {
    // Every leg's hang-up takes one, so the names are made once and the text
    // is written into a buffer of its final size.
    constexpr int count = int(sizeof snapshot_cells / sizeof snapshot_cells[0]);
    static const std::vector<str> names(std::begin(snapshot_cells), std::end(snapshot_cells));
    str values[count];
    int need = 2;
    for (int i = 0; i < count; i++) {
        values[i] = json_escape_utf8(cobjs.get_named(call_object, names[size_t(i)]));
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
    if (leg_record_notes_directory != cdre::rows.directory() || leg_record_notes.size() >= leg_record_notes_most) {
        leg_record_notes.clear();
        leg_record_notes_directory = cdre::rows.directory();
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
    note.end = cdre::rows.get(row, cdre::e);
    note.connected = cdre::rows.get(row, cdre::c);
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
        return cobjs.get_named(call_object, n);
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
    int_set rows = cdre::rows.find_all(cdre::u, str(long(extension)));
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const leg_record_note& record = leg_record(*it, cdre::rows.get(*it, cdre::cid));
        if (record.connected.empty()) continue;
        int64_t micros = int64_t(usec_time::from_seconds_text(connect).v) -
                         int64_t(usec_time::from_seconds_text(record.end).v);
        int64_t idle = micros <= 0 ? 0 : (micros + 500000) / 1000000;
        int64_t limit = domains::rows.get(tenant, domains::max_idle).to_int();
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

namespace {

void put_cells(std::vector<disk_cell>& cells, std::initializer_list<disk_cell> list) {
    for (const disk_cell& c : list) cells.push_back(c);
}

cdr_leg gather(int call_object, int leg) {
    cdr_leg v;
    call_values call{parsed_snapshot(legs.get(leg, leg_col::cdr_snapshot)), call_object};
    auto cell = [&](leg_field c) { return legs.get(leg, c); };
    // The row keeps the numbers and stamps as the leg wrote them.
    auto text = [&](auto c) { return legs.text(leg, c); };
    v.call_object = call_object;
    v.leg = leg;
    v.trunk = cell(leg_col::trunk);
    v.trunk_name = cdr_trunk_name(v.trunk);
    v.extension = legs.get(leg, leg_col::account);
    v.primary_call_id = call.get("cdrid");
    if (v.primary_call_id.empty()) v.primary_call_id = call.get("id");
    v.call_id = cell(leg_col::sip_call_id);
    if (v.primary_call_id.empty()) v.primary_call_id = v.call_id;
    v.domain = call.get("domain").to_int();
    bool inbound = cell(leg_col::inbound) == "true";
    v.direction = str(inbound ? "in" : "out");
    v.direction_letter = str(inbound ? "I" : "O");
    v.start = text(leg_col::start_time);
    v.connect = text(leg_col::connect_time);
    v.end = usec_time::now().to_text();
    v.code = text(leg_col::status_code);
    v.from = call.get("from");
    v.to = call.get("to");
    v.final_to = call.get("final_to");
    v.cmc = call.get("cmc");
    v.lang = call.get("lang");
    v.type = call.get("type");
    v.ivr_user = call.get("iu");
    v.ivr_ext = call.get("ia");
    v.missed = call.get("missed");
    str t0 = call.get("t0");
    v.start_time = t0.find('.') < 0 ? t0 : t0.left(t0.find('.'));
    v.wait = call.get("dw");
    v.ring = call.get("dr");
    v.hold = call.get("dh");
    v.dtmf = cell(leg_col::dtmf_history);
    v.leg_to = cell(leg_col::to);
    v.cu = text(leg_col::charged_account);
    v.cr = cell(leg_col::charged_remote);
    v.cl = cell(leg_col::charged_local);
    v.cc = cell(leg_col::cost);
    v.cp = cell(leg_col::rate_price);
    v.cd = text(leg_col::rate_period);
    v.cn = cell(leg_col::connect_charge);
    v.rate = cell(leg_col::rate_name);
    v.source = cell(leg_col::remote_address);
    v.recordings = cell(leg_col::recordings);
    v.quality = cell(leg_col::quality_report);
    v.mos = voice_quality_mos(v.quality);
    v.codec = cell(leg_col::codec);
    v.user_agent = cell(leg_col::user_agent);
    v.trace = sip_packet_log_of_leg(leg, cell(leg_col::port_key).to_int(), cell(leg_col::sip_trace));
    if (!v.connect.empty()) v.duration = int(whole_seconds(v.end) - whole_seconds(v.connect));
    return v;
}

int charging_units(const cdr_leg& v) {
    int interval = v.cd.to_int();
    if (interval < 1) interval = 60;
    return (v.duration + interval - 1) / interval;
}

str uri_user(const str& address) { return name_addr::from_text(address).uri.get_user(); }

// Of the rows of one call, extension and party pair the connected ones stay
// unmarked; without any, one missed row; without that, the first row.
void mark_duplicates(const cdr_leg& v, const str& account, int written) {
    int_set rows = cdre::rows.find_all(cdre::cid, v.primary_call_id, cdre::u, account);
    // The row just written alone stays unmarked, as it was written: its cells
    // need no reading back.
    if (rows.size() == 1 && *rows.begin() == written) return;
    std::vector<int> kept;
    for (int row : rows)
        if (cdre::rows.get(row, cdre::o) == v.direction_letter && cdre::rows.get(row, cdre::f) == v.from &&
            cdre::rows.get(row, cdre::t) == v.to)
            kept.push_back(row);
    int connected = 0, missed = 0;
    for (int row : kept) {
        if (!cdre::rows.get(row, cdre::c).empty()) connected++;
        if (cdre::rows.get(row, cdre::ct) == "m") missed++;
    }
    bool first_missed = true;
    for (size_t i = 0; i < kept.size(); i++) {
        int row = kept[i];
        bool keep;
        if (connected > 0) {
            keep = !cdre::rows.get(row, cdre::c).empty();
        } else if (missed > 0) {
            keep = cdre::rows.get(row, cdre::ct) == "m" && first_missed;
            if (keep) first_missed = false;
        } else {
            keep = i == 0;
        }
        str mark = keep ? str() : str("true");
        if (!(cdre::rows.get(row, cdre::dl) == mark)) cdre::rows.set(row, cdre::dl, mark, true);
    }
}

void enforce_limit(int extension, int tenant, const str& account) {
    str cell = users::rows.get(extension, users::max_cdrs);
    int limit = cell.empty() ? 1000 : cell.to_int();
    int count = cdre::rows.count(cdre::u, account);
    int deleted = 0;
    while (limit < count) {
        // Row ids only grow, so the account's first row in the index of its
        // column is its oldest: found there, not by collecting its rows.
        int row = cdre::rows.find(cdre::u, account);
        if (row <= 0) break;
        cdre::rows.delete_row(row);
        count--;
        deleted++;
    }
    if (deleted > 0)
        LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                           format_text("CDR: Deleted %d records for %s because of limit %d",
                                       {format_arg_int(deleted), format_arg_str(account_name(extension)),
                                        format_arg_int(limit)}));
}

}  // namespace

void cdr_write_leg(int call_object, int leg) {
    cdr_leg v = gather(call_object, leg);
    int units = charging_units(v);
    if (!v.trunk.empty() && !v.connect.empty())
        pms_charge_outbound_call(call_object, v.domain, v.type, v.cu, v.cr, v.from, v.to, v.start, v.duration, v.cc,
                                 v.cp, units, v.rate);
    if (!v.connect.empty() && v.extension != 0 && cobjs.get(call_object, cobj_col::app_phase) == "wakeup")
        pms_wakeup_result_post(v.domain, account_name(v.extension), str("OK"));
    if (!v.cc.empty())
        billing_record_add(v.domain, v.start, v.from, v.to, v.cc, v.cn.empty() || v.cn == "0" ? v.cp : str(),
                           v.rate, units);
    if (v.mos >= 1 && v.mos <= 50) {
        uint64_t s = whole_seconds(v.start), e = whole_seconds(v.end);
        if (v.trunk.to_int() != 0) mos_trunk_histograms()[v.trunk.to_int()].add_call(v.mos, s, e);
        if (v.extension != 0) mos_extension_histograms()[v.extension].add_call(v.mos, s, e);
        mos_system_histogram().add_call(v.mos, s, e);
        mos_domain_histograms()[v.domain].add_call(v.mos, s, e);
    }
    if (!v.recordings.empty()) {
        std::vector<recording_entry> list;
        recording_list_parse(v.recordings, list);
        str day = v.start.empty() ? str() : cdr_day_text(v.domain, whole_seconds(v.start));
        for (const recording_entry& r : list) {
            if (r.filename.starts_with("sip:") || r.filename.starts_with("sips:") || r.filename.starts_with("trunk:"))
                continue;
            disk_cell cells[] = {{"c", v.primary_call_id},
                                 {"t", v.start},
                                 {"r", day},
                                 {"f", r.filename},
                                 {"a", r.group == 0 ? str() : str(long(r.group))},
                                 {"e", r.extension == 0 ? str() : str(long(r.extension))},
                                 {"d", str(long(v.domain))},
                                 {"F", v.from},
                                 {"T", v.to},
                                 {"D", r.duration},
                                 {"C", r.codec}};
            int row = recs::rows.add_row(cells, int(sizeof cells / sizeof cells[0]));
            v.recording_ids.push_back(str(long(row)));
            v.recording_locations.push_back(r.filename);
            v.recording_groups.push_back(str(long(r.group)));
            v.recording_extensions.push_back(str(long(r.extension)));
        }
    }
    if (!v.trunk.empty()) {
        std::vector<disk_cell> cells;
        cells.reserve(23);
        put_cells(cells, {{"cid", v.primary_call_id}, {"id", v.call_id},      {"f", v.from},
                          {"t", v.to},                {"final_t", v.final_to}, {"o", v.direction_letter},
                          {"r", v.cr},                {"l", v.cl},            {"i", v.trunk},
                          {"u", v.cc},                {"d", str(long(v.domain))}, {"s", v.start},
                          {"c", v.connect},           {"e", v.end},           {"k", v.code},
                          {"p", v.source},            {"vq", v.quality},      {"dtmf", v.dtmf},
                          {"y", v.type},              {"x", v.ivr_ext},       {"tc", v.codec},
                          {"mos", v.mos >= 1 && v.mos <= 50 ? str(long(v.mos)) : str("NR")},
                          {"trace", v.trace}});
        cdrt::rows.add_row(cells.data(), int(cells.size()));
    }
    if (v.extension != 0) {
        str account = str(long(v.extension));
        v.idle = extension_idle_text(v.extension, v.domain, v.connect);
        // Who placed the call dialled it; of the others, those the call
        // reached without an answer missed it.
        str type = v.direction == "in" ? str("d") : str_list_contains(v.missed, account, ' ') ? str("m") : str("r");
        str party = uri_user(v.direction == "in" ? v.to : v.from);
        str key = chat_peer_key(v.domain, phone_number_forms::domain_global_number(v.domain, party));
        extension_touch_lastcall(v.extension);
        std::vector<disk_cell> cells;
        cells.reserve(23);
        put_cells(cells, {{"cid", v.primary_call_id}, {"i", v.call_id},     {"f", v.from},
                          {"t", v.to},                {"o", v.direction_letter}, {"u", account},
                          {"r", v.leg_to},            {"d", str(long(v.domain))}, {"idle", v.idle},
                          {"s", v.start},             {"sd", cdr_start_day(v.extension, v.start)},
                          {"c", v.connect},           {"e", v.end},         {"p", v.source},
                          {"vq", v.quality},          {"ct", type},         {"dtmf", v.dtmf},
                          {"y", v.type},              {"xc", v.codec},      {"dl", str()},
                          {"ua", v.user_agent},       {"rp", key},          {"trace", v.trace}});
        int row = cdre::rows.add_row(cells.data(), int(cells.size()));
        if (row > 0 && !v.primary_call_id.empty()) {
            leg_record_notes_bound();
            leg_record_notes[row] = leg_record_note{v.primary_call_id, v.end, v.connect, usec_time::monotonic_now()};
        }
        mark_duplicates(v, account, row);
        enforce_limit(v.extension, v.domain, account);
        chat_notified_set notified;
        if (cdre::rows.exists(row)) chat_history_add_call(row, notified, 0);
        if (!v.connect.empty()) {
            str party = uri_user(v.direction == "out" ? v.from : v.to);
            activity_feed_remove(v.domain, v.extension, str("missed-call"),
                                 phone_number_forms::domain_global_number(v.domain, party));
        }
    }
    cdr_deliver_leg(v);
}

void cdr_set_category(int cdr_row, const str& category) { cdr::rows.set(cdr_row, cdr::ca, category, true); }

void cobj_claim_cdr_key(int call_object) {
    str key = cobjs.get(call_object, cobj_col::call_id);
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
    int tenant = cobjs.get(call_object, cobj_col::domain);
    cobj_log(call_object, log_general, 4, tenant,
             format_text("Call-ID %s already in use, CDR key %s", {format_arg_str(key), format_arg_str(fresh)}),
             empty_str);
    cobjs.set(call_object, cobj_col::call_id, fresh);
}

str cdr_day_text(int tenant, int64_t seconds) {
    local_time_fields f = time_to_local_fields(seconds, timezone_of_domain(tenant));
    return format_text("%04d%02d%02d", {format_arg_int(f.year), format_arg_int(f.month), format_arg_int(f.day)});
}
