/*
 * Serves the emergency locations of a tenant and tells the location script when one is added,
 * changed or deleted. The tenant handlers check the admin right and hand over by method to the
 * functions that list, write, delete or assign. A post or delete calls the script hook and then
 * either answers at once or leaves the reply to the script, with a timer kept per connection that
 * answers 504 if none comes. Three cells tie the tables together: a location's tenant, a user's
 * location and the tenant's default location.
 */
#include "rest/emergency_locations.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/locations.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/timer.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "script/js_hooks.h"
#include "storage/table.h"
#include "util/json.h"
#include "web/http_request.h"
#include <ctime>
#include <map>

namespace {

// The members of a location in the order of the lists; the extensions' list
// shows the address ones only, and "name" under its own key.
enum class in_list { full, address };
// member is both the JSON key in the lists and the key looked up in a posted body, so one name
// serves reading and writing.
struct location_column {
    const char* member;
    column cell;
    in_list shown;
};
// This table drives location_entry, extension_entry and the copying loop of locations_post. The
// fields accepted from a body are listed separately in locations_post, so a new member has to be
// entered in both places.
const location_column location_columns[] = {
    {"name", locations::name, in_list::full},
    {"comment", locations::comment, in_list::address},
    {"street", locations::street, in_list::address},
    {"apartment", locations::apartment, in_list::address},
    {"city", locations::city, in_list::address},
    {"state", locations::state, in_list::address},
    {"zip", locations::zip, in_list::full},
    {"country", locations::country, in_list::address},
    {"callback", locations::callback, in_list::address},
    {"latitude", locations::latitude, in_list::address},
    {"longitude", locations::longitude, in_list::address},
    {"webhook", locations::webhook, in_list::full},
    {"email", locations::email, in_list::full},
    {"page", locations::page, in_list::full},
    {"file", locations::file, in_list::full},
};

void domain_unsupported(rest_reply& reply) { reply.unsupported(str("domain admins")); }

// The guard before an id from a request is used: 0, a negative number, a deleted row and another
// tenant's row all give false. The existence test comes before the domain cell is read.
bool location_of_tenant(int location, int tenant) {
    return location > 0 && locations::rows.exists(location) &&
           locations::rows.get(location, locations::domain) == str(tenant);
}

// A request the script holds: answered 504 when neither its resolve nor its
// reject has replied when the wait ends. The reply count tells the two apart.
struct hook_wait {
    timer deadline;
    uint32_t replies = 0;
};
// Never destroyed: an armed timer must not outlive the timer queue at exit.
std::map<int, hook_wait>& hook_waits() {
    static auto* waits = new std::map<int, hook_wait>;
    return *waits;
}

// Runs when the deadline of a held request ends. It goes by the connection's number instead of a
// pointer, since the connection may have closed in the meantime; then, or when the count has moved
// on, it sends nothing. With 3 stored, a count of 4 means a reply has gone out, and 3 leads to the
// 504.
void hook_wait_over(int connection) {
    auto it = hook_waits().find(connection);
    if (it == hook_waits().end()) return;
    // Copied first, because the erase below ends the life of the entry the iterator points to.
    uint32_t replies = it->second.replies;
    hook_waits().erase(it);
    http_request* c = http_request_find(connection);
    if (!c || c->replies != replies) return;
    rest_refuse(*c, 504, "script_timeout", str());
}

// The location script answers a request it was handed; one that it was not
// (no script, no system.location) is answered at once for the change made.
void answer_or_wait(http_request& c, rest_reply& reply, bool handed, uint32_t replies_before) {
    if (!handed) return reply.json_ok(str("true"));
    // The script may have replied while the hook was still running, in which case the count has
    // already moved and no wait is set up.
    if (c.replies != replies_before) return;
    // The entry is keyed by connection, so a later held request on the same connection reuses it
    // with a new count and deadline.
    hook_wait& wait = hook_waits()[c.id];
    wait.replies = replies_before;
    wait.deadline.start(control_timer_queue, usec_from_seconds(location_hook_wait_seconds),
                        callback_argument(hook_wait_over, c.id));
}

// user is filled in when exactly one user has this location as his own: one holder 201 gives
// "201", while none or two give an empty string. Users who merely fall back to the tenant default
// are not counted.
str location_entry(int tenant, int location, int default_location) {
    int_set holders = users::rows.find_all(users::domain, str(tenant), users::location, str(location));
    str user = holders.size() == 1 ? account_name(*holders.begin()) : str();
    str out = format_text("{\"id\":\"%d\",\"name\":%j,\"user\":%j",
                          {format_arg_int(location), format_arg_str(locations::rows.get(location, locations::name)),
                           format_arg_str(user)});
    for (const location_column& l : location_columns) {
        if (l.cell.text == locations::name.text) continue;
        out += format_text(",\"%s\":%j", {format_arg_cstr(l.member), format_arg_str(locations::rows.get(location, l.cell))});
    }
    out += format_text(",\"timestamp\":%s,\"active\":%s}",
                       {format_arg_str(str(locations::rows.get(location, locations::timestamp).to_long())),
                        format_arg_cstr(location == default_location ? "true" : "false")});
    return out;
}

void locations_list(rest_reply& reply, int tenant) {
    int default_location = domains::rows.get(tenant, domains::default_location).to_int();
    str out;
    for (int location : locations::rows.find_all(locations::domain, str(tenant))) {
        if (!out.empty()) out += ',';
        out += location_entry(tenant, location, default_location);
    }
    reply.json_ok("[" + out + "]");
}

// Adds a location when the query has no id and changes the named one otherwise. Body and id are
// checked before the first write, so a refused request leaves the tables and the event log as they
// were.
void locations_post(const rest_call& request, rest_reply& reply) {
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"name", rest_field_type::string}, {"comment", rest_field_type::string},
                         {"street", rest_field_type::string}, {"apartment", rest_field_type::string},
                         {"city", rest_field_type::string}, {"state", rest_field_type::string},
                         {"zip", rest_field_type::string}, {"country", rest_field_type::string},
                         {"callback", rest_field_type::string}, {"latitude", rest_field_type::string},
                         {"longitude", rest_field_type::string}, {"webhook", rest_field_type::string},
                         {"email", rest_field_type::string}, {"page", rest_field_type::string},
                         {"file", rest_field_type::string},
                         {"user", rest_field_type::string, field_limit::account_name},
                         {"active", rest_field_type::string_or_boolean, field_limit::account_name}},
                        json, error))
        return reply.body_refused(error);
    str id;
    query_args1(request.query, "id", id);
    bool adding = id.empty();
    int location = id.to_int();
    if (!adding && !location_of_tenant(location, request.tenant)) return domain_unsupported(reply);
    if (adding) {
        // The new row gets its tenant at once, since location_of_tenant and both lists find it
        // through that cell.
        location = locations::rows.new_row(false);
        locations::rows.set(location, locations::domain, str(request.tenant), false, false);
    }
    extlog_add_for_domain(request.tenant, request.origin(),
                          format_text("Set location %j to %s",
                                      {format_arg_str(json.get_string(str("name"))), format_arg_str(request.body)}));
    // A member that is missing from the body keeps its stored value, so a client can post just
    // what changes.
    for (const location_column& l : location_columns)
        if (json.has_string(str(l.member)))
            locations::rows.set(location, l.cell, json.get_string(str(l.member)), false, false);
    if (json.has_string(str("user"))) {
        int account = account_find_by_alias(request.tenant, json.get_string(str("user")));
        // A name that resolves to no account is passed over without an error; the location itself
        // is still saved.
        if (account > 0) users::rows.set(account, users::location, str(location), true, true);
    }
    locations::rows.set(location, locations::timestamp, str(long(time(nullptr))), true, true);
    // active may be a boolean or a string, and of the strings just "true" switches on. Switching
    // off clears the tenant default if it names this location: with default 7, a false for 7
    // empties it and a false for 9 leaves 7 in place. Without the member the default is untouched.
    if (json.has_string(str("active")) || json.has_bool(str("active"))) {
        bool on = json.has_bool(str("active")) ? json.get_bool(str("active"), false)
                                               : json.get_string(str("active")) == "true";
        if (on) domains::rows.set(request.tenant, domains::default_location, str(location), true, true);
        else if (domains::rows.get(request.tenant, domains::default_location).to_int() == location)
            domains::rows.set(request.tenant, domains::default_location, str(), true, true);
    }
    // Taken before the hook is called; read afterwards, it would already include a reply made
    // during the call, and answer_or_wait would wait for one more.
    uint32_t before = request.connection.replies;
    bool handed =
        js_location_change(request.tenant, str(adding ? "add" : "change"), location, 0, request.connection.id);
    answer_or_wait(request.connection, reply, handed, before);
}

// The order matters: the hook is called while the row still exists, then the row goes, then the
// users and the tenant default that name it are cleared. A 504 after the wait does not undo the
// deletion.
void locations_delete(const rest_call& request, rest_reply& reply) {
    str id;
    query_args1(request.query, "id", id);
    int location = id.to_int();
    if (!location_of_tenant(location, request.tenant)) return domain_unsupported(reply);
    // Read before the deletion, because the event log entry below still needs it.
    str name = locations::rows.get(location, locations::name);
    uint32_t before = request.connection.replies;
    bool handed = js_location_change(request.tenant, str("delete"), location, 0, request.connection.id);
    locations::rows.delete_row(location);
    // An extension left naming the row would have no address on an emergency
    // call: it falls back to the tenant default (or none) instead.
    for (int account : users::rows.find_all(users::domain, str(request.tenant), users::location, str(location)))
        users::rows.set(account, users::location, str(), true, true);
    if (domains::rows.get(request.tenant, domains::default_location).to_int() == location)
        domains::rows.set(request.tenant, domains::default_location, str(), true, true);
    extlog_add_for_domain(request.tenant, request.origin(), format_text("Delete location %j", {format_arg_str(name)}));
    answer_or_wait(request.connection, reply, handed, before);
}

// Shows the location in effect: the extension's own, or the tenant default if it has none. With no
// own location and default 12, locid is "12", and the entry does not tell which of the two it was.
str extension_entry(int account, int default_location) {
    int location = users::rows.get(account, users::location).to_int();
    if (location == 0) location = default_location;
    str out = format_text("{\"user\":%j,\"locid\":\"%d\",\"locname\":%j",
                          {format_arg_str(account_name(account)), format_arg_int(location),
                           format_arg_str(locations::rows.get(location, locations::name))});
    for (const location_column& l : location_columns) {
        if (l.shown != in_list::address) continue;
        out += format_text(",\"%s\":%j", {format_arg_cstr(l.member), format_arg_str(locations::rows.get(location, l.cell))});
    }
    out += format_text(",\"timestamp\":%s}",
                       {format_arg_str(str(locations::rows.get(location, locations::timestamp).to_long()))});
    return out;
}

void location_list(rest_reply& reply, int tenant) {
    int default_location = domains::rows.get(tenant, domains::default_location).to_int();
    str extensions, list;
    for (int account : users::rows.find_all(users::domain, str(tenant), users::type, str("extensions"))) {
        if (!extensions.empty()) extensions += ',';
        extensions += extension_entry(account, default_location);
    }
    for (int location : locations::rows.find_all(locations::domain, str(tenant))) {
        if (!list.empty()) list += ',';
        list += format_text("{\"id\":\"%d\",\"name\":%j}",
                            {format_arg_int(location), format_arg_str(locations::rows.get(location, locations::name))});
    }
    reply.json_ok("{\"extensions\":[" + extensions + "],\"locations\":[" + list + "]}");
}

// Gives an extension a location or takes it away. A loc that names an existing row of another
// tenant is refused, whereas 0 or a number with no row clears the cell, which puts the extension
// back on the tenant default.
void location_assign(const rest_call& request, rest_reply& reply) {
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"user", rest_field_type::string, field_limit::account_name},
                         {"loc", rest_field_type::string_or_number, field_limit::account_name}},
                        json, error))
        return reply.body_refused(error);
    int account = account_find_by_alias(request.tenant, json.get_string(str("user")));
    if (account <= 0 || !account_is_extension(account)) return domain_unsupported(reply);
    int location = json.get_string(str("loc")).to_int();
    if (location > 0 && locations::rows.exists(location) && !location_of_tenant(location, request.tenant))
        return domain_unsupported(reply);
    users::rows.set(account, users::location, location_of_tenant(location, request.tenant) ? str(location) : str(),
                    true, true);
    account_sync_epid(request.origin(), request.tenant, account);
    reply.json_ok(str("true"));
}

}  // namespace

void rest_domain_locations(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method == "GET") return locations_list(reply, request.tenant);
    if (request.method == "POST") return locations_post(request, reply);
    if (request.method == "DELETE") return locations_delete(request, reply);
    domain_unsupported(reply);
}

void rest_domain_location(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method == "GET") return location_list(reply, request.tenant);
    if (request.method == "POST" || request.method == "PUT") return location_assign(request, reply);
    domain_unsupported(reply);
}

void rest_system_location(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    str sync;
    query_args1(request.query, "sync", sync);
    // The value of sync is not looked at, so any text but an empty one starts the sending; other
    // requests are logged and refused with 404.
    if (request.method != "GET" || sync.empty()) {
        LOG_AT(log_webserver, 4, 0, rest_unsupported_line(str("REST: Unsupported call for system admins")));
        return reply.refuse(404, "unsupported", str());
    }
    js_eani_sync();
    reply.json_ok(str("true"));
}
