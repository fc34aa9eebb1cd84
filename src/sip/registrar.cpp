#include "sip/registrar.h"
#include "sip/stream_connections.h"
#include "config/table_column.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/macs.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "net/access_list.h"
#include "sip/char_classes.h"
#include "sip/device_registrations.h"
#include "sip/feature_events.h"
#include "sip/name_addr.h"
#include "sip/queue_logout.h"
#include "sip/registration_report.h"
#include "sip/registration_statistics.h"
#include "sip/registrations.h"
#include "sip/tenant_loading.h"
#include "storage/table.h"
#include "util/str_builder.h"
#include "util/text.h"
#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

// Cells read on every request, by their kept column numbers.
namespace {

constinit const table_column users_type_cell(users::rows, users::type);
constinit const table_column extension_euse_cell(extensions::rows, extensions::euse);
constinit const table_column extension_max_regs_cell(extensions::rows, extensions::max_regs);
constinit const table_column extension_auth_adr_cell(extensions::rows, extensions::auth_adr);
constinit const table_column extension_password_cell(extensions::rows, extensions::password);

// The registrations cells every REGISTER writes.
constinit const table_column reg_domain(registrations::rows, registrations::domain);
constinit const table_column reg_from(registrations::rows, registrations::from);
constinit const table_column reg_to(registrations::rows, registrations::to);
constinit const table_column reg_fuser(registrations::rows, registrations::fuser);
constinit const table_column reg_tuser(registrations::rows, registrations::tuser);
constinit const table_column reg_start(registrations::rows, registrations::start);
constinit const table_column reg_date(registrations::rows, registrations::date);
constinit const table_column reg_ad(registrations::rows, registrations::ad);
constinit const table_column reg_contact(registrations::rows, registrations::contact);
constinit const table_column reg_instance(registrations::rows, registrations::instance);
constinit const table_column reg_callid(registrations::rows, registrations::callid);
constinit const table_column reg_event(registrations::rows, registrations::event);
constinit const table_column reg_www(registrations::rows, registrations::www);
constinit const table_column reg_user_agent(registrations::rows, registrations::user_agent);
constinit const table_column reg_adr(registrations::rows, registrations::adr);
constinit const table_column reg_socket(registrations::rows, registrations::socket);
constinit const table_column reg_un(registrations::rows, registrations::un);

// The cells of one write of a registrations row, in the order they are set.
struct row_cells {
    static constexpr int most = 20;
    int columns[most];
    str values[most];
    int count = 0;

    void add(const table_column& column, const str& value) {
        columns[count] = column.number_of();
        values[count] = value;
        count++;
    }
    // An existing row takes its cells one by one from the first not yet set
    // (empty values clear theirs).
    void apply(int row, int& done) const {
        for (; done < count; done++) registrations::rows.set_at(row, columns[done], values[done], false, false);
    }
};

}  // namespace

namespace {

const str trim_set(" \t\r\n");
const str c_tuser("tuser"), c_contact("contact"), c_instance("instance");

// The bounds the last request computed; refreshes reuse them.
int lower_bound_seconds = 30;
int upper_bound_seconds = 360;

struct history_entry {
    int64_t time_us = 0;
    bool registered = false;
    str ua;
    str adr;
    str contact;
    int registrations = 0;
};
// A vector: most accounts hold a few entries, and an empty deque alone takes
// more than half a kilobyte.
using history_list = std::vector<history_entry>;
// By account, hashed: every new binding adds an entry, and a tree of tens of
// thousands of accounts cost a dozen cache misses per look-up.
std::unordered_map<int, history_list[2]>& histories() {
    static auto* h = new std::unordered_map<int, history_list[2]>;
    return *h;
}

// Browser clients and desk phones keep lists of their own.
void add_history(int account, bool webrtc, int64_t time_us, bool registered, const str& user_agent,
                 const str& address, const str& contact, int count) {
    history_list& list = histories()[account][webrtc ? 0 : 1];
    if (list.size() > 60) list.erase(list.begin(), list.end() - 60);
    list.push_back(history_entry{time_us, registered, user_agent, address, contact, count});
}

void answer(const registrar_request& q, int status, const char* reason, int expires) {
    RegisterResponse(q.call_id, str(reason), status, expires, q.cseq);
}

int setting_int(int index) { return setting_value(index).to_int(); }

void compute_bounds() {
    lower_bound_seconds = setting_int(setting_min_expires);
    if (lower_bound_seconds < 1) lower_bound_seconds = 30;
    upper_bound_seconds = setting_int(setting_max_expires);
    if (upper_bound_seconds < lower_bound_seconds) upper_bound_seconds = lower_bound_seconds;
}

int bounded_expiry(const str& event, int e) {
    if (event.empty()) {
        if (e < lower_bound_seconds) return lower_bound_seconds;
        if (e > upper_bound_seconds) return upper_bound_seconds;
        return e;
    }
    if (event == "message-summary" || event == "as-feature-event") {
        if (e < 5 * lower_bound_seconds) e = 5 * lower_bound_seconds;
        if (e > 5 * upper_bound_seconds) e = 5 * upper_bound_seconds;
        return e;
    }
    int sub = setting_int(setting_sub_expires);
    return sub < lower_bound_seconds ? lower_bound_seconds : sub;
}

// The integer value of a text: its leading digits (0 without any).
int integer_value(const str& text) { return text.trim(trim_set).to_int(); }

str account_type(int account) {
    return users_type_cell.of(account);
}

// True when the row is to be saved: only a row with its wall-clock expiry
// outlives a restart (the start deletes every other), so without
// save_registration a registration lives in memory and costs no file.
bool write_expiry(row_cells& cells, int e, usec_time now_sched) {
    int grace = e > 0 ? setting_int(setting_reg_grace) : 0;
    usec_time until = now_sched;
    until.add_seconds(e + grace);
    cells.add(reg_date, registration_time_text(until));
    if (setting_value(setting_save_registration) != "true") return false;
    usec_time wall = usec_time::now();
    wall.add_seconds(e + grace);
    cells.add(reg_ad, format_text("%d.%06d", {format_arg_int64(int64_t(wall.seconds())),
                                             format_arg_int(int(wall.value() % 1000000u))}));
    return true;
}

int contact_count(int account) { return account_call_contact_count(account); }

// "udp:192.0.2.7:5060": where a registration came from, as its row keeps it.
str source_address(const registrar_request& q) {
    str address = q.transport;
    address += ':';
    address += q.source.to_text();
    return address;
}

void white_list(const registrar_request& q, int e, int account) {
    if (q.source.port == 0 || q.source.adr.empty() || e <= 0) return;
    int bits = q.source.adr.length() == 16 ? 128 + 16 : 32 + 16;
    access_list_add_entry(q.source, bits, true,
                          q.transport == "udp" ? access_list_id::sip_udp : access_list_id::sip_tcp, e,
                          str("REGISTER ") + account_address(account));
}

// The request as a tenant load keeps it until the tenant is there.
pending_registration with_texts(const pending_registration& pending) {
    pending_registration out = pending;
    if (!pending.request) return out;
    sip_message& request = *pending.request;
    if (out.from.empty()) out.from = request.from.to_text();
    if (out.to.empty()) out.to = request.to.to_text();
    if (out.transport.empty())
        out.transport = registration_index_key(sip_transport_to_text(request.transport), request.remote_address);
    return out;
}

// A dialog subscription to a feature code of the tenant: the first code (in
// the registrar's order) that begins the target user. The stored target key,
// the account whose lamp it shows and the key of that lamp.
struct code_target {
    str tuser;
    int account = 0;
    str key;
};

// The feature codes a key may begin with, in the order they are tried.
const column code_order[] = {domains::code_intercom,     domains::code_dndt,   domains::code_c3,   domains::code_govm,
                             domains::code_agent_toggle, domains::code_pickup, domains::code_cfat, domains::code_ob};

bool is(column a, column b) { return a.number == b.number; }

bool feature_code_target(int tenant, const str& user, int subscriber, code_target& out) {
    for (column col : code_order) {
        str code = domains::rows.get(tenant, col);
        if (code.empty() || !user.starts_with(code)) continue;
        str rest = user.substr(code.length());
        int named = rest.empty() ? 0 : account_find_by_alias(tenant, rest);
        // The queue's list key is published under the queue's id, so a phone
        // may name the queue by that id as well as by an alias.
        if (is(col, domains::code_ob) && named == 0 && rest.is_integer() && account_domain_id(rest.to_int()) == tenant)
            named = rest.to_int();
        if (is(col, domains::code_pickup)) {
            out.tuser = code;
            out.account = subscriber;
            out.key = code;
        } else if (is(col, domains::code_agent_toggle)) {
            out.tuser = code;
            if (named > 0 && account_type(named) == "acds") {
                out.tuser += str(named);
                out.tuser += ":";
            }
            out.tuser += str(subscriber);
            out.account = subscriber;
            out.key = out.tuser;
        } else if (is(col, domains::code_ob)) {
            out.account = named;
            out.tuser = code;
            out.tuser += str(named);
            out.key = code;
        } else {
            out.account = named > 0 ? named : subscriber;
            out.tuser = code;
            out.tuser += str(out.account);
            out.key = code;
        }
        return true;
    }
    return false;
}

// The lamp a stored feature-code key shows (the reverse of
// feature_code_target): the code that begins it, and the account after it.
bool stored_code_target(int tenant, const str& tuser, int subscriber, code_target& out) {
    if (tenant <= 0) return false;
    for (column col : code_order) {
        str code = domains::rows.get(tenant, col);
        if (code.empty() || !tuser.starts_with(code)) continue;
        out.tuser = tuser;
        if (is(col, domains::code_pickup)) {
            out.account = subscriber;
            out.key = code;
        } else if (is(col, domains::code_agent_toggle)) {
            out.account = subscriber;
            out.key = tuser;
        } else {
            out.account = tuser.substr(code.length()).to_int();
            out.key = code;
        }
        return out.account > 0;
    }
    return false;
}

}  // namespace

provider<void(int, int)> dialog_subscription_start("dialog_subscription_start", provider_need::optional);
provider<void(int, const str&, int)> star_code_dialog_notify("star_code_dialog_notify", provider_need::optional);
provider<void(int)> door_registered("door_registered", provider_need::optional);

str registration_time_text(usec_time t) { return t.to_hex(); }

int registration_limit(int account, int tenant, const str& type) {
    if (type == "doors") return 1;
    str limit = setting_value(setting_max_regs);
    str tenant_limit = domains::rows.get(tenant, domains::max_regs);
    if (tenant_limit.is_integer()) limit = tenant_limit;
    str own = extension_setting_of(account, extension_max_regs_cell);
    if (own.is_integer()) limit = own;
    return limit.is_integer() ? limit.to_int() : -1;
}

void registrar_reset() {
    histories().clear();
    device_registrations_clear();
    reglogout_reset();
    lower_bound_seconds = 30;
    upper_bound_seconds = 360;
}

namespace {

// Who a registration request speaks for and what it binds, filled by the
// steps that check it.
struct registrar_parties {
    str event;
    int from_tenant = 0;
    int from_account = 0;
    int to_tenant = 0;
    int to_account = 0;
    // The registration's tuser: the account bound, or the star code watched.
    str key;
    code_target star;
    str type;
    name_addr parsed_from;
    name_addr parsed_to;
    const sip_uri* from_uri = nullptr;
};

// The row a request binds and what writing it changes.
struct binding_state {
    int row = 0;
    bool existed = false;
    bool changed = false;
    bool new_contact = false;
};

// Refuses with 489 an event the registrar does not keep subscriptions for.
bool event_supported(const registrar_request& q, const str& event) {
    if (event.empty() || event == "message-summary" || event == "dialog" || event == "as-feature-event") return true;
    answer(q, 489, "Bad Event", 0);
    return false;
}

// Finds the From's tenant and account; without an account the request is a
// device's (which answers it) or gets 404.
bool find_sender(const registrar_request& q, registrar_parties& p) {
    if (!q.from_parsed) p.parsed_from = name_addr::from_text(q.from);
    p.from_uri = q.from_parsed ? &q.from_parsed->uri : &p.parsed_from.uri;
    const sip_uri& from_uri = *p.from_uri;
    p.from_tenant = domain_find_by_name(from_uri.get_host_lower());
    p.from_account = p.from_tenant > 0 ? account_find_by_alias(p.from_tenant, from_uri.get_user()) : 0;
    if (p.from_account != 0) return true;
    if (device_registration_request(q, p.event)) return false;
    if (p.from_tenant <= 0 && domains::rows.size() == 1)
        LOG_LIMITED(log_register, 5, 0, ip_adr_to_text(q.source.adr, true),
                    format_text("You have only one domain and the domain %s cannot be found, consider using "
                                "\"localhost\" as the domain name",
                                {format_arg_str(log_quote(from_uri.get_host_lower()))}));
    answer(q, 404, "Not Found", 0);
    return false;
}

// Finds the To's tenant and account and the key the registration is kept
// under (a watched star code for a dialog subscription); 403 or 404 when the
// sender may not watch it or nothing is there to bind.
bool find_target(const registrar_request& q, registrar_parties& p) {
    if (!q.to_parsed) p.parsed_to = name_addr::from_text(q.to);
    const sip_uri& to_uri = q.to_parsed ? q.to_parsed->uri : p.parsed_to.uri;
    const sip_uri& from_uri = *p.from_uri;
    str to_user = to_uri.get_user();
    // A phone registers its own address: the same URI names the same account.
    bool same_uri = to_uri.text == from_uri.text && !to_uri.changed && !from_uri.changed;
    p.to_tenant = same_uri ? p.from_tenant : domain_find_by_name(to_uri.get_host_lower());
    p.to_account = same_uri ? p.from_account : p.to_tenant > 0 ? account_find_by_alias(p.to_tenant, to_user) : 0;
    p.key = p.to_account > 0 ? str(p.to_account) : str();
    if (p.to_account == 0 && p.event == "dialog" && p.to_tenant > 0 && p.from_tenant == p.to_tenant &&
        feature_code_target(p.to_tenant, to_user, p.from_account, p.star)) {
        // A key that watches another account needs the right to watch it.
        if (p.star.account > 0 && p.star.account != p.from_account &&
            !blf_permitted(p.to_tenant, p.star.account, p.from_account) &&
            !mailbox_group_member(p.to_tenant, p.star.account, p.from_account)) {
            answer(q, 403, "Forbidden", 0);
            return false;
        }
        p.key = p.star.tuser;
    }
    if (p.to_account == 0 && to_user.starts_with("*")) {
        LOG_AT(log_register, 9, 0,
               format_text("Registering starcode %s to %s", {format_arg_str(to_user), format_arg_str(p.key)}));
    }
    if (p.key.empty()) {
        answer(q, 404, "Not Found", 0);
        return false;
    }
    return true;
}

// The sender's right to bind the target: same tenant, its own account for a
// REGISTER, an account type that registers, leave to watch for a dialog
// subscription; answers 403 or 404 otherwise. Leaves the account's type.
bool sender_may_bind(const registrar_request& q, registrar_parties& p) {
    if (p.from_tenant != p.to_tenant) {
        answer(q, 403, "Forbidden", 0);
        return false;
    }
    // A binding is the account's own: a REGISTER naming a colleague in To
    // would take that colleague's calls.
    if (p.event.empty() && p.to_account != p.from_account) {
        answer(q, 403, "Forbidden", 0);
        return false;
    }
    p.type = account_type(p.from_account);
    if ((p.type != "extensions" && p.type != "doors") || (p.type == "doors" && !p.event.empty())) {
        answer(q, 404, "Registration Not Possible", 0);
        return false;
    }
    if (p.event == "dialog" && p.to_account > 0 && p.to_account != p.from_account &&
        !blf_permitted(p.to_tenant, p.to_account, p.from_account) &&
        !mailbox_group_member(p.to_tenant, p.to_account, p.from_account)) {
        answer(q, 403, "Forbidden", 0);
        return false;
    }
    return true;
}

// The expiry the request asks for, logging one that is not a number.
int requested_expiry(const registrar_request& q) {
    if (!q.expires.trim(trim_set).is_integer())
        LOG_LIMITED(log_register, 3, 0, ip_adr_to_text(q.source.adr, true),
                    format_text("Registration: Cannot handle expiration %s", {format_arg_str(log_quote(q.expires))}));
    return integer_value(q.expires);
}

// "Contact: *": removes every binding of the key and event, which only an
// expiry of 0 may ask for (400 otherwise).
void clear_bindings(const registrar_request& q, const registrar_parties& p, int e) {
    if (e != 0) {
        LOG_LIMITED(log_register, 3, 0, ip_adr_to_text(q.source.adr, true),
                    str("Registration: Cannot remove all registrations after a duration"));
        answer(q, 400, "Bad Request", 0);
        return;
    }
    if (p.event.empty() && registration_status_reported(p.from_account))
        registration_status_changed(p.from_account,
                                    format_text("Account %s requested clearing of registration database",
                                                {format_arg_str(account_name(p.from_account))}));
    for (int r : registrations::rows.find_all(registrations::tuser, p.key, registrations::event, p.event))
        registration_delete(r);
    answer(q, 200, "Ok", 0);
}

// The row the request refreshes: by instance under the same key, by Call-ID,
// or by key and contact; 0 for a new binding.
int find_binding_row(const registrar_request& q, const registrar_parties& p) {
    int row = 0;
    if (!q.instance.empty()) {
        const int columns[] = {reg_instance.number_of(), reg_event.number_of()};
        const str* values[] = {&q.instance, &p.event};
        row = registrations::rows.find_at(2, columns, values);
        if (row > 0 && reg_tuser.of(row) != p.key) row = 0;
    }
    if (row == 0) {
        const int columns[] = {reg_callid.number_of(), reg_event.number_of()};
        const str* values[] = {&q.call_id, &p.event};
        row = registrations::rows.find_at(2, columns, values);
    }
    if (row == 0) {
        const int columns[] = {reg_tuser.number_of(), reg_contact.number_of(), reg_event.number_of()};
        const str* values[] = {&p.key, &q.contact, &p.event};
        row = registrations::rows.find_at(3, columns, values);
    }
    return row;
}

// An expiry of 0: removes the row if there is one and answers 200 either way.
void remove_binding(const registrar_request& q, const registrar_parties& p, int row) {
    if (row > 0) {
        registration_delete(row);
        if (p.event.empty() && registration_status_reported(p.from_account))
            registration_status_changed(p.from_account, format_text("Account %s is removing a registration",
                                                                  {format_arg_str(account_name(p.from_account))}));
    }
    answer(q, 200, "Ok", 0);
}

// An extension's use may forbid it to register (or to register other than
// through a web socket, or through one): 403 then.
bool use_permits_registration(const registrar_request& q, const registrar_parties& p) {
    if (!p.event.empty() || p.type != "extensions") return true;
    str euse = extension_setting_of(p.from_account, extension_euse_cell);
    bool websocket = q.connection_key.starts_with("wrtc") || q.connection_key.starts_with("ws");
    if (euse == "noreg" || euse == "mailbox" || (euse == "app" && !websocket) ||
        ((euse == "class" || euse == "resident" || euse == "hotdesk") && websocket)) {
        answer(q, 403, "Forbidden", 0);
        return false;
    }
    return true;
}

// Works out what writing the row changes: a subscription's new tags are
// written at once; a new REGISTER binding must fit the account's limit (403
// otherwise) and ends a pending log-out.
bool note_binding_change(const registrar_request& q, const registrar_parties& p, binding_state& b) {
    b.existed = b.row > 0;
    if (b.row > 0 && !p.event.empty()) {
        if (reg_from.of(b.row) != q.from || reg_to.of(b.row) != q.to) {
            registrations::rows.set_at(b.row, reg_from.number_of(), q.from, false, false);
            registrations::rows.set_at(b.row, reg_to.number_of(), q.to, false, false);
            b.changed = true;
            if (registration_status_reported(p.from_account))
                registration_status_changed(p.from_account,
                                            format_text("Account %s changed tags for %s subscription",
                                                        {format_arg_str(account_name(p.from_account)),
                                                         format_arg_str(p.event)}));
        }
    }
    if (b.row != 0) return true;
    if (p.event.empty()) {
        int limit = registration_limit(p.from_account, p.to_tenant, p.type);
        if (limit >= 0 &&
            registrations::rows.count_at(reg_tuser.number_of(), p.key, reg_event.number_of(), str()) >= limit) {
            answer(q, 403, "Too Many Registrations", 0);
            return false;
        }
        b.new_contact = true;
    }
    b.changed = true;
    if (p.event.empty()) {
        reglogout_cancel(p.from_account);
        extension_touch_lastcall(p.from_account);
    }
    return true;
}

// The expiry granted: the asked one within the bounds, a day for WebRTC.
int granted_expiry(const str& event, int e, bool webrtc) {
    compute_bounds();
    e = bounded_expiry(event, e);
    if (webrtc) e = 86400;
    return e;
}

// The cells every binding's row takes from the request, before its address.
void add_request_cells(const registrar_request& q, const registrar_parties& p, row_cells& cells) {
    cells.add(reg_domain, str(p.from_tenant));
    cells.add(reg_from, q.from);
    cells.add(reg_to, q.to);
    cells.add(reg_fuser, str(p.from_account));
    cells.add(reg_tuser, p.key);
    cells.add(reg_event, p.event);
    cells.add(reg_callid, q.call_id);
    cells.add(reg_instance, q.instance);
    cells.add(reg_contact, q.contact);
    cells.add(reg_www, q.web_contact);
    cells.add(reg_user_agent, q.user_agent);
    // Most systems provision no phones: an empty table needs no look-up.
    if (p.event.empty() && !q.auth_user.empty() && macs::rows.row_count() > 0 &&
        macs::rows.find(macs::adr, q.auth_user.to_upper()) > 0)
        cells.add(reg_un, q.auth_user);
}

// A REGISTER binding that moved to another address: writes the cells so far
// and the account's history of the old and the new address.
void note_moved_binding(const registrar_request& q, const registrar_parties& p, const binding_state& b,
                        const row_cells& cells, int& applied, const str& address, bool webrtc) {
    if (!p.event.empty() || !b.existed || reg_adr.of(b.row) == address) return;
    // The account's contacts are counted with the cells above written.
    cells.apply(b.row, applied);
    str old = reg_adr.of(b.row);
    int count = contact_count(p.from_account);
    int64_t wall = int64_t(usec_time::now().value());
    add_history(p.from_account, webrtc, wall, false, q.user_agent, old, q.contact, count);
    add_history(p.from_account, webrtc, wall, true, q.user_agent, address, q.contact, count);
    if (registration_status_reported(p.from_account))
        registration_status_changed(p.from_account, format_text("Account %s changed address to %s",
                                                              {format_arg_str(account_name(p.from_account)),
                                                               format_arg_str(address)}));
}

// Writes the binding's row (a new row with all its cells, so that it enters
// each index once) and tells of a new row and a new contact; leaves the row.
void store_binding(const registrar_request& q, const registrar_parties& p, binding_state& b, int e, bool webrtc,
                   usec_time now) {
    row_cells cells;
    int applied = 0;
    add_request_cells(q, p, cells);
    str address = q.source_key;
    if (address.empty()) address = source_address(q);
    note_moved_binding(q, p, b, cells, applied, address, webrtc);
    cells.add(reg_adr, address);
    cells.add(reg_socket, q.connection_key);
    bool save = write_expiry(cells, e, now);
    if (b.changed) cells.add(reg_start, registration_time_text(now));
    if (b.existed) {
        cells.apply(b.row, applied);
        if (save) registrations::rows.save_row(b.row, true);
    } else
        b.row = registrations::rows.new_row_with(cells.columns, cells.values, cells.count, save);
    if (!b.existed) registration_created.emit(p.from_tenant, p.from_account);
    if (!b.new_contact) return;
    if (registration_status_reported(p.from_account))
        registration_status_changed(p.from_account,
                                    format_text("Account %s is registering a new contact from %s:%s",
                                                {format_arg_str(account_name(p.from_account)),
                                                 format_arg_str(q.transport), format_arg_str(q.source.to_text())}));
    add_history(p.from_account, webrtc, int64_t(usec_time::now().value()), true, q.user_agent, address, q.contact,
                contact_count(p.from_account));
}

// What follows an answered binding: a door's state, the watched account's or
// star code's dialog, the source's white entry, feature and mailbox NOTIFYs.
void after_binding(const registrar_request& q, const registrar_parties& p, int row, int e) {
    if (p.type == "doors") door_registered(p.from_account);
    if (p.event == "dialog" && p.to_account > 0) dialog_subscription_start(p.to_account, row);
    if (!p.star.key.empty())
        star_code_dialog_notify(p.star.account > 0 ? p.star.account : p.from_account, p.star.key, row);
    // Only a REGISTER that authenticated earns a white entry.
    if (p.event.empty()) white_list(q, e, p.from_account);
    if (p.event == "as-feature-event") {
        if (!q.body.empty()) feature_event_from_phone(p.from_account, row, q.body);
        if (p.to_account > 0) notify_feature_event(p.to_account, feature_event_all, row);
    }
    if (p.event == "message-summary" && p.to_account > 0) mwi_notify(p.to_account, row);
}

}  // namespace

void registration_request(const registrar_request& q) {
    registrar_parties p;
    p.event = q.event.word(0, str(";")).trim(trim_set).to_lower();
    if (!event_supported(q, p.event)) return;
    if (!find_sender(q, p) || !find_target(q, p) || !sender_may_bind(q, p)) return;
    usec_time now = scheduler_now();
    int e = requested_expiry(q);
    if (q.contact == "*") {
        clear_bindings(q, p, e);
        return;
    }
    binding_state b;
    b.row = find_binding_row(q, p);
    if (e == 0) {
        remove_binding(q, p, b.row);
        return;
    }
    if (!use_permits_registration(q, p) || !note_binding_change(q, p, b)) return;
    bool webrtc = registration_contact_is_webrtc(q.contact);
    e = granted_expiry(p.event, e, webrtc);
    store_binding(q, p, b, e, webrtc, now);
    answer(q, 200, "Ok", e);
    after_binding(q, p, b.row, e);
}

void registration_request_update(const str& call_id, uint32_t, const str& expires, const str& body) {
    const int columns[] = {reg_callid.number_of()};
    const str* values[] = {&call_id};
    int row = registrations::rows.find_at(1, columns, values);
    if (row <= 0) {
        device_registrations_refresh(call_id);
        return;
    }
    int e = bounded_expiry(reg_event.of(row), integer_value(expires));
    row_cells cells;
    int applied = 0;
    bool save = write_expiry(cells, e, scheduler_now());
    cells.apply(row, applied);
    if (save) registrations::rows.save_row(row, false);
    int account = reg_fuser.of(row).to_int();
    extension_touch_lastcall(account);
    if (!body.empty() && reg_event.of(row) == "as-feature-event") {
        feature_event_from_phone(account, row, body);
        notify_feature_event(account, feature_event_all, row);
    }
    // A refreshed watch is told the current state again (RFC 6665 4.2.1.2).
    int watched = reg_tuser.of(row).to_int();
    if (reg_event.of(row) == "dialog" && watched > 0 && str(watched) == reg_tuser.of(row))
        dialog_subscription_start(watched, row);
    else if (reg_event.of(row) == "dialog") {
        code_target star;
        if (stored_code_target(reg_domain.of(row).to_int(), reg_tuser.of(row), account, star))
            star_code_dialog_notify(star.account, star.key, row);
    }
}

void registration_policy_request(const pending_registration& pending) {
    name_addr parsed;
    if (!pending.from_uri) parsed = name_addr::from_text(pending.from);
    const sip_uri& from_uri = pending.from_uri ? *pending.from_uri : parsed.uri;
    str host = from_uri.get_host_lower();
    str user = from_uri.get_user();
    int tenant = domain_find_by_name(host);
    if (tenant <= 0 && registration_tenant_load(with_texts(pending), host)) return;
    int account = tenant > 0 ? account_find_by_alias(tenant, user) : 0;
    std::vector<str> users_list, passwords;
    if (account > 0) {
        str type = account_type(account);
        str allowed;
        if (type == "extensions" || type == "doors") {
            if (type == "extensions") allowed = extension_setting_of(account, extension_auth_adr_cell);
            for (const sip_credential& c : account_credentials(account, user)) {
                users_list.push_back(c.user);
                passwords.push_back(c.password);
            }
        } else {
            host = str();
        }
        // A REST client signed in for this very account needs no digest.
        bool rest_signed_in = false;
        if (type == "extensions" && pending.socket.starts_with("rest:")) {
            int connection = pending.socket.substr(5).to_int();
            rest_signed_in = stream_connection_exists(connection) && stream_connection_account(connection) == account;
            if (rest_signed_in)
                LOG_AT(log_sip, 4, tenant, format_text("Allow registration without further authentication for %s",
                                                       {format_arg_str(account_name(account))}));
        }
        SetRegisterPolicy(tenant, allowed, pending.call_id, host, users_list, passwords, true, rest_signed_in);
        return;
    }
    // A provisioned phone that no account has yet registers with its MAC
    // address as user name and has no password to give.
    if (device_mac_known(user)) {
        SetRegisterPolicy(0, str(), pending.call_id, host, users_list, passwords, true, true);
        return;
    }
    // Unknown: challenged all the same, under the host the request named.
    SetRegisterPolicy(tenant, str(), pending.call_id, host, users_list, passwords, false, false);
}

credential_pairs account_credentials(int account, const str& user) {
    credential_pairs out;
    bool allow_empty = setting_value(setting_allow_empty_passwords) == "true";
    if (account_is_extension(account)) {
        // Only the SIP password: the web password would be open to offline
        // guessing from an MD5 digest and would skip the web login's second
        // factor.
        str password = extension_setting_of(account, extension_password_cell);
        if (!password.empty() || allow_empty) out.push_back(sip_credential{user, password});
    }
    if (macs::rows.row_count() == 0) return out;
    str id(account);
    for (int row : macs::rows.all_ids()) {
        str pass = macs::rows.get(row, macs::pass);
        if (pass.empty()) continue;
        bool listed = false;
        for (const str& item : str_split(macs::rows.get(row, macs::user), ' ', -1))
            if (item == id) listed = true;
        if (listed) out.push_back(sip_credential{macs::rows.get(row, macs::adr), pass});
    }
    return out;
}

void account_credentials_refresh(int account) {
    usec_time now = scheduler_now();
    for (int row : registrations::rows.find_all(registrations::fuser, str(account))) {
        if (!registration_is_live(row, now)) continue;
        registration_set_credentials(registrations::rows.get(row, registrations::callid), account_credentials(account, account_name(account)));
    }
}

void registration_expired(const str& call_id) {
    int row = registrations::rows.find(registrations::callid, call_id);
    if (row <= 0) return;
    int account = registrations::rows.get(row, registrations::event).empty() ? registrations::rows.get(row, registrations::fuser).to_int() : 0;
    registration_delete(row);
    if (account > 0) reglogout_after_expiry(account);
}

void account_registrations_clear(int account) { registrations_delete_where(c_tuser, str(account)); }

void registration_history_entry_add(int, int account, int64_t time_us, bool registered, const str& user_agent,
                                    const str& address, const str& contact, int count) {
    add_history(account, registration_contact_is_webrtc(contact), time_us, registered, user_agent, address, contact,
                count);
}

void registration_history_removed(int tenant, int account, int64_t wall_seconds, const str& user_agent,
                                  const str& address, const str& contact, int remaining) {
    registration_history_entry_add(tenant, account, wall_seconds * 1000000, false, user_agent, address, contact,
                                   remaining);
}

namespace {

std::vector<history_entry> merged_history(int account) {
    std::vector<history_entry> all;
    auto it = histories().find(account);
    if (it == histories().end()) return all;
    for (int list = 0; list < 2; list++)
        for (const history_entry& h : it->second[list]) all.push_back(h);
    std::stable_sort(all.begin(), all.end(),
                     [](const history_entry& a, const history_entry& b) { return a.time_us < b.time_us; });
    return all;
}

str entries_json(const std::vector<history_entry>& entries, int64_t now, int64_t window, bool all) {
    std::vector<str> items;
    for (const history_entry& h : entries) {
        int64_t t = h.time_us / 1000000;
        if (!all && now - t > window) continue;
        items.push_back(format_text(
            "{\"time\":%d,\"registered\":%s,\"ua\":%j,\"adr\":%j,\"contact\":%j,\"registrations\":%d}",
            {format_arg_int64(t), format_arg_cstr(h.registered ? "true" : "false"), format_arg_str(h.ua),
             format_arg_str(h.adr), format_arg_str(h.contact),
             format_arg_int(h.registrations)}));
    }
    return str("[") + str_join(items, ',') + str("]");
}

// The summary of the entries: seconds registered within the window.
str summary_json(std::vector<history_entry> entries, int64_t now, int64_t window, int64_t gap, bool& registered) {
    if (window == 0 && !entries.empty()) window = now - entries.front().time_us / 1000000;
    if (gap >= 1 && entries.size() >= 2) {
        std::vector<bool> drop(entries.size(), false);
        for (size_t i = 1; i < entries.size(); i++) {
            if (entries[i - 1].registrations == 0 && entries[i].registrations >= 1 &&
                entries[i].time_us / 1000000 - entries[i - 1].time_us / 1000000 < gap)
                drop[i - 1] = drop[i] = true;
        }
        const history_entry& last = entries.back();
        if (last.registrations == 0 && now - last.time_us / 1000000 < gap) drop.back() = true;
        std::vector<history_entry> kept;
        for (size_t i = 0; i < entries.size(); i++)
            if (!drop[i]) kept.push_back(entries[i]);
        entries.swap(kept);
    }
    auto age = [now, window](const history_entry& h) { return std::min(now - h.time_us / 1000000, window); };
    int64_t total = 0;
    for (size_t k = 1; k < entries.size(); k++)
        if (entries[k - 1].registrations > 0) total += age(entries[k - 1]) - age(entries[k]);
    if (!entries.empty() && entries.back().registrations > 0) total += age(entries.back());
    registered = total >= window;
    if (window > 0)
        return format_text("{\"registered\":%s,\"total\":%d,\"percent\":%d}",
                           {format_arg_cstr(registered ? "true" : "false"), format_arg_int64(total),
                            format_arg_int64((total * 100 + 50) / window)});
    return format_text("{\"registered\":%s,\"total\":%d}",
                       {format_arg_cstr(registered ? "true" : "false"), format_arg_int64(total)});
}

}  // namespace

str registration_history_json(int account, int64_t window, int64_t gap, const str& format) {
    std::vector<history_entry> entries = merged_history(account);
    int64_t now = int64_t(usec_time::now().seconds());
    if (format == "raw") return entries_json(entries, now, 0, true);
    if (format == "summary") {
        bool registered = false;
        return summary_json(entries, now, window, gap, registered);
    }
    if (window == 0 && !entries.empty()) window = now - entries.front().time_us / 1000000;
    return entries_json(entries, now, window, false);
}

str registration_history_summary_json(const int_set& accounts, int64_t window, int64_t gap) {
    int64_t now = int64_t(usec_time::now().seconds());
    bool all = true;
    std::vector<str> items;
    for (int account : accounts) {
        bool registered = false;
        str summary = summary_json(merged_history(account), now, window, gap, registered);
        all = all && registered;
        items.push_back(format_text("%j:{\"summary\":%s}",
                                    {format_arg_str(account_name(account)), format_arg_str(summary)}));
    }
    return format_text("{\"registered\":%s,\"extensions\":{%s}}",
                       {format_arg_cstr(all ? "true" : "false"), format_arg_str(str_join(items, ','))});
}

str registration_stats_json() {
    if (histories().empty()) return str("{}");
    return format_text("{\"reg_histories\":%d}", {format_arg_int(int(histories().size()))});
}
