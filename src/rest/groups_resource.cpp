/*
 * Answers reads, changes and deletions of a tenant's groups. rest_groups works out once who is
 * calling and with what rights, and the handler for the method tests that caller against the group
 * named in the query or body. Group and permission rows are shared by the whole program: a row
 * with an empty owner is a shared group, one with an owner is personal. A change to an existing
 * group reads its address book scope before touching the row, reports the old and new scope
 * afterwards and then rebuilds the tenant's group cache, so that order has to be kept.
 */
#include "rest/groups_resource.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/event_log.h"
#include "config/group_changes.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/json_check.h"
#include "web/web_log.h"

namespace {

// These serve as the JSON member names, and send_post also tells them apart by address, so each
// must stay one single object.
const str col_name("name"), col_flag("flag"), col_data("data"), col_members("members");

// Lives for one call only, since it holds a reference to the request.
struct caller {
    const rest_call& request;
    int tenant;
    // 0 when the path names a tenant and no account; rest_groups then lets only an administrator
    // through.
    int user;
    bool admin;
    bool holder;   // the "group" right
};

// The same answer goes out for a group that is absent, belongs to another tenant or is closed to
// the caller, so the reply does not tell these apart.
void unsupported(rest_reply& reply) { reply.unsupported_text(str("REST: Unsupported call for user")); }

// The id comes straight from the client, so its sign and the row's existence are tested before a
// cell is read. It must run before may_read and may_edit, which do not compare the group's tenant
// themselves.
bool of_tenant(int tenant, int group) { return group > 0 && groups::rows.exists(group) && groups::rows.get(group, groups::domain) == str(tenant); }

bool may_read(const caller& w, int group) {
    return w.admin || (w.user && group_has_member_or_owner(w.tenant, group, w.user)) || w.holder;
}

// Tells whether membership of this group carries the "group" right itself. A right holder who
// could edit such a group could pass the right on to others, so may_edit and the plain list leave
// it out for holders.
bool grants_group_right(int group) { return group_permissions::rows.find(group_permissions::ref, str(group), group_permissions::name, str("group")) > 0; }

// The owner test comes last and stands alone: a holder who owns a group that grants the "group"
// right fails the second test but still passes the third.
bool may_edit(const caller& w, int group) {
    if (w.admin) return true;
    if (w.holder && !grants_group_right(group)) return true;
    return w.user != 0 && groups::rows.get(group, groups::owner).to_int() == w.user;
}

// Builds an object from permission name to scope, for example {"acd":"sales","group":""} for two
// rows. A group without rows gives {}.
str permissions_json(int group) {
    str out("{");
    for (int row : group_permissions::rows.find_all(group_permissions::ref, str(group))) {
        if (out.length() > 1) out += ',';
        out += format_text("%j:%j", {format_arg_str(group_permissions::rows.get(row, group_permissions::name)),
                                     format_arg_str(group_permissions::rows.get(row, group_permissions::scope))});
    }
    out += '}';
    return out;
}

str group_entry(int group) {
    // The permissions are finished JSON and go in with %s; %j would quote them a second time as a
    // string.
    return format_text("{\"id\":%d,\"name\":%j,\"data\":%j,\"permissions\":%s}",
                       {format_arg_int(group), format_arg_str(groups::rows.get(group, groups::name)),
                        format_arg_str(groups::rows.get(group, groups::data)), format_arg_str(permissions_json(group))});
}

str list_entry(const caller& w, int group) {
    bool owner = groups::rows.get(group, groups::owner) == str(w.user);
    // This is shorter than may_edit because send_get has already filtered the list: a holder sees
    // a group that grants the "group" right only when he owns it, and then he may edit it anyway.
    bool edit = owner || w.admin || w.holder;
    return format_text("{\"id\":%d,\"name\":%j,\"data\":%j,\"permissions\":%s,\"members\":%j,\"owner\":%s,\"edit\":%s}",
                       {format_arg_int(group), format_arg_str(groups::rows.get(group, groups::name)),
                        format_arg_str(groups::rows.get(group, groups::data)), format_arg_str(permissions_json(group)),
                        format_arg_str(groups::rows.get(group, groups::members)), format_arg_cstr(owner ? "true" : "false"),
                        format_arg_cstr(edit ? "true" : "false")});
}

// Expects a list that already holds its opening bracket, so a length of 1 means no item yet and no
// comma.
void append(str& list, const str& item) {
    if (list.length() > 1) list += ',';
    list += item;
}

// The first argument present decides the kind of answer, in the order group, member, permission,
// scope; the later ones are then ignored. With none of them the caller gets the list of groups he
// can manage or belongs to.
void send_get(const caller& w, rest_reply& reply, const str& query) {
    str group_arg, scope, member, permission;
    query_args4(query, "group", group_arg, "scope", scope, "member", member, "permission", permission);
    if (!group_arg.empty()) {
        int group = group_arg.to_int();
        if (!of_tenant(w.tenant, group) || !may_read(w, group)) return unsupported(reply);
        return reply.json_ok(format_text(
            "{\"name\":%j,\"flag\":%j,\"data\":%j,\"members\":%j,\"permissions\":%s}",
            {format_arg_str(groups::rows.get(group, groups::name)),
             format_arg_str(groups::rows.get(group, groups::flag)),
             format_arg_str(groups::rows.get(group, groups::data)),
             format_arg_str(groups::rows.get(group, groups::members)), format_arg_str(permissions_json(group))}));
    }
    str list("[");
    if (!member.empty()) {
        int account = account_find_by_alias(w.tenant, member);
        // An alias that matches no account yields an empty list, not an error.
        if (account > 0)
            for (int group : group_account_groups(w.tenant, account)) append(list, group_entry(group));
        return reply.json_ok(list + "]");
    }
    if (!permission.empty()) {
        // A permission without a target is a yes or no question and gets a bare true or false. The
        // others get an array of the names of the accounts they reach. On the tenant path, where
        // user is 0, the answers are false and [].
        if (permission_without_target(permission))
            return reply.json_ok(str(w.user && group_permission(w.tenant, w.user, permission) ? "true" : "false"));
        str type;
        query_args1(query, "type", type);
        if (type.empty() && permission == "acd") type = acds_table_name;
        if (w.user)
            for (int account : group_permission_targets(w.tenant, w.user, permission, type)) {
                // The name is written straight into the list by rest_json_append, so the comma has
                // to be set here and not by append.
                if (list.length() > 1) list += ',';
                rest_json_append(list, account_name(account));
            }
        return reply.json_ok(list + "]");
    }
    str t(w.tenant);
    if (!scope.empty()) {
        if (w.user)
            for (int group : groups::rows.find_all(groups::domain, t)) {
                // The "scope" argument is compared with the permission's name, not with its scope
                // column.
                if (group_permissions::rows.find(group_permissions::ref, str(group), group_permissions::name, scope) <= 0) continue;
                str owner = groups::rows.get(group, groups::owner);
                // Membership counts only for shared groups; a personal group appears for its owner
                // alone, even if the user is listed among its members.
                if (owner == str(w.user) || (owner.empty() && group_has_member_or_owner(w.tenant, group, w.user)))
                    append(list, group_entry(group));
            }
        return reply.json_ok(list + "]");
    }
    for (int group : groups::rows.find_all(groups::domain, t)) {
        str owner = groups::rows.get(group, groups::owner);
        bool listed;
        // An administrator sees the shared groups and no personal ones. A holder sees shared
        // groups that do not grant the "group" right plus his own, and anyone else the shared
        // groups he belongs to plus his own.
        if (w.admin) listed = owner.empty();
        else if (w.holder) listed = (owner.empty() && !grants_group_right(group)) || owner == str(w.user);
        else listed = (owner.empty() && group_has_member_or_owner(w.tenant, group, w.user)) || owner == str(w.user);
        if (listed) append(list, list_entry(w, group));
    }
    reply.json_ok(list + "]");
}

void note(const caller& w, const str& text) { extlog_add_for_domain(w.tenant, w.request.origin(), text); }

// A numeric "id" changes that group and a body without one creates a group, which needs a "name".
// A body that is no object meets neither condition and ends in the unsupported reply.
void send_post(const caller& w, rest_reply& reply, const str& body) {
    // A broken text is no request: the reader would keep what it half-read.
    json_value request = json_text_is_object(body) ? json_value::from_text(body) : json_value();
    rest_body_error error;
    if (request.type() == json_type_object &&
        !rest_members_check(request,
                            {{"name", rest_field_type::string, field_limit::person_name},
                             {"id", rest_field_type::number},
                             {"shared", rest_field_type::boolean},
                             {"permissions", rest_field_type::object}},
                            error))
        return reply.body_refused(error);
    if (request.type() == json_type_object && request.has_number(str("id"))) {
        int group = request.get_int(str("id"));
        if (!of_tenant(w.tenant, group) || !may_edit(w, group)) return unsupported(reply);
        // Has to be read before the first cell is set, as the old scope cannot be worked out from
        // the changed row.
        str old_scope = group_adrbook_scope(w.tenant, group);
        const struct {
            // A reference, so that the address tests in the loop see the constants themselves.
            // With a copy no address would match and each change would be logged as one of
            // members.
            const str& member;
            column cell;
        } members[] = {{col_name, groups::name}, {col_flag, groups::flag}, {col_data, groups::data},
                       {col_members, groups::members}};
        for (const auto& m : members) {
            // A member left out of the body keeps its stored value, while an empty string is a
            // value and replaces it.
            if (!request.has_string(m.member)) continue;
            str value = request.get_string(m.member);
            // An unchanged value is neither stored nor logged, so a client may send the whole
            // group back.
            if (value == groups::rows.get(group, m.cell)) continue;
            // Read afresh on each pass. As the name is handled first, renaming "a" to "b" together
            // with new data logs the data change under "b".
            str name = groups::rows.get(group, groups::name);
            if (&m.member == &col_name) note(w, format_text("Set group name to %j", {format_arg_str(value)}));
            else if (&m.member == &col_flag) note(w, format_text("Set group flag to %j", {format_arg_str(value)}));
            else if (&m.member == &col_data)
                note(w, format_text("Set group %j data to %s", {format_arg_str(name), format_arg_str(value)}));
            else note(w, format_text("Set group %j members to %s", {format_arg_str(name), format_arg_str(value)}));
            groups::rows.set(group, m.cell, value, true, true);
        }
        // Permissions from a caller who is no administrator are passed over without an error; the
        // rest of the change still takes effect.
        if (w.admin && request.has_object(str("permissions")))
            group_permissions_store(w.tenant, group, request, w.request.origin());
        group_adrbook_scope_changed(w.tenant, old_scope, group_adrbook_scope(w.tenant, group));
        group_cache_rebuild(w.tenant);
        return reply.json_ok(str(group));
    }
    if (request.type() != json_type_object || !request.has_string(col_name)) return unsupported(reply);
    str name = request.get_string(col_name);
    int group = groups::rows.new_row(false);
    groups::rows.set(group, groups::domain, str(w.tenant), false, false);
    // On the tenant path the group is always shared. On an account's path it takes administrator
    // or "group" rights and "shared":true; otherwise the group is personal. So account 12 with the
    // right who posts only a name gets a group owned by 12.
    bool shared = (w.admin || w.holder) && (w.user == 0 || request.get_bool(str("shared"), false));
    if (shared) {
        note(w, format_text("Create group %j", {format_arg_str(name)}));
    } else {
        groups::rows.set(group, groups::owner, str(w.user), false, false);
        note(w, format_text("Create group %j for user %s", {format_arg_str(name), format_arg_str(account_name(w.user))}));
    }
    groups::rows.set(group, groups::name, name, false, false);
    groups::rows.set(group, groups::data, request.get_string(col_data), false, false);
    if (request.has_string(col_members)) {
        str members = request.get_string(col_members);
        note(w, format_text("Set group %j members to %s", {format_arg_str(name), format_arg_str(members)}));
        groups::rows.set(group, groups::members, members, false, false);
    }
    groups::rows.save_row(group, true);
    if (w.admin && request.has_object(str("permissions")))
        group_permissions_store(w.tenant, group, request, w.request.origin());
    // The empty old scope stands for a group that did not exist before.
    group_adrbook_scope_changed(w.tenant, str(), group_adrbook_scope(w.tenant, group));
    group_cache_rebuild(w.tenant);
    reply.json_ok(str(group));
}

// With "member" only that account is taken out of the group; without it the whole group goes.
void send_delete(const caller& w, rest_reply& reply, const str& query) {
    str group_arg, member;
    query_args2(query, "group", group_arg, "member", member);
    int group = group_arg.to_int();
    if (group_arg.empty() || !of_tenant(w.tenant, group) || !may_edit(w, group)) return unsupported(reply);
    str name = groups::rows.get(group, groups::name);
    if (member.empty()) {
        str text = format_text("Delete group %j", {format_arg_str(name)});
        LOG_WEB(log_general, 6, w.tenant, text);
        note(w, text);
        // Name and scope are both taken while the row still exists, since group_delete comes next.
        str old_scope = group_adrbook_scope(w.tenant, group);
        group_delete(w.tenant, group);
        group_adrbook_scope_changed(w.tenant, old_scope, str());
    } else {
        int account = account_find_by_alias(w.tenant, member);
        str members_text = groups::rows.get(group, groups::members);
        int_set members = group_members_from_text(w.tenant, name, members_text);
        // An unknown alias or an account outside the group changes nothing, yet the reply is still
        // true, so repeating a removal does no harm.
        if (account > 0 && members.contains(account)) {
            str old_scope = group_adrbook_scope(w.tenant, group);
            members.erase(account);
            groups::rows.set(group, groups::members, group_members_to_text(w.tenant, members_text, members), true, true);
            str text = format_text("Remove member %s from group %j", {format_arg_str(member), format_arg_str(name)});
            LOG_WEB(log_general, 6, w.tenant, text);
            note(w, text);
            group_adrbook_scope_changed(w.tenant, old_scope, group_adrbook_scope(w.tenant, group));
        }
    }
    group_cache_rebuild(w.tenant);
    reply.json_ok(str("true"));
}

}  // namespace

void rest_groups(const rest_call& request, rest_reply& reply) {
    int user = request.account;
    bool admin = request.tenant_admin();
    // An account's path is open to that account and to the tenant's administrator, the bare tenant
    // path to the administrator alone.
    if (!admin && !(user != 0 && request.user(user))) return reply.permission_denied();
    // The user is the account in the path, not necessarily the one signed in: a group an
    // administrator creates there without "shared" belongs to that account.
    caller w{request, request.tenant, user, admin, user != 0 && group_permission(request.tenant, user, str("group"))};
    if (request.method == "GET") return send_get(w, reply, request.query);
    if (request.method == "POST") return send_post(w, reply, request.body);
    if (request.method == "DELETE") return send_delete(w, reply, request.query);
    unsupported(reply);
}
