/*
 * Carries out a user's door command from a POST: the checks come first, then the action word picks
 * open, close or a timed opening, and the outcome goes to the log and back as JSON. The query
 * names the door, which is resolved within the user's own tenant. A refusal returns at once, so
 * the door calls are reached with a granted, existing door.
 */
#include "rest/door_control.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/doors.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "features/door_opener.h"
#include "rest/rest_query.h"

namespace {

// The text must hold two %s, filled in the order first, second; the callers pass user and door, or
// action and door for an unknown action.
void door_log(int tenant, const char* text, const str& first, const str& second) {
    LOG_AT_WITH_DOMAIN(log_general, 4, tenant, format_text(text, {format_arg_str(first), format_arg_str(second)}));
}

}  // namespace

void rest_user_door(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    if (request.method != "POST") return reply.unsupported(str("door"));
    int tenant = account_domain_id(request.account);
    str door_text, action;
    query_args2(request.query, "door", door_text, "action", action);
    int door = account_find_by_alias(tenant, door_text);
    str user = account_name(request.account);
    // The grant is tested before the door's existence, so a user without it gets 403 whatever the
    // name resolved to.
    if (!group_permission_for(tenant, request.account, door, str("door"))) {
        str reason = format_text("Extension %s is not allowed to control door %s",
                                 {format_arg_str(user), format_arg_str(door_text)});
        LOG_AT_WITH_DOMAIN(log_general, 4, tenant, reason);
        return reply.send(403, str("Permission Denied"), str("application/json"),
                            format_text("{\"reason\":%j}", {format_arg_str(reason)}));
    }
    if (door <= 0 || !account_is_door(door)) return reply.not_found();
    LOG_AT_WITH_DOMAIN(log_general, 4, account_domain_id(door),
                       format_text("Opening door %s", {format_arg_str(door_text)}));
    if (action == "open") {
        door_open(door);
        door_log(tenant, "Extension %s opened the door %s", user, door_text);
    } else if (action == "close") {
        door_close(door);
        door_log(tenant, "Extension %s closed the door %s", user, door_text);
    } else if (action == "click") {
        // A click takes its length from the door's own setting: "12" passes 12, an empty one
        // passes 5.
        str open = account_setting(door, doors::open);
        door_open_for(door, open.empty() ? 5 : open.to_int());
        door_log(tenant, "Extension %s clicked the door %s", user, door_text);
    } else {
        door_log(tenant, "Unknwo action %s for door %s", action, door_text);
        return reply.not_found();
    }
    reply.json_ok(format_text("{\"door\":%j,\"action\":%j}", {format_arg_str(door_text), format_arg_str(action)}));
}
