/*
 * Builds one account's JSON object by appending to a string, and serves a tenant's users list and
 * the deletion of an account on top of it. The list handler settles the caller's rights first,
 * walks the tenant's ids as a paged window and hands each remaining account to the JSON builder
 * together with the disabled text it has already read. The change feed uses the same builder
 * without administrator rights, so a member added there reaches both outputs.
 */
#include "rest/account_records.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_delete.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/extensions.h"
#include "config/columns/images.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "core/str.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/table.h"
#include "util/text.h"
#include <vector>

namespace {


// The numbers of a caller-ID list: each blank-separated entry without its
// ":" suffix, in the tenant's number form.
void number_array(str& out, int tenant, const str& list) {
    out += '[';
    bool first = true;
    for (const str& piece : str_split(list, ' ', -1)) {
        // Skipped before the comma is written, so an empty piece leaves no gap in the array: "a:1
        // b" gives two entries, not three.
        if (piece.empty()) continue;
        int colon = piece.find(':');
        if (!first) out += ',';
        first = false;
        rest_json_append(out, account_normalize_phone_number(tenant, colon < 0 ? piece : piece.left(colon)));
    }
    out += ']';
}

// Writes its own leading comma, so the object must already hold a member. The name goes in
// unescaped and has to be plain text.
void member(str& out, const char* name, const str& value) {
    out += ",\"";
    out += name;
    out += "\":";
    rest_json_append(out, value);
}

}  // namespace

str account_json(int tenant, int account, bool admin, const str& disabled) {
    str id(account);
    str type = users::rows.get(account, users::type);
    bool extension = type == extensions_table_name;
    str out("{\"id\":");
    rest_json_append(out, id);
    member(out, "usertype", type);
    // The type row has its own id, kept in the users row; the account id would address a different
    // extension.
    if (extension) member(out, "euse", extensions::rows.get(users::rows.get(account, users::id).to_int(), extensions::euse));
    member(out, "name", account_name(account));
    out += ",\"alias\":[";
    bool first = true;
    for (int alias : user_alias::rows.find_all(user_alias::user, id)) {
        if (!first) out += ',';
        first = false;
        rest_json_append(out, user_alias::rows.get(alias, user_alias::name));
    }
    out += "],\"ani\":";
    number_array(out, tenant, users::rows.get(account, users::ani));
    out += ",\"eani\":";
    if (extension) number_array(out, tenant, account_setting(account, extensions::eani));
    else out += "[]";
    member(out, "displayname", account_display_name(account));
    // The caller's text counts only for an administrator; otherwise the member is left out
    // altogether.
    if (admin) out += disabled == "true" ? ",\"disabled\":true" : ",\"disabled\":false";
    // Just the text "false" hides an account; an empty cell reads as visible.
    out += users::rows.get(account, users::visible) == "false" ? ",\"visible\":false" : ",\"visible\":true";
    // True only for a picture stored at exactly this resolution; the same picture in another size
    // does not count.
    bool icon = images::rows.find(images::user, id, images::domain, str(tenant), images::category, str("picture"), images::resolution,
                            str("150x150")) > 0;
    out += icon ? ",\"icon\":true" : ",\"icon\":false";
    // The column's own name becomes the member name, so renaming a column changes the JSON clients
    // receive.
    for (const column& c : {users::department, users::building, users::room}) member(out, c.text, users::rows.get(account, c));
    out += '}';
    return out;
}

str account_change_json(int tenant, int account) { return account_json(tenant, account, false, str()); }

void rest_domain_users(const rest_call& request, rest_reply& reply) {
    bool admin = request.tenant_admin();
    // Being signed in as a user is not enough: the account must also belong to the tenant in the
    // path.
    if (!admin && !(request.user(request.signed_in_account()) &&
                    account_domain_id(request.signed_in_account()) == request.tenant))
        return reply.permission_denied();
    if (request.method == "GET") {
        list_paging paging;
        list_paging::parse(paging, request.query.empty() ? str("page=1&size=100000") : request.query);
        // The page is a window of the tenant's ids; the accounts a user may
        // not see leave gaps in it rather than pulling later ones in.
        int64_t skip = paging.skip();
        // The window is half open: a skip of 50 and a size of 50 cover positions 50 to 99.
        int64_t end = skip + paging.size;
        int64_t position = 0;
        bool first = true;
        str body("[");
        for (int account : users::rows.find_all(users::domain, str(request.tenant))) {
            if (position >= end) break;
            if (position++ < skip) continue;
            str disabled = users::rows.get(account, users::disabled);
            if (!admin && disabled == "true") continue;
            if (!first) body += ',';
            first = false;
            body += account_json(request.tenant, account, admin, disabled);
        }
        body += ']';
        return reply.json_ok(body);
    }
    if (request.method == "DELETE") {
        if (!admin) return reply.permission_denied();
        str id;
        query_args1(request.query, "id", id);
        int account = id.to_int();
        // The tenant comparison keeps an administrator from deleting another tenant's account by
        // id. A missing, zero or foreign id falls through to the unsupported reply.
        if (!id.empty() && account > 0 && users::rows.get(account, users::domain).to_int() == request.tenant) {
            account_delete(account);
            return reply.json_ok(str("true"));
        }
    }
    reply.unsupported(str("domain settings"));
}
