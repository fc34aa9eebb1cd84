/*
 * Keeps the in-memory trunk records in step with their configuration rows and finds them again by
 * key, line or Call-ID. A load fills the record in trunk_states() and then starts registration or
 * discovery through a zero-delay timer; a trunk of type wrtc just gets its line. Lookup maps and
 * callbacks hold the trunk's key and a binding index instead of pointers, so a removed trunk shows
 * up as a failed find. Removal clears the lookup entries before the record that names them.
 * Between trunk_reload_begin and trunk_reload_end removals are noted, so that a trunk that comes
 * back is not announced as gone.
 */
#include "sip/trunk_runtime.h"
#include "config/columns/trunks.h"
#include "config/trunk_activation.h"
#include "crypto/hash.h"
#include "sip/sip_clients.h"
#include "sip/sip_services.h"
#include "core/format.h"
#include "core/log.h"

void trunk::add_discovered_address(const str& key, const str& text) { trunk_add_aadr_address(key, text); }

void trunk::add_discovered_target(const str& key, sip_transport transport, const ip_port& address, const str& tag) {
    trunk_add_flow_address(key, transport, address, tag);
}

void trunk::finish_discovery(const str& key) { trunk_apply_discovery(key); }

void trunk::set_binding_state(const str& key, int index, int state) { set_registration_state(key, index, state); }

// Both map a text to a trunk key and a binding index; trunk_lookup_find turns the pair back into a
// record and checks it.
trunk_lookup line_lookup, call_id_lookup;

namespace {

bool is_integer_text(const str& text) { return !text.empty() && text.is_integer(); }

// The row arrives as text, keyed by the trunks columns' names.
str cell(const std::map<str, str>& row, column field) {
    auto it = row.find(str(field.text, field.length));
    return it == row.end() ? str() : it->second;
}

bool is_true(const std::map<str, str>& row, column field) { return cell(row, field) == "true"; }

// The key "lo" is exempt from counting: its attempts read as 0, and counting or clearing them does
// nothing.
trunk* counted_trunk(const str& key) { return key == "lo" ? nullptr : trunk::find(key); }

}  // namespace

// Creates the record or updates the one already under this key. Bindings and other running state
// are not touched, so a changed row can be loaded over a live trunk. A column missing from the map
// reads as empty.
trunk& trunk_load_row(const str& key, const std::map<str, str>& row) {
    trunk_addresses_changed();
    trunk& t = trunk_states()[key];
    t.key = key;
    t.name = cell(row, trunks::name);
    t.type = cell(row, trunks::type);
    t.reg_display = cell(row, trunks::reg_display);
    // An account is kept for the two types that send requests of their own. Its being empty later
    // selects discovery instead of registration.
    t.reg_account = (t.type == "register" || t.type == "options") ? cell(row, trunks::reg_account) : str();
    t.registrar = cell(row, trunks::reg_registrar);
    t.user = cell(row, trunks::reg_user);
    // This relies on reg_account being set above, so the order of the two matters.
    if (t.user.empty()) t.user = t.reg_account;
    t.password = cell(row, trunks::reg_pass);
    t.expires = cell(row, trunks::expires);
    t.fraction = cell(row, trunks::fraction);
    t.minimum = cell(row, trunks::minimum);
    t.aadr = cell(row, trunks::aadr);
    t.dir = cell(row, trunks::dir);
    t.require = cell(row, trunks::require);
    t.other_headers = cell(row, trunks::other_headers);
    t.outbound_proxy = cell(row, trunks::outbound_proxy);
    t.uuid = cell(row, trunks::uuid);
    t.rfcrtp = is_true(row, trunks::rfcrtp);
    t.rtcpxr = is_true(row, trunks::rtcpxr);
    t.rtp_begin = cell(row, trunks::rtp_begin).to_int();
    t.rtp_end = cell(row, trunks::rtp_end).to_int();
    t.analog = is_true(row, trunks::analog);
    // Here and for prack an empty cell means on, since just the text "false" turns them off; the
    // is_true flags work the other way round.
    t.allow_ssrc_change = cell(row, trunks::allow_ssrc_change) != "false";
    t.prack = cell(row, trunks::prack) != "false";
    t.reinvite = cell(row, trunks::reinvite);
    t.ice = cell(row, trunks::ice);
    t.behind_nat = is_true(row, trunks::behind_nat);
    t.dtmf = is_true(row, trunks::dtmf);
    str timeout = cell(row, trunks::request_timeout);
    t.request_timeout = is_integer_text(timeout) ? timeout.to_int() : 0;
    // "false" leaves the instance parameter out; an empty cell keeps what the
    // record has (a new record sends it).
    str use_uuid = cell(row, trunks::use_uuid);
    if (!use_uuid.empty()) t.send_instance = use_uuid != "false";
    t.reregister_dns = is_true(row, trunks::reregister_dns);
    str history = cell(row, trunks::use_history);
    // "true" gives 0, a number gives itself, and everything else, "false" and empty included,
    // gives 1000.
    t.use_history = history == "true" ? 0 : is_integer_text(history) ? history.to_int() : 1000;
    t.ignore_18x_sdp = cell(row, trunks::ignore_18x_sdp) == "early";
    t.sip_port = cell(row, trunks::sip_port).to_int();
    t.tenant = cell(row, trunks::domain).to_int();
    t.disabled = is_true(row, trunks::dis);
    t.cid_update = cell(row, trunks::cid_update);
    t.contact_hdr = cell(row, trunks::contact_hdr);
    str keep = cell(row, trunks::reg_keep);
    // A number in reg_keep, even 0, resets the keep-alive kind; other text leaves the kind as it
    // was while reg_keep becomes 0.
    if (is_integer_text(keep)) t.keepalive_kind = 0;
    t.reg_keep = is_integer_text(keep) ? keep.to_int() : 0;
    t.concurrent_registration = is_true(row, trunks::concurrent_registration);
    t.registration_mode = t.reg_account.empty() ? str() : t.type;
    return t;
}

namespace {

// The trunks a reload removed, with their tenants; the reload is on while set.
struct reload_state {
    bool on = false;
    std::map<str, int> removed;
};
reload_state& reload() {
    // A local static is built on first use, so the state is ready whichever part of the program
    // calls first.
    static reload_state state;
    return state;
}

// Writes the removal to the system log and, for a trunk with a tenant, to that tenant's log too;
// the two levels are checked separately.
void log_removal(int level, const str& key, int tenant) {
    str text = format_text("Removing trunk %s", {format_arg_str(key)});
    if (log_enabled(log_trunk, level)) log_message(log_trunk, level, 0, text, empty_str);
    if (tenant > 0 && log_enabled_for_domain(log_trunk, level, tenant))
        log_message_for_domain(log_trunk, level, tenant, text, empty_str);
}

}  // namespace

// Takes a trunk out together with what refers to it. An unknown key is ignored.
void trunk_record_remove(const str& key) {
    trunk* t = trunk::find(key);
    if (!t) return;
    // The whitelist is emptied while the record still exists, since the call needs the trunk.
    trunk_whitelist_replace(*t, std::set<str>());
    for (const trunk_registration& b : t->bindings) {
        if (!b.line.empty()) line_lookup.erase(b.line);
        if (!b.call_id.empty()) call_id_lookup.erase(b.call_id);
    }
    reload_state& r = reload();
    // The tenant is saved now because trunk_reload_end can no longer read it from the erased
    // record.
    if (r.on) r.removed[key] = t->tenant;
    // During a reload the removal may be temporary, so it is logged at the more detailed level 7
    // instead of 4. The call stands before the erase because it reads t.
    log_removal(r.on ? 7 : 4, key, t->tenant);
    trunk_states().erase(key);
    trunk_addresses_changed();
}

void trunk_reload_begin() {
    reload_state& r = reload();
    r.on = true;
    r.removed.clear();
}

// Announces the trunks that were removed and did not return, at the level of an ordinary removal.
// The flag goes off first, so later removals are logged directly.
void trunk_reload_end() {
    reload_state& r = reload();
    r.on = false;
    for (const auto& [key, tenant] : r.removed)
        if (!trunk::find(key)) log_removal(4, key, tenant);
    r.removed.clear();
}

// Gives "name (key)" for log and display; an unknown key is returned as it is.
str trunk_display_name(const str& key) {
    trunk* t = trunk::find(key);
    if (!t) return key;
    return format_text("%s (%s)", {format_arg_str(t->name), format_arg_str(key)});
}

void trunk_lookup_insert(const trunk& t, trunk_lookup& map, const str& text, int index) {
    // An entry under the same text is overwritten, so the last insertion wins.
    map[text] = std::make_pair(t.key.empty() ? t.name : t.key, index);
}

void trunk_lookup_erase(trunk_lookup& map, const str& text) { map.erase(text); }

// Gives a binding a fixed line and enters it in the maps. The bindings must already have been
// sized, as an index outside them is ignored.
void trunk::set_registration_line(const str& line, int index) {
    if (index < 0 || index >= int(bindings.size())) return;
    trunk_registration& b = bindings[size_t(index)];
    b.line = line;
    trunk_lookup_insert(*this, line_lookup, b.line, index);
    trunk_lookup_insert(*this, call_id_lookup, b.call_id, index);
}

trunk* trunk_lookup_find(const trunk_lookup& map, const str& text, int& index) {
    // The index is -1 on each path that returns null, and is set once the entry has been checked.
    index = -1;
    auto it = map.find(text);
    if (it == map.end()) return nullptr;
    trunk* t = trunk::find(it->second.first);
    // An entry can outlive a change in the number of bindings, so the stored index is compared
    // with the present size.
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

namespace {

// Runs from the start timer. The trunk may have been removed since it was armed, hence the lookup
// by key.
void trunk_start(const str& key) {
    trunk* t = trunk::find(key);
    if (!t) return;
    if (!t->reg_account.empty()) trunk::start_registration(*t);
    else trunk::discover(*t);
}

}  // namespace

// Turns typed row values into the text map that trunk_load_row reads. The names must match the
// column names exactly; a misspelt one would silently read as an empty cell.
trunk& trunk_row_load(int tenant, const str& key, const trunk_row_values& v) {
    std::map<str, str> row = {
        {str("name"), v.name},
        {str("reg_display"), v.reg_display},
        {str("type"), v.type},
        {str("reg_account"), v.reg_account},
        {str("reg_registrar"), v.reg_registrar},
        {str("reg_user"), v.reg_user},
        {str("reg_pass"), v.reg_pass},
        {str("outbound_proxy"), v.outbound_proxy},
        {str("aadr"), v.aadr},
        {str("reg_keep"), v.reg_keep},
        {str("rfcrtp"), v.rfcrtp},
        {str("behind_nat"), v.behind_nat},
        {str("rtcpxr"), v.rtcpxr},
        {str("analog"), v.analog},
        {str("allow_ssrc_change"), v.allow_ssrc_change},
        {str("prack"), v.prack},
        {str("reinvite"), v.reinvite},
        {str("ice"), v.ice},
        {str("ignore_18x_sdp"), v.ignore_18x_sdp},
        {str("dtmf"), v.dtmf},
        {str("use_uuid"), v.use_uuid},
        {str("reregister_dns"), v.reregister_dns},
        {str("use_history"), v.use_history},
        {str("request_timeout"), v.request_timeout},
        {str("uuid"), v.uuid},
        {str("require"), v.require},
        {str("other_headers"), v.other_headers},
        {str("expires"), v.expires},
        {str("dir"), v.dir},
        {str("dis"), v.dis},
        {str("concurrent_registration"), str(v.concurrent_registration ? "true" : "false")},
        {str("cid_update"), v.cid_update},
        {str("fraction"), v.fraction},
        {str("minimum"), v.minimum},
        {str("rtp_begin"), v.rtp_begin},
        {str("rtp_end"), v.rtp_end},
        {str("sip_port"), str(v.sip_port)},
        {str("contact_hdr"), v.contact_hdr},
        {str("domain"), str(tenant)},
    };
    return trunk_load_row(key, row);
}

void trunk_runtime_load(int tenant, const str& key, const trunk_row_values& values) {
    trunk& t = trunk_row_load(tenant, key, values);
    if (t.type == "wrtc") {
        // The line is the first 8 hex digits of the uuid's MD5, so it stays the same across
        // restarts as long as the uuid does.
        t.set_registration_line(md5_hex(t.uuid).to_lower().left(8), 0);
        return;
    }
    // The trunks load at start before the SIP ports open: the registration or
    // discovery starts on the next pass of the loop, when they can send.
    t.start_timer.start(control_timer_queue, 0, callback_argument(trunk_start, key));
}

void trunk_reregister(const str& key) {
    trunk* t = trunk::find(key);
    if (!t) return;
    disconnect_sip_clients(key);
    // The pointer from before is not used after the disconnect: closing clients may affect the
    // trunk records, so the trunk is looked up again.
    t = trunk::find(key);
    if (!t) return;
    if (!t->reg_account.empty()) trunk::start_registration(*t);
    else trunk::discover(*t);
}
