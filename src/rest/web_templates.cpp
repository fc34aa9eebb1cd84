/*
 * Lists, reads, writes and deletes the copies of web files kept in the table webpages, each at
 * system, tenant or account level. The entry points at the end check the caller's rights, pack
 * level and ids into a scope and call serve, which picks the operation by method and name
 * argument. A row's level shows only in its domain and user columns, so lookup and creation must
 * agree on which stay empty. Reading falls back to wider levels, while writing and deleting touch
 * only the level's own row and then pass the change on to the loaded files and the web version.
 */
#include "rest/web_templates.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/webpages.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/str.h"
#include "rest/rest_query.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/encoding.h"
#include "util/json.h"
#include "web/web_files.h"
#include "web/web_services.h"
#include "web/web_version.h"
#include <vector>

namespace {

const str col_content("content"), col_comment("comment");
const str ivr_node_script_name("ivrnode.js");

enum class level { system, tenant, account };

// The level decides which ids count: tenant stays 0 at system level, and account is 0 except at
// account level. Account level needs both, because its rows are keyed by tenant and account.
struct scope {
    level at;
    int tenant = 0;
    int account = 0;
};

// The empty columns are part of the key. For one name, the system's copy has domain "" and user
// "", the copy of tenant 7 has "7" and "", and that of its account 42 has "7" and "42". Searching
// without the empty user would let an account's copy pass for the tenant's.
int system_row(const str& name) { return webpages::rows.find(webpages::name, name, webpages::domain, str(), webpages::user, str()); }
int tenant_row(int tenant, const str& name) {
    return webpages::rows.find(webpages::name, name, webpages::domain, str(tenant), webpages::user, str());
}
int account_row(const scope& s, const str& name) {
    return webpages::rows.find(webpages::name, name, webpages::domain, str(s.tenant), webpages::user, str(s.account));
}

// Finds the level's own copy without falling back, and gives 0 if there is none. write and remove
// rely on that: with a fallback, a tenant's edit would change the system's row.
int own_row(const scope& s, const str& name) {
    switch (s.at) {
        case level::system: return system_row(name);
        case level::tenant: return tenant_row(s.tenant, name);
        case level::account: return account_row(s, name);
    }
    return 0;
}

// The default the level's copies are compared with: the default file, at
// account level the tenant's file.
str reference_file(const scope& s, const str& name) {
    return get_file_for_domain(name, s.at == level::account ? s.tenant : 0);
}

// True when the file the copy was made from no longer equals the text kept in original. As
// original is filled only when a row is created, saving the copy again leaves the result as it
// was.
bool warn(const scope& s, int row) {
    return reference_file(s, webpages::rows.get(row, webpages::name)) != webpages::rows.get(row, webpages::original);
}

str as_base64(const str& text, bool base64) { return base64 ? base64_encode(text, 18) : text; }

void unsupported(rest_reply& reply) { reply.unsupported(str("web templates")); }

// Each level leaves out what its caller already knows: a tenant's list has no domain, an account's
// list neither domain nor user.
str list_object(const scope& s, int row) {
    str name = webpages::rows.get(row, webpages::name), comment = webpages::rows.get(row, webpages::comment);
    str user = account_name(webpages::rows.get(row, webpages::user).to_int());
    bool w = warn(s, row);
    if (s.at == level::system)
        return format_text("{\"name\":%j,\"domain\":%j,\"user\":%j,\"comment\":%j,\"warn\":%j}",
                           {format_arg_str(name), format_arg_str(domain_name(webpages::rows.get(row, webpages::domain).to_int())),
                            format_arg_str(user), format_arg_str(comment), format_arg_bool(w)});
    if (s.at == level::tenant)
        return format_text("{\"name\":%j,\"user\":%j,\"comment\":%j,\"warn\":%j}",
                           {format_arg_str(name), format_arg_str(user), format_arg_str(comment), format_arg_bool(w)});
    return format_text("{\"name\":%j,\"comment\":%j,\"warn\":%j}",
                       {format_arg_str(name), format_arg_str(comment), format_arg_bool(w)});
}

// The rows a list shows, in ascending id.
std::vector<int> listed_rows(const scope& s, const str& query) {
    str domain, user, name;
    bool has_domain = false, has_user = false, has_name = false;
    std::vector<int> rows;
    auto add = [&rows](const int_set& ids) {
        for (int id : ids) rows.push_back(id);
    };
    // Without a domain argument the system's list walks the whole table, copies of tenants and
    // accounts included, and a user argument then has no effect. With a domain it is narrowed to
    // that domain, and further by user if one is given.
    if (s.at == level::system) {
        query_args_found3(query, "name", name, has_name, "domain", domain, has_domain, "user", user, has_user);
        if (!has_domain)
            for (int id = webpages::rows.first(); id > 0; id = webpages::rows.next(id)) rows.push_back(id);
        else if (has_user) add(webpages::rows.find_all(webpages::domain, domain, webpages::user, user));
        else add(webpages::rows.find_all(webpages::domain, domain));
    } else if (s.at == level::tenant) {
        query_args_found2(query, "name", name, has_name, "user", user, has_user);
        // Without a user argument the search leaves the user column open, so a tenant's list holds
        // its own copies and those of its accounts.
        if (has_user) add(webpages::rows.find_all(webpages::domain, str(s.tenant), webpages::user, user));
        else add(webpages::rows.find_all(webpages::domain, str(s.tenant)));
    } else {
        add(webpages::rows.find_all(webpages::domain, str(s.tenant), webpages::user, str(s.account)));
    }
    return rows;
}

void list(rest_reply& reply, const scope& s, const str& query) {
    str out;
    for (int row : listed_rows(s, query)) {
        // A list object is never empty, so an empty out marks the first one, which takes no comma.
        if (!out.empty()) out += ',';
        out += list_object(s, row);
    }
    reply.json_ok("[" + out + "]");
}

void read(rest_reply& reply, const scope& s, const str& name, bool base64) {
    // Candidate rows go from the narrowest level to the widest, with 0 where a level has no copy.
    // For an account without a copy whose tenant has row 12 and whose system has row 5, the list
    // is 0, 12, 5 and row 12 supplies content and original.
    std::vector<int> tried;
    if (s.at == level::account) tried.push_back(account_row(s, name));
    if (s.at != level::system) tried.push_back(tenant_row(s.tenant, name));
    tried.push_back(system_row(name));
    str template_text = get_file_for_domain(name, 0);
    // What the caller sees if no level has a row. A row found below replaces content, while
    // template_text stays the default for comparison.
    str content = s.at == level::account ? get_file_for_domain(name, s.tenant) : template_text;
    str comment, original;
    for (size_t i = 0; i < tried.size(); i++) {
        int row = tried[i];
        if (!row) continue;
        content = webpages::rows.get(row, webpages::content);
        original = webpages::rows.get(row, webpages::original);
        // Index 0 is the caller's own level. A comment from a wider level is not shown, since it
        // describes a copy that is not the caller's.
        if (i == 0) comment = webpages::rows.get(row, webpages::comment);
        break;
    }
    reply.json_ok(
        format_text("{\"content\":%j,\"comment\":%j,\"original\":%j,\"template\":%j}",
                    {format_arg_str(as_base64(content, base64)), format_arg_str(comment),
                     format_arg_str(as_base64(original, base64)), format_arg_str(as_base64(template_text, base64))}));
}

// A definitions file is what a stored copy feeds: at system level every kind
// of file is built again, at tenant level only that tenant's plug-and-play
// definitions, and an account's copy, which any user may write, runs nothing.
void reload(const scope& s, const str& name) {
    if (s.at == level::system) reload_after_file_change(0, name);
    else if (s.at == level::tenant && pnp_definitions_file(name)) reload_after_file_change(s.tenant, name);
}

void update_version(const scope& s, const str& content) {
    switch (s.at) {
        case level::system: return web_version_update_system(content);
        case level::tenant: return web_version_update_domain(s.tenant, content);
        case level::account: return web_version_update_account(s.account, s.tenant, content);
    }
}

void write(const rest_call& request, rest_reply& reply, const scope& s, const str& name, bool base64) {
    int row = own_row(s, name);
    json_value json = json_value::from_text(request.body);
    event_origin origin = request.origin();
    // Logged before the creation below, because row is still 0 for a missing copy here and decides
    // the wording; afterwards it holds the new id. Changes at account level write no event.
    if (s.at == level::system)
        extlog_add_system(origin, format_text(row ? "Update web page %s" : "Create web page %s", {format_arg_str(name)}));
    else if (s.at == level::tenant && row)
        extlog_add_for_domain(s.tenant, origin, format_text("Edit custom template %s", {format_arg_str(name)}));
    if (!row) {
        row = webpages::rows.new_row(false);
        webpages::rows.set(row, webpages::name, name, false, false);
        // Domain and user are filled to match the keys own_row searches by. A system row sets
        // neither, and a column filled wrongly would make the next write create a second row.
        if (s.at != level::system) webpages::rows.set(row, webpages::domain, str(s.tenant), false, false);
        if (s.at == level::account) webpages::rows.set(row, webpages::user, str(s.account), false, false);
        // Kept as the base of the copy, for warn to compare with. It belongs in this branch, while
        // timestamp, comment and content are set again on each write.
        webpages::rows.set(row, webpages::original, reference_file(s, name), false, false);
        if (s.at == level::tenant)
            extlog_add_for_domain(s.tenant, origin, format_text("Create custom template %s", {format_arg_str(name)}));
    }
    webpages::rows.set(row, webpages::timestamp, format_time_gmt_month_first(int64_t(usec_time::now().seconds())), false, false);
    webpages::rows.set(row, webpages::comment, json.get_string(col_comment), false, false);
    str content = json.get_string(col_content);
    // Decoded before it is stored, so the table holds the plain file whichever encoding the caller
    // used, and update_version gets the same text.
    if (base64) content = base64_decode(content);
    webpages::rows.set(row, webpages::content, content, false, false);
    // The row is saved with all its fields set, and before reload, so that what is built again can
    // use the new copy.
    webpages::rows.save_row(row, true);
    reload(s, name);
    update_version(s, content);
    reply.json_ok(str("true"));
}

void remove(const rest_call& request, rest_reply& reply, const scope& s, const str& name) {
    int row = own_row(s, name);
    if (row) {
        event_origin origin = request.origin();
        // The event is logged while the row still exists, as the tenant's line reads the name from
        // it.
        if (s.at == level::system) extlog_add_system(origin, format_text("Delete web page %s", {format_arg_str(name)}));
        else if (s.at == level::tenant)
            extlog_add_for_domain(s.tenant, origin, format_text("Delete custom template %s",
                                                                {format_arg_str(webpages::rows.get(row, webpages::name))}));
        webpages::rows.delete_row(row);
        reload(s, name);
    }
    // After the deletion row serves only as a flag: false tells the caller that there was no copy,
    // which is not treated as an error. The version is updated with an empty text in either case.
    reply.json_ok(str(row ? "true" : "false"));
    update_version(s, str());
}

// Expects the rights to be checked already. The same encoding argument governs both directions:
// how read returns the texts and how write takes the content. Any value but exactly "base64" means
// plain text.
void serve(const rest_call& request, rest_reply& reply, const scope& s) {
    str name, encoding;
    bool has_name = false;
    query_args_found1(request.query, "name", name, has_name);
    query_args1(request.query, "encoding", encoding);
    bool base64 = encoding == "base64";
    // Has to come before the path check, which refuses an empty name. Other methods without a name
    // end there as unsupported.
    if (request.method == "GET" && !has_name) return list(reply, s, request.query);
    // The default of a file is read from the override directories on disk:
    // a name that climbs out of them is no web file (nor is an empty one).
    if (!path_is_safe(name)) return unsupported(reply);
    if (request.method == "GET") return read(reply, s, name, base64);
    if (request.method == "PUT" || request.method == "POST") return write(request, reply, s, name, base64);
    if (request.method == "DELETE") return remove(request, reply, s, name);
    unsupported(reply);
}

}  // namespace

void rest_system_webtempl(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    serve(request, reply, scope{level::system});
}

void rest_domain_webtempl(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    serve(request, reply, scope{level::tenant, request.tenant, 0});
}

void rest_user_webtempl(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    // The tenant comes from the account itself, so the fallback and the stored domain follow the
    // account.
    int tenant = account_domain_id(request.account);
    // An IVR node runs its own copy of its script with its tenant's rights: a
    // user who may only watch the node holds no such rights, and scripts know
    // no rights of a user to run it with instead. Only the administrators of
    // the tenant (and the system's) write or delete that copy.
    if (request.method != "GET" && account_is_ivr_node(request.account)) {
        str name;
        bool has_name = false;
        query_args_found1(request.query, "name", name, has_name);
        if (name == ivr_node_script_name && !request.tenant_admin()) return reply.permission_denied();
    }
    serve(request, reply, scope{level::account, tenant, request.account});
}
