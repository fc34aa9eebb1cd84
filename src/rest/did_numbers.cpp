/*
 * Answers the DID requests of two routes over the same user_alias rows: one for the system
 * administrator across tenants, one bound to the tenant of the request. The entry points at the
 * end check the caller's right first, answer GET with a list, and otherwise pick a handler by the
 * "cmd" member of the JSON body. Handlers finish their checks before they create or change a row,
 * so a refused request leaves nothing half written. A DID can also be its user's outbound number
 * (users::ani), so deleting one clears that copy before the row goes.
 */
#include "rest/did_numbers.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_numbers.h"
#include "config/account_change.h"
#include "config/account_delete.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/tenant_delete.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"
#include "util/json.h"

namespace {

// Used both to write new rows and to filter the lists, so a row added here is one the lists find.
const str type_did("did");

// A DID without a user has no outbound number; the empty text spares a lookup in users.
str ani_of(const str& account) { return account.empty() ? str() : users::rows.get(account.to_int(), users::ani); }

// Clears the outbound number of the alias's user when it is exactly this DID; a different number
// stays. The user is read from the alias row, so this has to run before the row is deleted.
void clear_ani_if(int alias, const str& did) {
    int account = user_alias::rows.get(alias, user_alias::user).to_int();
    if (account > 0 && users::rows.get(account, users::ani) == did) users::rows.set(account, users::ani, str(), true, true);
}

// Called once a new row is complete, so that what is rebuilt from the tables already includes it.
void caches_renew(int tenant) {
    group_cache_rebuild(tenant);
    mailbox_group_cache_clear(tenant);
}

// A refused change also goes out through json_ok, with the text false: clients have to read the
// body to tell the outcomes apart.
void reply_bool(rest_reply& reply, bool ok) { reply.json_ok(str(ok ? "true" : "false")); }

void system_list(rest_reply& reply) {
    str out;
    // Walks the whole table, tenants mixed, and skips aliases of other types. The comma depends on
    // what is already in the text, so skipped rows leave no gap.
    for (int row = user_alias::rows.first(); row > 0; row = user_alias::rows.next(row)) {
        if (user_alias::rows.get(row, user_alias::type) != type_did) continue;
        str user = user_alias::rows.get(row, user_alias::user);
        if (!out.empty()) out += ',';
        out += format_text(
            "{\"did\":%j,\"name\":%j,\"dom\":%j,\"user\":%j,\"ani\":%j,\"trunk\":%j,\"areas\":%j,\"text\":%j,"
            "\"comment\":%j}",
            {format_arg_str(user_alias::rows.get(row, user_alias::name)), format_arg_str(user_alias::rows.get(row, user_alias::display)),
             format_arg_str(user_alias::rows.get(row, user_alias::domain)), format_arg_str(user), format_arg_str(ani_of(user)),
             format_arg_str(user_alias::rows.get(row, user_alias::trunk)), format_arg_str(user_alias::rows.get(row, user_alias::areas)),
             format_arg_str(user_alias::rows.get(row, user_alias::text)), format_arg_str(user_alias::rows.get(row, user_alias::comment))});
    }
    reply.json_ok("[" + out + "]");
}

// Shared by an unknown DID, an unknown "cmd" and an unhandled method, which therefore look alike
// to the client.
void system_not_found(rest_reply& reply) { reply.unsupported_text(str("REST: Unsupported cmd or DID not found.")); }

void system_add(const rest_call& request, rest_reply& reply, const json_value& json) {
    str dom = json.get_string(str("dom")), user = json.get_string(str("user")), did = json.get_string(str("did"));
    int tenant = dom.to_int();
    // A number of no tenant would be reached by calls that nobody owns.
    if (tenant <= 0 || !domains::rows.exists(tenant)) return reply_bool(reply, false);
    // The duplicate check uses the normalised number and spans all tenants, so two spellings that
    // normalise alike cannot both be added.
    str number = account_normalize_phone_number(tenant, did);
    if (user_alias::rows.find(user_alias::name, number) > 0) return reply_bool(reply, false);
    extlog_add_system(request.origin(), format_text("Add DID %s", {format_arg_str(number)}));
    int row = user_alias::rows.new_row(false);
    user_alias::rows.set(row, user_alias::domain, dom, false, false);
    // A user of another tenant is not linked: the DID is still created, but without a user.
    if (!user.empty() && account_domain_id(user.to_int()) == tenant) user_alias::rows.set(row, user_alias::user, user, false, false);
    user_alias::rows.set(row, user_alias::name, number, false, false);
    // The number as it was typed is kept for display, while lookups go by the normalised name.
    user_alias::rows.set(row, user_alias::display, did, false, false);
    user_alias::rows.set(row, user_alias::text, json.get_string(str("text")), false, false);
    user_alias::rows.set(row, user_alias::comment, json.get_string(str("comment")), false, false);
    if (json.get_string(str("outbound")) == "true" && !user.empty() && users::rows.exists(user.to_int()))
        users::rows.set(user.to_int(), users::ani, number, true, true);
    user_alias::rows.set(row, user_alias::trunk, json.get_string(str("trunk")), false, false);
    user_alias::rows.set(row, user_alias::areas, json.get_string(str("areas")), false, false);
    // Written after the other columns: until the type is set, the type test in system_list passes
    // over the unfinished row.
    user_alias::rows.set(row, user_alias::type, type_did, true, true);
    caches_renew(tenant);
    reply_bool(reply, true);
}

// The text is compared as sent, without normalising, so the client has to send the "did" value the
// list gave it. The lookup is not limited to a tenant.
void system_delete(const rest_call& request, rest_reply& reply, const json_value& json) {
    str did = json.get_string(str("did"));
    int row = did.empty() ? 0 : user_alias::rows.find(user_alias::name, did);
    if (row <= 0) return system_not_found(reply);
    extlog_add_system(request.origin(), format_text("Delete DID %s", {format_arg_str(did)}));
    // Needs the alias row for its user, hence before the deletion.
    clear_ani_if(row, did);
    user_alias_delete(row);
    reply_bool(reply, true);
}

// The tenant's own policy wins; an empty one falls back to the system-wide setting.
str policy_of(int tenant) {
    str policy = domains::rows.get(tenant, domains::didr);
    return policy.empty() ? setting_value(setting_didr) : policy;
}

void tenant_list(rest_reply& reply, int tenant) {
    str policy = policy_of(tenant);
    int_set rows;
    // The policy decides whose numbers are shown. For tenant 3 with trunks 7 and 9, "system" gives
    // the DIDs of all tenants, "trunk" those whose trunk is 7 or 9 whatever their domain, and any
    // other text, empty included, those whose domain is 3.
    if (policy == "system") {
        rows = user_alias::rows.find_all(user_alias::type, type_did);
    } else if (policy == "trunk") {
        for (int trunk : trunks::rows.find_all(trunks::domain, str(tenant)))
            rows.insert_all(user_alias::rows.find_all(user_alias::trunk, str(trunk), user_alias::type, type_did));
    } else {
        rows = user_alias::rows.find_all(user_alias::domain, str(tenant), user_alias::type, type_did);
    }
    str out;
    for (int row : rows) {
        str user = user_alias::rows.get(row, user_alias::user);
        if (!out.empty()) out += ',';
        // Unlike system_list this leaves out domain, text and comment; under the wider policies
        // the rows may belong to another tenant.
        out += format_text("{\"did\":%j,\"name\":%j,\"user\":%j,\"ani\":%j,\"trunk\":%j,\"areas\":%j}",
                           {format_arg_str(user_alias::rows.get(row, user_alias::name)),
                            format_arg_str(user_alias::rows.get(row, user_alias::display)), format_arg_str(user),
                            format_arg_str(ani_of(user)), format_arg_str(user_alias::rows.get(row, user_alias::trunk)),
                            format_arg_str(user_alias::rows.get(row, user_alias::areas))});
    }
    // The list is already JSON and goes in with %s; %j would turn it into one quoted string.
    reply.json_ok(format_text("{\"policy\":%j,\"numbers\":[%s]}", {format_arg_str(policy), format_arg_str(out)}));
}

void tenant_assign(const rest_call& request, rest_reply& reply, const json_value& json) {
    str did = json.get_string(str("did"));
    int account = account_find_by_alias(request.tenant, json.get_string(str("assign")));
    // Bound to the tenant, so a number that is merely visible through the policy cannot be
    // assigned here.
    int row = user_alias::rows.find(user_alias::name, did, user_alias::domain, str(request.tenant));
    if (account <= 0 || row <= 0) return reply_bool(reply, false);
    int previous = user_alias::rows.get(row, user_alias::user).to_int();
    user_alias::rows.set(row, user_alias::user, str(account), true, true);
    // An account whose last alias was this DID is deleted with the move. The new user must be
    // stored first, or the search would still find this row. If account 12 held just this DID and
    // it goes to 15, no row names 12 any more and 12 is deleted; with a further alias it stays.
    // Assigning to the same account again deletes nothing.
    if (previous > 0 && previous != account && user_alias::rows.find(user_alias::user, str(previous)) == 0) account_delete(previous);
    // The outbound number follows the DID on request, and the script hook is told of the change.
    if (json.get_bool(str("outbound"), false)) {
        users::rows.set(account, users::ani, did, true, true);
        js_eani_change(request.tenant, account, did, true);
    }
    extlog_add_for_domain(
        request.tenant, request.origin(),
        format_text("Assign DID %j to user %s", {format_arg_str(did), format_arg_str(account_name(account))}));
    reply_bool(reply, true);
}

// Any setting but "false", an empty one included, lets tenant administrators add and delete; a
// system administrator may do so regardless. Assigning does not ask this.
bool tenant_may_change(const rest_call& call) {
    return setting_value(setting_ani_dom_admin) != "false" || call.system_admin();
}

void tenant_add(const rest_call& call, rest_reply& reply, const json_value& json) {
    if (!tenant_may_change(call)) return reply.permission_denied();
    str did = json.get_string(str("did")), user = json.get_string(str("user")), trunk = json.get_string(str("trunk"));
    str number = account_normalize_phone_number(call.tenant, did);
    // Searched without a tenant: a number held by another tenant is refused as well.
    if (user_alias::rows.find(user_alias::name, number) > 0) return reply_bool(reply, false);
    int account = user.empty() ? 0 : account_find_by_alias(call.tenant, user);
    // A named user must resolve to an account of this tenant. Without a name the account stays 0
    // and the DID is added unassigned.
    if (!user.empty() && (account <= 0 || account_domain_id(account) != call.tenant)) return reply.permission_denied();
    // The trunk must be the tenant's own; a global trunk of someone else is open to system
    // administrators alone. An empty trunk is accepted and stored empty.
    if (!trunk.empty()) {
        int t = trunk.to_int();
        bool own = trunks::rows.exists(t) && trunks::rows.get(t, trunks::domain).to_int() == call.tenant;
        bool global = trunks::rows.exists(t) && trunks::rows.get(t, trunks::global) == "true";
        if (!own && !(global && call.system_admin())) return reply.permission_denied();
    }
    // From here on nothing is refused, so no path leaves an incomplete row behind.
    int row = user_alias::rows.new_row(false);
    user_alias::rows.set(row, user_alias::domain, str(call.tenant), false, false);
    if (account > 0) {
        user_alias::rows.set(row, user_alias::user, str(account), false, false);
        if (json.get_string(str("outbound")) == "true") users::rows.set(account, users::ani, number, true, true);
    }
    user_alias::rows.set(row, user_alias::name, number, false, false);
    user_alias::rows.set(row, user_alias::display, did, false, false);
    user_alias::rows.set(row, user_alias::trunk, trunk, false, false);
    user_alias::rows.set(row, user_alias::type, type_did, true, true);
    user_alias::rows.set(row, user_alias::areas, json.get_string(str("areas")), true, true);
    caches_renew(call.tenant);
    str trunk_name = trunk.empty() ? str() : trunks::rows.get(trunk.to_int(), trunks::name);
    extlog_add_for_domain(call.tenant, call.origin(),
                          format_text("Add DID %j to trunk %j", {format_arg_str(number), format_arg_str(trunk_name)}));
    reply_bool(reply, true);
}

void tenant_delete(const rest_call& call, rest_reply& reply, const json_value& json) {
    if (!tenant_may_change(call)) return reply.permission_denied();
    str did = json.get_string(str("did"));
    // An empty number counts as unknown without a search, and a DID of another tenant is not
    // found.
    int row = did.empty() ? 0 : user_alias::rows.find(user_alias::name, did, user_alias::domain, str(call.tenant));
    if (row <= 0) return reply_bool(reply, false);
    // Reads the user from the row, so it has to come before did_remove.
    clear_ani_if(row, did);
    did_remove(call.tenant, row);
    extlog_add_for_domain(call.tenant, call.origin(), format_text("Delete DID %j", {format_arg_str(did)}));
    reply_bool(reply, true);
}

}  // namespace

void rest_system_did(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method == "GET") return system_list(reply);
    // PUT is taken like POST here, whereas the tenant route accepts POST only. An unknown command
    // falls through to the common refusal.
    if (request.method == "POST" || request.method == "PUT") {
        json_value json = json_value::from_text(request.body);
        str cmd = json.get_string(str("cmd"));
        if (cmd == "add") return system_add(request, reply, json);
        if (cmd == "delete") return system_delete(request, reply, json);
    }
    system_not_found(reply);
}

void rest_domain_did(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method == "GET") return tenant_list(reply, request.tenant);
    if (request.method == "POST") {
        json_value json = json_value::from_text(request.body);
        str cmd = json.get_string(str("cmd"));
        if (cmd == "assign") return tenant_assign(request, reply, json);
        if (cmd == "add") return tenant_add(request, reply, json);
        if (cmd == "delete") return tenant_delete(request, reply, json);
        // An unknown command is answered with false; the unsupported text below is kept for other
        // methods.
        return reply_bool(reply, false);
    }
    reply.unsupported_text(str("REST: Unsupported call for domain DID"));
}
