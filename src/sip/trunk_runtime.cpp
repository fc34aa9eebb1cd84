#include "sip/trunk_runtime.h"
#include "core/format.h"
#include "core/log.h"

void trunk::add_discovered_address(const str& key, const str& text) {
    if (trunk* t = find(key)) t->discovering.insert(text);
}

// The tag (priority, target, port of the SRV record) prepares registration
// bindings once trunk registration exists.
void trunk::add_discovered_target(const str& key, sip_transport transport, const ip_port& address, const str&) {
    if (trunk* t = find(key)) t->discovering.insert(ip_port::to_text_with_transport(int(transport), address));
}

void trunk::finish_discovery(const str& key) {
    trunk* t = find(key);
    if (!t) return;
    t->addresses = std::move(t->discovering);
    t->discovering.clear();
    if (!log_enabled(log_trunk, 8)) return;
    str list;
    for (const str& a : t->addresses) {
        if (!list.empty()) list += ' ';
        list += a;
    }
    log_message(log_trunk, 8, t->tenant,
                format_text("Trunk %s (%s) is associated with the following addresses: %s",
                            {format_arg_str(t->name), format_arg_str(key), format_arg_str(list)}));
}

void trunk::set_binding_state(const str& key, int index, int state) {
    trunk* t = find(key);
    if (t && index >= 0 && index < int(t->bindings.size())) t->bindings[size_t(index)].state = state;
}

void trunk_registration_response(trunk&, const sip_message&, int) {}

trunk_lookup line_lookup, call_id_lookup;

namespace {

bool is_integer_text(const str& text) { return !text.empty() && text.is_integer(); }

str cell(const std::map<str, str>& row, const char* column) {
    auto it = row.find(str(column));
    return it == row.end() ? str() : it->second;
}

bool is_true(const std::map<str, str>& row, const char* column) { return cell(row, column) == "true"; }

trunk* counted_trunk(const str& key) { return key == "lo" ? nullptr : trunk::find(key); }

}  // namespace

trunk& trunk_load_row(const str& key, const std::map<str, str>& row) {
    trunk& t = trunk_map()[key];
    t.key = key;
    t.name = cell(row, "name");
    t.type = cell(row, "type");
    t.reg_display = cell(row, "reg_display");
    t.reg_account = (t.type == "register" || t.type == "options") ? cell(row, "reg_account") : str();
    t.registrar = cell(row, "reg_registrar");
    t.user = cell(row, "reg_user");
    if (t.user.empty()) t.user = t.reg_account;
    t.password = cell(row, "reg_pass");
    t.expires = cell(row, "expires");
    t.fraction = cell(row, "fraction");
    t.minimum = cell(row, "minimum");
    t.aadr = cell(row, "aadr");
    t.dir = cell(row, "dir");
    t.require = cell(row, "require");
    t.other_headers = cell(row, "other_headers");
    t.outbound_proxy = cell(row, "outbound_proxy");
    t.uuid = cell(row, "uuid");
    t.rfcrtp = is_true(row, "rfcrtp");
    t.rtcpxr = is_true(row, "rtcpxr");
    t.rtp_begin = cell(row, "rtp_begin").to_int();
    t.rtp_end = cell(row, "rtp_end").to_int();
    t.analog = is_true(row, "analog");
    t.allow_ssrc_change = cell(row, "allow_ssrc_change") != "false";
    t.prack = cell(row, "prack") != "false";
    t.reinvite = cell(row, "reinvite");
    t.ice = cell(row, "ice");
    t.behind_nat = is_true(row, "behind_nat");
    t.dtmf = is_true(row, "dtmf");
    str timeout = cell(row, "request_timeout");
    t.request_timeout = is_integer_text(timeout) ? timeout.to_int() : 0;
    // The column switches the instance parameter off: "false" keeps it on.
    str use_uuid = cell(row, "use_uuid");
    if (!use_uuid.empty()) t.send_instance = use_uuid == "false";
    t.reregister_dns = is_true(row, "reregister_dns");
    str history = cell(row, "use_history");
    t.use_history = history == "true" ? 0 : is_integer_text(history) ? history.to_int() : 1000;
    t.ignore_18x_sdp = cell(row, "ignore_18x_sdp") == "early";
    t.sip_port = cell(row, "sip_port").to_int();
    t.tenant = cell(row, "domain").to_int();
    t.disabled = is_true(row, "dis");
    t.cid_update = cell(row, "cid_update");
    t.contact_hdr = cell(row, "contact_hdr");
    str keep = cell(row, "reg_keep");
    if (is_integer_text(keep)) t.keepalive_kind = 0;
    t.reg_keep = is_integer_text(keep) ? keep.to_int() : 0;
    t.concurrent_registration = is_true(row, "concurrent_registration");
    t.registration_mode = t.reg_account.empty() ? str() : t.type;
    return t;
}

void trunk_remove(const str& key) {
    trunk* t = trunk::find(key);
    if (!t) return;
    for (const trunk_registration& b : t->bindings) {
        if (!b.line.empty()) line_lookup.erase(b.line);
        if (!b.call_id.empty()) call_id_lookup.erase(b.call_id);
    }
    str text = format_text("Removing trunk %s", {format_arg_str(key)});
    if (log_enabled(log_trunk, 4)) log_message(log_trunk, 4, 0, text, empty_str);
    if (t->tenant > 0 && log_enabled_for_domain(log_trunk, 4, t->tenant))
        log_message_for_domain(log_trunk, 4, t->tenant, text, empty_str);
    trunk_map().erase(key);
}

str trunk_display_name(const str& key) {
    trunk* t = trunk::find(key);
    if (!t) return key;
    return format_text("%s (%s)", {format_arg_str(t->name), format_arg_str(key)});
}

void trunk_lookup_insert(const trunk& t, trunk_lookup& map, const str& text, int index) {
    map[text] = std::make_pair(t.key.empty() ? t.name : t.key, index);
}

void trunk_lookup_erase(trunk_lookup& map, const str& text) { map.erase(text); }

trunk* trunk_lookup_find(const trunk_lookup& map, const str& text, int& index) {
    index = -1;
    auto it = map.find(text);
    if (it == map.end()) return nullptr;
    trunk* t = trunk::find(it->second.first);
    if (!t || it->second.second < 0 || it->second.second >= int(t->bindings.size())) return nullptr;
    index = it->second.second;
    return t;
}

bool is_stream_transport(sip_transport transport) {
    return transport == sip_transport_tcp || transport == sip_transport_tls;
}

int trunk::unanswered_attempts(const str& key) {
    trunk* t = counted_trunk(key);
    return t ? t->unanswered_count : 0;
}

void trunk::count_unanswered_attempt(const str& key) {
    if (trunk* t = counted_trunk(key)) t->unanswered_count++;
}

void trunk::clear_unanswered_attempts(const str& key) {
    if (trunk* t = counted_trunk(key)) t->unanswered_count = 0;
}
