/*
 * Builds JSON reports of live calls from the call and leg tables and serves them to users who hold
 * the emergency permission. The request handler picks the calls, one by its id or the tenant's
 * whole set with priority 911, and turns each into an object with emergency_call_json, which in
 * turn adds one object per active leg. Nothing is cached: a report reads the tables as they stand
 * when it is built.
 */
#include "rest/emergency_calls.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_legs.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_records.h"
#include "config/columns/extensions.h"
#include "config/columns/locations.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/format.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

// Writes the comma first, so the text so far must already hold a member, or the caller must cut
// that comma as leg_json does. The name goes in as it is and has to be a plain literal; the value
// is written as a JSON string by %j.
void member(str& out, const char* name, const str& value) {
    out += format_text(",\"%s\":%j", {format_arg_cstr(name), format_arg_str(value)});
}

// Every part is added with a leading comma, and substr(1) drops the first one at the end. That
// works because codec, user-agent and source are added for each leg, so the text is not empty even
// without a trunk or account.
str leg_json(int leg) {
    str out;
    int trunk = legs.get(leg, leg_col::trunk).to_int();
    // If the trunk's row is gone while the leg still carries its number, the member is left out.
    if (trunk > 0 && trunks::rows.exists(trunk))
        out += format_text(",\"trunk\":{\"name\":%j}", {format_arg_str(trunks::rows.get(trunk, trunks::name))});
    int ext = legs.get(leg, leg_col::account);
    if (ext != 0)
        out += format_text(",\"extension\":{\"name\":%j,\"number\":%j}",
                           {format_arg_str(account_display_name(ext)), format_arg_str(account_name(ext))});
    member(out, "codec", legs.get(leg, leg_col::codec));
    member(out, "user-agent", legs.get(leg, leg_col::user_agent));
    member(out, "source", legs.get(leg, leg_col::remote_address));
    str recordings;
    for (const str& file : str_split_list(legs.get(leg, leg_col::recording_modes), ' ')) {
        if (!recordings.empty()) recordings += ',';
        rest_json_append(recordings, file);
    }
    out += ",\"recording\":[" + recordings + "]";
    return "{" + out.substr(1) + "}";
}

}  // namespace

str emergency_call_json(int call) {
    str out = format_text("{\"sequence\":%d", {format_arg_int(call)});
    int primary = cobjs.get(call, cobj_col::primary_leg);
    int user = legs.get(primary, leg_col::account);
    // Without an account on the primary leg, which reads as 0, the report goes out with no user
    // members at all.
    if (user != 0) {
        member(out, "user-number", account_name(user));
        member(out, "user-name", account_display_name(user));
        member(out, "user-room", users::rows.get(user, users::room));
        member(out, "user-building", users::rows.get(user, users::building));
        member(out, "user-department", users::rows.get(user, users::department));
        if (account_is_extension(user)) member(out, "user-position", account_setting(user, extensions::position));
    }
    name_addr from = name_addr::from_text(cobjs.get(call, cobj_col::from));
    member(out, "from-number", from.uri.get_user());
    member(out, "from-name", from.get_display_name());
    name_addr to = name_addr::from_text(cobjs.get(call, cobj_col::to));
    member(out, "to-number", to.uri.get_user());
    member(out, "to-name", to.get_display_name());
    out += ",\"now\":" + usec_time::current().to_text();
    out += ",\"start\":" + usec_time::from_seconds_text(cobjs.text(call, cobj_col::start_time)).to_text();
    usec_time connect = usec_time::from_seconds_text(cobjs.text(call, cobj_col::connect_time));
    // A zero time means that no connect time is recorded; the reader sees this by the missing
    // member.
    if (!connect.is_zero()) out += ",\"connect\":" + connect.to_text();
    str leg_list;
    for (int leg : cobj_active_legs(call)) {
        if (!leg_list.empty()) leg_list += ',';
        leg_list += leg_json(leg);
    }
    out += ",\"legs\":[" + leg_list + "]";
    int location = cobjs.get(call, cobj_col::emergency_location);
    // A call with no location, or whose location row no longer exists, is reported without the
    // location members.
    if (location > 0 && locations::rows.exists(location)) {
        struct cell {
            const char* name;
            column c;
        };
        const cell cells[] = {{"location-name", locations::name},         {"location-comment", locations::comment},
                              {"location-street", locations::street},     {"location-apartment", locations::apartment},
                              {"location-city", locations::city},         {"location-state", locations::state},
                              {"location-zip", locations::zip},           {"location-country", locations::country},
                              {"location-callback", locations::callback}, {"location-latitude", locations::latitude},
                              {"location-longitude", locations::longitude}};
        for (const cell& l : cells) member(out, l.name, locations::rows.get(location, l.c));
    }
    return out + "}";
}

void rest_user_emergency(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    if (!group_permission(tenant, request.account, str("emergency"))) return reply.permission_denied();
    if (request.method != "GET") return reply.not_found();
    str id;
    query_args1(request.query, "id", id);
    if (!id.empty()) {
        // Searching by tenant and call id together keeps another tenant's call out of reach: its
        // id gives not found here.
        int call = cobjs.find(cobj_col::domain, tenant, cobj_col::call_id, id);
        if (call <= 0) return reply.not_found();
        return reply.json_ok(emergency_call_json(call));
    }
    str out;
    // With no id the answer is an array, and a tenant without such calls gets [] rather than not
    // found.
    for (int call : cobjs.find_all(cobj_col::domain, tenant, cobj_col::priority, str("911"))) {
        if (!out.empty()) out += ',';
        out += emergency_call_json(call);
    }
    reply.json_ok("[" + out + "]");
}
