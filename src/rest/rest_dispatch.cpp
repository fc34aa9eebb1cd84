/*
 * Takes one REST request from its raw path to the handler that answers it. rest_dispatch_request
 * bounds the body, splits the path into decoded segments, logs the request with its secrets masked
 * and calls route, which resolves the tenant and account named in the path into the rest_call and
 * looks the remaining word up in the route table. A path that resolves to nothing ends in a 404.
 * rest_routes_of_path walks the same path shapes without looking up accounts, for use before the
 * body is read, so the two must be changed together.
 */
#include "rest/rest_dispatch.h"
#include "features/report_mails.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "rest/rest_auth.h"
#include "rest/rest_body.h"
#include "rest/rest_replies.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "rest/rest_statistics.h"
#include "storage/save_log.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/web_log.h"
#include "web/web_services.h"
#include "web/web_session.h"
#include "web/http_replies.h"

namespace {

constexpr int log_body_bytes = 2048;
// The stars for form values; json_masker writes the same ones inside quotes, so that masked JSON
// stays JSON.
const str masked("********");

// ---- the request log line ----

bool contains_lower(const str& lower, const char* word) { return lower.find(str(word)) >= 0; }

// The JSON text with the value of every member whose name holds a secret
// replaced by "********", the rest kept byte for byte; false when the text is
// not one JSON value. Containers are walked with a stack of their own, so a
// deeply nested body costs memory, never the call stack.
class json_masker {
public:
    explicit json_masker(const str& text) : s(text), n(text.length()) {}

    // Copies the text while a small state machine says what may come next. With
    // {"user":"a","pin":[1,2]} the key pin sets mask_next, the colon leads to the value state,
    // skip_value jumps over [1,2] and the stars are written in its place:
    // {"user":"a","pin":"********"}. On false, out holds a partial copy that the caller must drop.
    bool run(str& out) {
        enum { value, value_or_end, key, key_or_end, colon, comma_or_end, done } state = value;
        bool mask_next = false;
        while (true) {
            copy_blanks(out);
            if (i >= n) break;
            int c = s.at(i);
            switch (state) {
                case value_or_end:
                    // A closing bracket is taken here only straight after the opening one. After a
                    // comma the state is value, so "[1,]" is refused.
                    if (c == ']') {
                        close(out, c);
                        state = stack.empty() ? done : comma_or_end;
                        continue;
                    }
                    [[fallthrough]];
                case value:
                    // The whole value is replaced, containers included, so nothing nested below a
                    // secret name reaches the log.
                    if (mask_next) {
                        int j = i;
                        if (!skip_value(j)) return false;
                        out += "\"********\"";
                        i = j;
                        mask_next = false;
                        state = stack.empty() ? done : comma_or_end;
                    } else if (c == '{' || c == '[') {
                        // The stack holds one opening bracket per container still open; its last
                        // one decides which closing bracket fits and whether a comma is followed
                        // by a key or a value.
                        stack += char(c);
                        out += char(c);
                        i++;
                        state = c == '{' ? key_or_end : value_or_end;
                    } else {
                        int j = i;
                        if (!(c == '"' ? skip_string(j) : skip_scalar(j))) return false;
                        out += s.substr(i, j - i);
                        i = j;
                        state = stack.empty() ? done : comma_or_end;
                    }
                    break;
                case key_or_end:
                    if (c == '}') {
                        close(out, c);
                        state = stack.empty() ? done : comma_or_end;
                        continue;
                    }
                    [[fallthrough]];
                case key: {
                    int j = i;
                    if (c != '"' || !skip_string(j)) return false;
                    // The name is judged without its quotes: j stands one past the closing quote,
                    // so the name is j - i - 2 bytes long.
                    mask_next = rest_secret_name(s.substr(i + 1, j - i - 2));
                    out += s.substr(i, j - i);
                    i = j;
                    state = colon;
                    break;
                }
                case colon:
                    if (c != ':') return false;
                    out += ':';
                    i++;
                    state = value;
                    break;
                case comma_or_end:
                    if (c == ',') {
                        out += ',';
                        i++;
                        state = top() == '{' ? key : value;
                    } else if ((c == '}' && top() == '{') || (c == ']' && top() == '[')) {
                        close(out, c);
                        state = stack.empty() ? done : comma_or_end;
                    } else {
                        return false;
                    }
                    break;
                case done:
                    // Anything but blanks after the complete value means the text is not one JSON
                    // value.
                    return false;
            }
        }
        // Text that ends early, or holds only blanks, stops in another state and counts as not
        // JSON.
        return state == done;
    }

private:
    // A reference, not a copy: the text must outlive the masker.
    const str& s;
    int n;
    int i = 0;
    str stack;

    // Needs a stack that is not empty. It is asked only in comma_or_end, which is entered only
    // while a container is open.
    int top() const { return stack.at(stack.length() - 1); }
    void copy_blanks(str& out) {
        int start = i;
        while (i < n && (s.at(i) == ' ' || s.at(i) == '\t' || s.at(i) == '\r' || s.at(i) == '\n')) i++;
        if (i > start) out += s.substr(start, i - start);
    }
    void close(str& out, int c) {
        out += char(c);
        i++;
        stack = stack.left(stack.length() - 1);
    }
    // Starts with j on the opening quote and leaves it one past the closing quote. A backslash
    // steps over the byte after it, so an escaped quote does not end the string. False when the
    // closing quote is missing.
    bool skip_string(int& j) const {
        for (j++; j < n; j++) {
            if (s.at(j) == '\\') j++;
            else if (s.at(j) == '"') {
                j++;
                return true;
            }
        }
        return false;
    }
    // Takes the longest run of characters that a number or literal can hold, then accepts the
    // three literals or a run that begins with a digit or a minus. The inner form of a number is
    // not examined.
    bool skip_scalar(int& j) const {
        int start = j;
        while (j < n) {
            int c = s.at(j);
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E'))
                break;
            j++;
        }
        if (j == start) return false;
        str token = s.substr(start, j - start);
        if (token == "true" || token == "false" || token == "null") return true;
        int c = token.at(0);
        return (c >= '0' && c <= '9') || c == '-';
    }
    // A whole value, containers with their contents, for a member that is
    // written masked.
    bool skip_value(int& j) const {
        if (j < n && s.at(j) == '"') return skip_string(j);
        if (j >= n || (s.at(j) != '{' && s.at(j) != '[')) return skip_scalar(j);
        int depth = 0;
        while (j < n) {
            int c = s.at(j);
            // Strings are passed over whole, so a bracket inside one does not change the depth:
            // {"a":"}"} ends at its last brace.
            if (c == '"') {
                if (!skip_string(j)) return false;
                continue;
            }
            if (c == '{' || c == '[') depth++;
            else if (c == '}' || c == ']') depth--;
            j++;
            if (depth == 0) return true;
        }
        return false;
    }
};

void log_request(http_request& c, const str& method, const str& path, const str& body, const str& content_type,
                 const str& query) {
    // The line can go to the system's log, to the signed-in tenant's own log, or to both. When
    // neither wants it, the function returns before any masking work is done.
    bool system = log_enabled(log_webserver, 8);
    bool own = c.tcp.domain_id > 0 && log_enabled_for_domain(log_webserver, 8, c.tcp.domain_id);
    if (!system && !own) return;
    bool long_body = body.length() >= log_body_bytes;
    str text = format_text(long_body ? "REST: %s %s%s%s..." : "REST: %s %s%s%s",
                           {format_arg_str(method), format_arg_str(path), format_arg_cstr(query.empty() ? "" : "?"),
                            format_arg_str(rest_log_mask_query(query))});
    // The body is masked whole and cut afterwards. Cut first, a long JSON body would no longer
    // parse and only its size would be logged.
    str detail = rest_log_mask_body(body, content_type);
    if (long_body) detail = detail.left(log_body_bytes);
    web_log_write(log_webserver, 8, c.tcp.domain_id, system, own, text, detail);
}

// ---- resolution ----

void not_found(const rest_call& r) { rest_not_found(r.connection); }

void run_word(const rest_call& r, rest_root root, const str& word) {
    const rest_route* row = rest_route_find(root, word);
    // The row states how many segments its path needs at least; a shorter path is a 404, so a
    // handler can rely on that many being there.
    if (!row || r.count() < row->segments) return not_found(r);
    rest_route_run(*row, r);
}

// "self" below a tenant names the session's account only when it is an
// enabled account of that tenant: a session of one tenant must not reach
// another's account by the word.
int session_account_of(http_request& c, int tenant) {
    int account = c.get_session().attribute(str("id")).to_int();
    if (account <= 0 || !users::rows.exists(account) || account_is_disabled(account)) return 0;
    return account_domain_id(account) == tenant ? account : 0;
}

// "self" is the tenant recorded on the connection (its session's, or that of
// an extension's own Basic credentials), else the tenant whose administrator
// the request's Basic credentials are.
int self_tenant(http_request& c) {
    // A session decides even when its connection has no tenant: the result is then 0 and the Basic
    // credentials are not consulted.
    if (c.tcp.domain_id > 0 || c.has_session()) return c.tcp.domain_id;
    return rest_basic_tenant(c);
}

void route_domain(rest_call& r) {
    const str& name = r.segments[2];
    int tenant = name == "self" ? self_tenant(r.connection) : domain_find_by_name_exact(name);
    // Right credentials that "self" cannot resolve are told why, not met with
    // the empty 404 of an unknown tenant.
    if (name == "self" && tenant <= 0 && r.connection.tcp.domain_id <= 0 && !r.connection.has_session() &&
        rest_basic_tenant_ambiguous(r.connection)) {
        rest_body_error error;
        rest_refusal(error, 404, "several_tenants", str("tenant"));
        return rest_request_refuse(r.connection, error);
    }
    // A path that ends at the tenant's name has no word to look up and is not found.
    if (tenant > 0 && domains::rows.exists(tenant) && r.count() >= 4) {
        r.tenant = tenant;
        // In /rest/domain/acme/account/self/word, segment 3 is "account", segment 4 names the
        // account and segment 5 is the route's word. With nothing after "account" the path goes on
        // as an ordinary tenant word below.
        if (r.count() >= 5 && r.segments[3] == "account") {
            const str& who = r.segments[4];
            r.account = who == "self" ? session_account_of(r.connection, tenant) : account_find_by_alias(tenant, who);
            if (r.account == 0) return not_found(r);
            return run_word(r, rest_root::tenant_account, r.segment(5));
        }
        return run_word(r, rest_root::tenant, r.segments[3]);
    }
    // Reached when the tenant is unknown or the path too short. An image path still gets a
    // handler, which runs without r.tenant having been set by this function.
    if (r.count() >= 6 && r.segments[5] == "image") return run_word(r, rest_root::tenant_not_found, r.segments[5]);
    not_found(r);
}

void route_user(rest_call& r) {
    int account = r.segments[2] == "self" ? r.signed_in_account() : account_find_by_address(r.segments[2]);
    r.account = account;
    r.tenant = account > 0 ? account_domain_id(account) : 0;
    str word = r.segment(3);
    // Runs before the account is known to exist, so its handler must cope with an account of 0 and
    // a tenant of 0.
    if (word == "recs") return run_word(r, rest_root::user, word);
    bool exists = account > 0 && users::rows.exists(account);
    // Open to every kind of existing account, hence ahead of the tests for the kind.
    if (exists && word == "language") return run_word(r, rest_root::user, word);
    if (exists && account_is_hoot(account)) {
        if (word == "message") return run_word(r, rest_root::user_paging, word);
        return not_found(r);
    }
    // From here the kind of account picks the table: an extension uses the user routes, a door its
    // own, and anything else is not found.
    if (!exists || !account_is_extension(account)) {
        if (exists && account_is_door(account)) return run_word(r, rest_root::user_door, word);
        return not_found(r);
    }
    run_word(r, rest_root::user, word);
}

// Each row ties the word in the path to the users::type its account must have and to the routes
// below it. Routing, the body limit and rest_group_root_of all read this one table.
const rest_group_root group_roots[] = {
    {"attendant", "attendants", rest_root::attendant}, {"ivrnode", "ivrnodes", rest_root::ivrnode},
    {"page", "hoots", rest_root::page},               {"conference", "conferences", rest_root::conference},
    {"acd", "acds", rest_root::acd},                  {"hunt", "hunts", rest_root::hunt},
};

void route_group(rest_call& r, const rest_group_root& g) {
    const str& who = r.segments[2];
    // Only an attendant path knows "self"; under the other words it is looked up as an address
    // like any name.
    bool self = g.root == rest_root::attendant && who == "self";
    int account = self ? r.signed_in_account() : account_find_by_address(who);
    // The type must fit the word: the address of a hunt group under /rest/acd/ is a 404, so a
    // handler of one kind never gets a group of another.
    if (account <= 0 || users::rows.get(account, users::type) != g.type) return not_found(r);
    r.account = account;
    r.tenant = account_domain_id(account);
    run_word(r, g.root, r.segment(3));
}

void route(rest_call& r) {
    // With at least three segments assured here, the branches below may read segments[2] without a
    // test of their own.
    if (r.count() == 0 || r.segments[0] != "rest" || r.count() < 3) return not_found(r);
    const str& root = r.segments[1];
    if (root == "domain") return route_domain(r);
    if (root == "system") return run_word(r, rest_root::system, r.segments[2]);
    if (root == "account") {
        r.account = account_find_by_address(r.segments[2]);
        if (r.account == 0) return not_found(r);
        r.tenant = account_domain_id(r.account);
        return run_word(r, rest_root::account, r.segment(3));
    }
    if (root == "user") return route_user(r);
    for (const rest_group_root& g : group_roots)
        if (root == g.word) return route_group(r, g);
    not_found(r);
}

std::vector<str> decoded_segments(const str& path) {
    std::vector<str> segments;
    const char* d = path.data();
    int len = path.length();
    for (int i = 0; i < len;) {
        // Repeated, leading and trailing slashes make no segment: "/rest//system/x/" gives rest,
        // system and x.
        if (d[i] == '/') {
            i++;
            continue;
        }
        int end = i;
        while (end < len && d[end] != '/') end++;
        // Decoded only after the split, so an encoded slash (%2F) stays part of its name and does
        // not shift the segments behind it.
        segments.push_back(url_decode_form(path.substr(i, end - i), true));
        i = end;
    }
    return segments;
}

}  // namespace

// Gathers every route the path might reach, because the tenant and the kind of account are not
// resolved here. A root served by route but absent here would give no rows, and
// rest_route_body_limit would hold its bodies to the small JSON limit.
std::vector<const rest_route*> rest_routes_of_path(const str& path) {
    std::vector<str> segments = decoded_segments(path);
    std::vector<const rest_route*> rows;
    auto segment = [&](size_t k) { return k < segments.size() ? segments[k] : str(); };
    auto add = [&](rest_root root, const str& word) {
        if (const rest_route* row = rest_route_find(root, word)) rows.push_back(row);
    };
    if (segments.size() < 3 || segments[0] != "rest") return rows;
    const str& root = segments[1];
    if (root == "system") add(rest_root::system, segment(2));
    if (root == "account") add(rest_root::account, segment(3));
    if (root == "domain") {
        if (segment(3) == "account") add(rest_root::tenant_account, segment(5));
        else add(rest_root::tenant, segment(3));
        // Added whether or not the tenant exists, as route_domain finds that out only later.
        add(rest_root::tenant_not_found, segment(5));
    }
    if (root == "user")
        for (rest_root r : {rest_root::user, rest_root::user_paging, rest_root::user_door}) add(r, segment(3));
    for (const rest_group_root& g : group_roots)
        if (root == g.word) add(g.root, segment(3));
    return rows;
}

// Null for a root that is not one of the group kinds.
const rest_group_root* rest_group_root_of(rest_root root) {
    for (const rest_group_root& g : group_roots)
        if (g.root == root) return &g;
    return nullptr;
}

bool rest_secret_name(const str& name) {
    str lower = name.to_lower();
    if (lower == "csv" || lower == "csv1") return true;
    // Matched anywhere in the name and in any case, so "UserPIN" is masked, and so is "shipping",
    // which contains "pin". The two csv names above must match in full.
    for (const char* word : {"pass", "pin", "secret", "token", "hash", "key", "private"})
        if (contains_lower(lower, word)) return true;
    return false;
}

str rest_log_mask_query(const str& query) {
    if (query.empty()) return query;
    str out;
    bool first = true;
    for (const str& piece : str_split(query, '&', -1)) {
        if (!first) out += "&";
        first = false;
        int eq = piece.find('=');
        // The name is decoded for the test only and written as it came: "a=1&pin=2" becomes
        // "a=1&pin=********". A piece without an equals sign is kept whole.
        if (eq >= 0 && rest_secret_name(url_decode_form(piece.left(eq), true))) {
            out += piece.left(eq + 1);
            out += masked;
        } else {
            out += piece;
        }
    }
    return out;
}

str rest_log_mask_body(const str& body, const str& content_type) {
    if (body.empty()) return body;
    // Parameters such as a charset are cut off, so a form type that carries one is still
    // recognised as a form.
    str media = content_type.field(0, ';').trim(str(" \t\r\n")).to_lower();
    if (media == "application/x-www-form-urlencoded") return rest_log_mask_query(body);
    str out;
    json_masker masker(body);
    if (masker.run(out)) return out;
    // Where the text cannot be parsed, nobody can tell which bytes are secret, so only the size is
    // logged.
    return format_text("(%d bytes)", {format_arg_int(body.length())});
}

void rest_cors_preflight(http_request& c) {
    // The allowed origin is the one stored in the session, not the one the request claims. Without
    // a session, or with no origin in it, the preflight gets the 403 below.
    str origin = c.has_session() ? c.get_session().origin : str();
    if (!origin.empty()) {
        str head = format_text("%s 204 No Content\r\nAccess-Control-Allow-Origin: %s\r\n"
                               "Access-Control-Allow-Methods: POST, PUT, DELETE, GET, OPTIONS\r\n"
                               "Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Allow-Credentials: true\r\n"
                               "Access-Control-Max-Age: %s\r\nContent-Length: 0\r\n\r\n",
                               {format_arg_str(c.version), format_arg_str(origin),
                                format_arg_str(setting_value(setting_session_timeout))});
        // An internal request gets nothing sent, but its reply is logged all the same.
        if (!c.internal_request) c.send(head);
        c.log_reply(204, str("No Content"), head, str());
        return;
    }
    // No page of this server asked: the refusal says so like every other.
    str body = rest_refusal_body("no_session_origin", str());
    str head = format_text("%s 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n",
                           {format_arg_str(c.version), format_arg_int(body.length())});
    if (!c.internal_request) c.send(head + body);
    c.log_reply(403, str("Forbidden"), head, body);
}

void rest_queue_report_email(const rest_call& r, rest_reply& reply) {
    int group = r.account;
    int tenant = account_domain_id(group);
    if (r.count() >= 5 && r.tenant_admin()) {
        str form = users::rows.get(group, users::cdr_as_att);
        // The group's own attachment setting wins; when it is empty, the tenant's applies.
        if (form.empty()) form = domains::rows.get(tenant, domains::cdr_as_att);
        int days = r.count() >= 6 ? r.segments[5].to_int() : 1;
        if (days < 1) days = 1;
        // The number of days picks the period's name: 1 and 2 give day, 3 to 20 week, 21 to 60
        // month, and 61 or more quarter. A request for 7 days is thus a week, and one without a
        // number is 1 day.
        const char* period = days < 3 ? "day" : days < 21 ? "week" : days < 61 ? "month" : "quarter";
        // A hunt group is reported like a queue.
        email_queue_report(tenant, int_set(group), r.segments[4], days, str(period), form);
    }
    reply.json_ok(str("true"));
}

namespace {

// A body the handlers read as JSON: so declared, or beginning like a
// document whatever the type says. Uploads (audio, images, CSV) are not
// measured: their bytes would count as values.
bool json_body(const str& body, const str& content_type) {
    // The declared type is enough by itself; otherwise the first byte that is not a blank decides,
    // so a document sent under another type is measured too.
    if (is_json_content_type(content_type)) return true;
    int i = 0;
    while (i < body.length() && (body.at(i) == ' ' || body.at(i) == '\t' || body.at(i) == '\r' || body.at(i) == '\n')) i++;
    return i < body.length() && (body.at(i) == '[' || body.at(i) == '{');
}

}  // namespace

void rest_dispatch_request(http_request& c, const str& method, const str& path, const str& body,
                           const str& content_type, const str& host, const str& query) {
    // Answered before anything else, so a preflight is neither counted nor routed.
    if (method == "OPTIONS") return rest_cors_preflight(c);
    // Counted ahead of the body's check, so a request refused for its body counts as well.
    rest_count_request(path);
    rest_request_note(path);
    // A document that would expand past what one request may hold is refused
    // before any handler builds it.
    if (int verdict = json_body(body, content_type) ? json_text_bounds(body) : 0) {
        LOG_WEB(log_webserver, 4, c.tcp.domain_id,
                format_text("REST: Body of %d bytes from %s refused: %s",
                            {format_arg_int(body.length()), format_arg_str(rest_client_address(c)),
                             format_arg_str(str(verdict == 413 ? "too many JSON values" : "JSON nested too deep"))}));
        if (verdict == 413) rest_refuse(c, 413, "too_many_values", str());
        else rest_refuse(c, 400, "nested_too_deep", str());
        return;
    }
    rest_request_named named(method, path);
    // The record refers to the path and body given to this function, and route fills in the tenant
    // and account before a handler sees it.
    rest_call r{c, method, path, body, content_type, host, query, decoded_segments(path)};
    // Logged before routing, so the line stands ahead of whatever the handler logs.
    log_request(c, method, path, body, content_type, query);
    resource_scope scope("REST", path);
    // The request's saves go to the log together, before its reply leaves.
    save_group saves;
    route(r);
    // The session is asked for again after the handler has run, and stamped only if the connection
    // has one at that point.
    if (c.has_session()) web_session_stamp(c.get_session());
}
