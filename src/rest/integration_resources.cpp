/*
 * Answers the integration calls of three kinds of caller: system administrators manage the stored
 * package rows, tenant administrators list packages and open administration pages, and users get
 * the packages offered to them with their user pages. A package is either built-in or a table row,
 * and row number 0 stands for the built-in one wherever a row is passed along. Lists and edits are
 * answered as JSON through the rest_reply, while pages are written straight to the connection.
 * Actions go to the package's script, which answers later by itself.
 */
#include "rest/integration_resources.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/columns/domains.h"
#include "config/columns/integrations.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "script/integrations.h"
#include "script/js_hooks.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/json.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/http_replies.h"
#include "web/page_template.h"
#include "web/web_log.h"
#include <map>
#include <set>
#include <vector>

namespace {

const char unsupported_line[] = "REST: Unsupported call for integrations";

// The common refusal of the three resources: a log line under the tenant, with 0 for the system
// resource, and a 404 with the code "unsupported". Unknown packages, page types and methods mostly
// end here, so a client can't tell these cases apart by the answer.
void unsupported(rest_reply& reply, int tenant) {
    LOG_WEB(log_webserver, 4, tenant, rest_unsupported_line(str(unsupported_line)));
    reply.refuse(404, "unsupported", str());
}

// The columns a system POST writes, in the order it writes them.
const column written_columns[] = {integrations::prefix,   integrations::name,    integrations::dom_html,
                                  integrations::dom_css,  integrations::dom_js,  integrations::usr_html,
                                  integrations::usr_css,  integrations::usr_js,  integrations::code};

// The column's text doubles as its JSON key: system_get writes it as a member name, system_post
// looks it up in the body and row_cell compares it with a field name. Renaming a column therefore
// changes the REST interface too.
str column_text(const column& c) { return str(c.text, c.length); }

// Finds the column whose text equals the field name, which lets send_page use the same names for
// rows and built-in packages. A name that fits no column reads as empty text.
str row_cell(int row, const str& field) {
    for (const column& c : written_columns)
        if (column_text(c) == field) return integrations::rows.get(row, c);
    // The version is kept out of written_columns because system_post counts it up itself and does
    // not take it from the body, so it needs its own case here.
    if (field == "version") return integrations::rows.get(row, integrations::version);
    return str();
}

// A package field: of the row when there is one, else of the built-in package.
str package_field(int row, const str& identifier, const str& field) {
    return row > 0 ? row_cell(row, field) : integration_builtin_field(identifier, field);
}

// The object is left open on purpose: each caller closes it, either with "}" alone or with a last
// member such as ,"edit":true} before the brace. Without that the list is not valid JSON.
str summary(const str& identifier, const str& prefix, const str& name, const str& version) {
    return format_text("{\"identifier\":%j,\"prefix\":%j,\"name\":%j,\"version\":%j",
                       {format_arg_str(identifier), format_arg_str(prefix), format_arg_str(name),
                        format_arg_str(version)});
}

// The items must already be complete JSON texts, as nothing is quoted or escaped here. No items
// give [].
str joined_array(const std::vector<str>& items) {
    str out("[");
    for (size_t i = 0; i < items.size(); i++) {
        if (i) out += ',';
        out += items[i];
    }
    out += ']';
    return out;
}

// The first row of each identifier that is not built-in, in ascending row id.
std::vector<int> first_rows() {
    std::vector<int> out;
    std::set<str> seen;
    for (int row = integrations::rows.first(); row > 0; row = integrations::rows.next(row)) {
        str identifier = integrations::rows.get(row, integrations::identifier);
        // The same identifier can have several rows, one per tenant and a system-wide one.
        // insert() reports false for an identifier already seen, so rows 3 "a", 5 "a" and 8 "b"
        // give 3 and 8.
        if (integration_is_builtin(identifier) || !seen.insert(identifier).second) continue;
        out.push_back(row);
    }
    return out;
}

bool known_package(const str& identifier) {
    return integration_is_builtin(identifier) || integrations::rows.find(integrations::identifier, identifier) > 0;
}

// A page fetch: the field of the type from the row or the built-in package.
// False when the type is none of the three.
bool send_page(http_request& c, int row, const str& identifier, const str& type, const char* html_field,
               const char* css_field, const char* js_field) {
    if (type == "html") {
        str page = package_field(row, identifier, str(html_field));
        // The template expansion writes into the connection's output, so that is emptied first,
        // collected into the body and emptied again. Without the second reset the expanded page
        // would still stand in the output when the header is sent.
        c.tcp.output.reset();
        page_template_expand(c, page, str("pbxaui"));
        str body = c.tcp.output.join();
        c.tcp.output.reset();
        integration_page_reply(c, body, str("text/html"));
        return true;
    }
    if (type == "css") {
        integration_page_reply(c, package_field(row, identifier, str(css_field)), str("text/css; charset=utf-8"));
        return true;
    }
    if (type == "javascript") {
        integration_page_reply(c, package_field(row, identifier, str(js_field)), str("text/javascript"));
        return true;
    }
    // Nothing has been sent at this point, so the caller can still answer with a refusal.
    return false;
}

// An action to the package's script, which answers through its reply
// callback; nothing that can call it answers 503 now rather than at the idle
// close.
void send_action(http_request& c, rest_reply& reply, int tenant, int account, const str& identifier, const str& body) {
    if (!js_hook_onfrontend(tenant, account, identifier, c.id, body) && http_request_exists(c.id))
        reply.refuse(503, "no_script", str());
}

// ---- system resource ----

void system_get(rest_reply& reply, const str& identifier) {
    // Without an identifier the answer is the list with one summary per uploaded package; with one
    // it is that package in full, code and pages included.
    if (identifier.empty()) {
        std::vector<str> items;
        for (int row : first_rows())
            items.push_back(summary(integrations::rows.get(row, integrations::identifier),
                                    integrations::rows.get(row, integrations::prefix),
                                    integrations::rows.get(row, integrations::name),
                                    integrations::rows.get(row, integrations::version)) +
                            "}");
        return reply.json_ok(joined_array(items));
    }
    int row = integrations::rows.find(integrations::identifier, identifier);
    // Only table rows are served here, so a built-in package that has no row is refused like an
    // unknown one.
    if (row <= 0) return unsupported(reply, 0);
    str out = format_text("{\"identifier\":%j,\"prefix\":%j", {format_arg_str(identifier),
                                                               format_arg_str(integrations::rows.get(row, integrations::prefix))});
    str domain = integrations::rows.get(row, integrations::domain);
    // The key is written only when the cell names a tenant that exists. A system-wide package with
    // an empty cell, or one whose tenant has been deleted, comes without "domain".
    if (!domain.empty() && domain.to_int() > 0 && domains::rows.exists(domain.to_int()))
        out += format_text(",\"domain\":%d", {format_arg_int(domain.to_int())});
    out += format_text(",\"version\":%j", {format_arg_str(integrations::rows.get(row, integrations::version))});
    // The prefix, first of the written columns, is already out.
    for (size_t i = 1; i < sizeof written_columns / sizeof written_columns[0]; i++)
        out += format_text(",%j:%j", {format_arg_str(column_text(written_columns[i])),
                                      format_arg_str(integrations::rows.get(row, written_columns[i]))});
    out += '}';
    reply.json_ok(out);
}

// Creates the row of an identifier or edits the one it has, and answers the row id. An edit may be
// partial, since only the identifier is required.
void system_post(const rest_call& request, rest_reply& reply) {
    json_value object;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"identifier", rest_field_type::string, field_limit::free_text, rest_field_need::required},
                         {"prefix", rest_field_type::string, field_limit::free_text},
                         {"name", rest_field_type::string, field_limit::free_text},
                         {"dom_html", rest_field_type::string, field_limit::json_document},
                         {"dom_css", rest_field_type::string, field_limit::json_document},
                         {"dom_js", rest_field_type::string, field_limit::json_document},
                         {"usr_html", rest_field_type::string, field_limit::json_document},
                         {"usr_css", rest_field_type::string, field_limit::json_document},
                         {"usr_js", rest_field_type::string, field_limit::json_document},
                         {"code", rest_field_type::string, field_limit::json_document}},
                        object, error))
        return reply.body_refused(error);
    str identifier = object.get_string(str("identifier"));
    // Checked before a row is made, so this call never creates or changes a row under an empty or
    // a built-in identifier.
    if (identifier.empty() || integration_is_builtin(identifier)) return unsupported(reply, 0);
    int row = integrations::rows.find(integrations::identifier, identifier);
    // Remembered before row is replaced by the new row's id, because the event log line below has
    // to tell "Create" from "Edit".
    bool existing = row > 0;
    if (!existing) row = integrations::rows.new_row(false);
    extlog_add_system(request.origin(),
                      format_text("%s integration %s",
                                  {format_arg_str(str(existing ? "Edit" : "Create")), format_arg_str(identifier)}));
    integrations::rows.set(row, integrations::identifier, identifier, false, false);
    for (const column& col : written_columns) {
        str name = column_text(col);
        // A field that the body does not have as a string keeps its stored cell, so a client can
        // post the identifier and "code" alone without losing the pages.
        if (object.has_string(name)) integrations::rows.set(row, col, object.get_string(name), false, false);
    }
    // Every accepted POST raises the version by one, even when no field has changed: a stored 7
    // becomes 8. Clients see the number in the lists.
    int version = integrations::rows.get(row, integrations::version).to_int() + 1;
    integrations::rows.set(row, integrations::version, str(version), false, false);
    // The save comes after the last set, so that the row is stored together with its new version.
    integrations::rows.save_row(row, true);
    reply.json_ok(str(row));
}

void system_delete(const rest_call& request, rest_reply& reply, const str& identifier) {
    // Row 0 gathers the cases that must not be deleted, an empty or built-in identifier, and leads
    // them to the same refusal as an unknown one.
    int row = identifier.empty() || integration_is_builtin(identifier)
                  ? 0
                  : integrations::rows.find(integrations::identifier, identifier);
    if (row <= 0) return unsupported(reply, 0);
    extlog_add_system(request.origin(), format_text("Delete integration %s", {format_arg_str(identifier)}));
    integrations::rows.delete_row(row);
    reply.json_ok(str("true"));
}

// ---- user resource ----

str offer_list(int tenant, int account) {
    std::vector<str> items;
    // The cell maps package identifiers to offers. With {"a":{"group":"all"},"b":{"group":"12"}}
    // everyone is offered "a", and only members of group 12 are offered "b".
    json_value intpub = json_value::from_text(domains::rows.get(tenant, domains::intpub));
    if (intpub.type() != json_type_object) return str("[]");
    std::map<str, const json_value*> offers;
    // The map puts the offers in order of identifier, and emplace keeps the first of two equal
    // keys. It holds pointers to the parsed values, not copies, so intpub must stay alive and
    // unchanged while the offers are read.
    for (const auto& member : intpub.object_members()) offers.emplace(member.first, &member.second);
    for (const auto& [identifier, value] : offers) {
        if (value->type() != json_type_object) continue;
        str group = value->get_string(str("group"));
        // An offer without a group is offered to nobody, which differs from "all".
        if (group.empty()) continue;
        if (group != "all" && !group_has_member(tenant, group.to_int(), account)) continue;
        str prefix, name, version, page;
        if (integration_is_builtin(identifier)) {
            name = integration_builtin_field(identifier, str("name"));
            version = integration_builtin_field(identifier, str("version"));
            page = integration_builtin_field(identifier, str("usr_html"));
        } else {
            int row = integrations::rows.find(integrations::identifier, identifier);
            // An offer can outlast its package: once the row is gone the entry is left out, and
            // the rest of the list is still answered.
            if (row <= 0) continue;
            prefix = integrations::rows.get(row, integrations::prefix);
            name = integrations::rows.get(row, integrations::name);
            version = integrations::rows.get(row, integrations::version);
            page = integrations::rows.get(row, integrations::usr_html);
        }
        // "settings" tells the client whether there is a user page to open, which is the case when
        // usr_html is not empty. A built-in package always shows an empty prefix, as none is set
        // for it above.
        items.push_back(summary(identifier, prefix, name, version) +
                        (page.empty() ? str(",\"settings\":false}") : str(",\"settings\":true}")));
    }
    return joined_array(items);
}

}  // namespace

int integration_find_for_tenant(const str& identifier, int tenant) {
    // An empty domain cell marks the system-wide row. With row 3 for tenant 7 and row 5 with an
    // empty domain, tenant 7 gets row 3 and tenant 8 gets row 5.
    int row = integrations::rows.find(integrations::identifier, identifier, integrations::domain, str(tenant));
    if (row > 0) return row;
    row = integrations::rows.find(integrations::identifier, identifier, integrations::domain, str());
    return row > 0 ? row : 0;
}

// Builds the whole HTTP reply by hand and sends it on the connection, so a caller must not answer
// through its rest_reply afterwards.
void integration_page_reply(http_request& c, const str& body, const str& type) {
    str header = c.version;
    header += " 200 Ok\r\nDate: ";
    header += http_date_now();
    header += "\r\n";
    // The compression gets the header as well as the body, so it runs before the header is
    // finished. Content-Length must count the bytes of sent, which can be fewer than those of
    // body.
    str sent = deflate_if_accepted(c, type, body, header);
    header += c.content_type_headers(type);
    header += format_text("Server: %s\r\nConnection: keep-alive\r\nContent-Length: %d\r\n%s\r\n",
                          {format_arg_str(c.server_name()), format_arg_int(sent.length()),
                           format_arg_str(c.extra_reply_headers())});
    c.send_header_and_body(header, sent);
    // The log gets the body as it was before compression, so that it stays readable.
    c.log_reply(200, str("Ok"), header, body);
}

void rest_system_integrations(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    str identifier;
    // Used by GET and DELETE only; a POST takes the identifier from its body.
    query_args1(request.query, "identifier", identifier);
    if (request.method == "GET") return system_get(reply, identifier);
    if (request.method == "POST") return system_post(request, reply);
    if (request.method == "DELETE") return system_delete(request, reply, identifier);
    unsupported(reply, 0);
}

void rest_domain_integrations(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    str identifier, type;
    query_args2(request.query, "identifier", identifier, "type", type);
    if (request.method == "GET" && !identifier.empty()) {
        // A row is preferred to the built-in package of the same identifier here, while
        // rest_user_integrations looks at the built-in one first.
        int row = integration_find_for_tenant(identifier, request.tenant);
        if (row > 0 && integrations::rows.exists(row)) {
            if (!send_page(request.connection, row, identifier, type, "dom_html", "dom_css", "dom_js"))
                unsupported(reply, request.tenant);
            return;
        }
        // Reached without a usable row. Row 0 makes send_page read the built-in fields, and a type
        // it does not know falls through to the refusal.
        if (integration_is_builtin(identifier) &&
            send_page(request.connection, 0, identifier, type, "dom_html", "dom_css", "dom_js"))
            return;
        return unsupported(reply, request.tenant);
    }
    if (request.method == "GET") {
        std::vector<str> items;
        std::set<str> listed;
        for (const str& identifier_builtin : integration_builtin_identifiers()) {
            // Built-in identifiers are entered first, so a table row with the same identifier is
            // not listed a second time as editable. The same set then drops repeated rows of one
            // identifier.
            listed.insert(identifier_builtin);
            items.push_back(summary(identifier_builtin, str(), integration_builtin_field(identifier_builtin, str("name")),
                                    integration_builtin_field(identifier_builtin, str("version"))) +
                            ",\"edit\":false}");
        }
        for (int row = integrations::rows.first(); row > 0; row = integrations::rows.next(row)) {
            str id = integrations::rows.get(row, integrations::identifier);
            if (!listed.insert(id).second) continue;
            items.push_back(summary(id, integrations::rows.get(row, integrations::prefix),
                                    integrations::rows.get(row, integrations::name),
                                    integrations::rows.get(row, integrations::version)) +
                            ",\"edit\":true}");
        }
        return reply.json_ok(joined_array(items));
    }
    // The script gets account 0 for an administrator's action, where the user resource passes the
    // user's account.
    if (request.method == "POST" && !identifier.empty() && known_package(identifier))
        return send_action(request.connection, reply, request.tenant, 0, identifier, request.body);
    unsupported(reply, request.tenant);
}

void rest_user_integrations(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    str identifier, type;
    query_args2(request.query, "identifier", identifier, "type", type);
    if (request.method == "GET" && !identifier.empty()) {
        // A built-in package is taken as row 0 without any table lookup, so a row of the same
        // identifier can't replace its user page.
        int row = integration_is_builtin(identifier) ? 0 : integration_find_for_tenant(identifier, request.tenant);
        // Row 0 alone does not tell a built-in package from one not found, hence the second test.
        // A page type that send_page does not know goes on to the refusal at the end.
        if ((row > 0 || integration_is_builtin(identifier)) &&
            send_page(request.connection, row, identifier, type, "usr_html", "usr_css", "usr_js"))
            return;
    } else if (request.method == "GET") {
        return reply.json_ok(offer_list(request.tenant, request.account));
    } else if (request.method == "POST" && !identifier.empty()) {
        // An unknown package is answered with a plain false here, not with the 404 that the tenant
        // resource gives.
        if (!known_package(identifier)) return reply.json_ok(str("false"));
        return send_action(request.connection, reply, request.tenant, request.account, identifier, request.body);
    }
    unsupported(reply, request.tenant);
}
