/*
 * Delivers, stores and deletes pictures held in a table under an account, a tenant or the whole
 * system, each with a category and a resolution. rest_image fixes the scope and checks the right
 * to it, then hands both to the handler for the method. Reading falls back from the narrow scope
 * to the wider ones, while storing and deleting touch exactly the scope and resolution named. The
 * kind of a picture is judged by its bytes, on upload to accept or refuse it and on delivery to
 * decide whether scripts are barred. Each change ends with a new web version for its scope.
 */
#include "rest/images.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/columns/images.h"
#include "config/event_log.h"
#include "config/field_limits.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "rest/rest_query.h"
#include "storage/table.h"
#include "net/tcp_connection.h"
#include "util/date_format.h"
#include "web/http_request.h"
#include "web/file_replies.h"
#include "web/http_replies.h"
#include "web/web_log.h"
#include "web/web_version.h"

namespace {

const str type_png("image/png"), type_jpeg("image/jpeg"), type_svg("image/svg+xml");

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The name must end here, or an element such as <svgfoo> would pass for <svg>.
bool svg_name_ends(int c) { return is_blank(c) || c == '>' || c == '/'; }

// An XML document whose first element is <svg>: declarations, comments and a
// document type may come first.
bool is_svg(const str& bytes) {
    int n = bytes.length(), i = 0;
    // Steps over a UTF-8 byte order mark, which may stand before the first tag.
    if (bytes.starts_with("\xEF\xBB\xBF")) i = 3;
    while (i < n) {
        while (i < n && is_blank(bytes.at(i))) i++;
        // Nine characters are enough for "<!doctype", the longest opening compared below.
        str rest = bytes.substr(i, 9);
        int end = -1;
        if (rest.starts_with("<?")) {
            end = bytes.find(str("?>"), i);
            if (end >= 0) end += 2;
        } else if (rest.starts_with("<!--")) {
            end = bytes.find(str("-->"), i);
            if (end >= 0) end += 3;
        } else if (rest.to_lower().starts_with("<!doctype")) {
            int close = bytes.find(str(">"), i);
            int subset = bytes.find(str("["), i);
            // A document type may hold declarations in brackets, each with its own ">", so when
            // "[" comes before the first ">" the end is sought as "]>". In <!DOCTYPE svg [<!ENTITY
            // a "b">]> the bracket is at 14 and the first ">" at 29; the search finds "]>" at 30
            // and reading goes on at 32.
            end = subset >= 0 && (close < 0 || subset < close) ? bytes.find(str("]>"), subset) : close;
            if (end >= 0) end += bytes.at(end) == ']' ? 2 : 1;
        } else {
            // The first real element decides. A text that stops right after "<svg" is refused, as
            // no character follows to end the name.
            return rest.starts_with("<svg") && i + 4 < n && svg_name_ends(bytes.at(i + 4));
        }
        // An opening without its end makes the text no SVG. Otherwise i moves forward on each
        // pass, so the loop comes to an end.
        if (end < 0) return false;
        i = end;
    }
    return false;
}

// Pictures only: what a browser would run (a page, a script) is never served
// from here.
bool is_raster_image(const str& bytes) {
    str type = image_content_type(bytes);
    return type == type_png || type == type_jpeg;
}

// Scope 0 is kept as empty text, so an image of the system has both id columns empty and a
// tenant's image has an empty user.
str id_text(int id) { return id != 0 ? str(id) : str(); }

struct image_query {
    // ext is the alias of an account whose image is wanted in place of the path's own.
    str category, resolution, ext;
};

void log_activity(const rest_call& request, int tenant, int account, const char* text, const image_query& q) {
    // An image of the whole system belongs to no tenant or account whose event log could take the
    // line.
    if (account == 0 && tenant == 0) return;
    str line = format_text(text, {format_arg_str(q.category), format_arg_str(q.resolution)});
    if (account != 0) extlog_add_for_account(account, request.origin(), line);
    else extlog_add_for_domain(tenant, request.origin(), line);
}

void update_token(int tenant, int account, const image_query& q) {
    str change = q.category + q.resolution;
    // The account is tested first because a call for an account usually carries its tenant too,
    // and only the narrowest scope has changed.
    if (account != 0) web_version_update_account(account, tenant, change);
    else if (tenant != 0) web_version_update_domain(tenant, change);
    else web_version_update_system(change);
}

// The scope's image of the category: the resolution asked for, else any.
int find_in_scope(const str& user, const str& domain, const image_query& q) {
    int row = images::rows.find(images::user, user, images::domain, domain, images::category, q.category,
                                images::resolution, q.resolution);
    // The picture found may have another resolution than asked for: a request for "64" is met by a
    // stored "128" when there is no "64".
    if (row == 0) row = images::rows.find(images::user, user, images::domain, domain, images::category, q.category);
    return row;
}

int find_image(int tenant, int account, const image_query& q) {
    str t(tenant);
    int row = 0;
    if (!q.ext.empty()) {
        row = find_in_scope(str(account_find_by_alias(tenant, q.ext)), t, q);
        // For another account's "picture" the search ends here, found or not, so that a
        // tenant-wide picture is not shown as that person's. Other categories go on to the tenant
        // and the system.
        if (row != 0 || q.category == "picture") return row;
    } else if (q.category != "logo" && account != 0) {
        row = find_in_scope(str(account), t, q);
        if (row != 0) return row;
    }
    row = find_in_scope(str(), t, q);
    if (row == 0) row = find_in_scope(str(), str(), q);
    return row;
}

void send_image(http_request& c, int row) {
    str modified = images::rows.get(row, images::modified);
    str since = c.header("If-Modified-Since");
    // A browser whose copy has the stored date gets a 304 without a body. A row without a date is
    // always sent in full.
    if (!modified.empty() && modified_dates_match(modified, since)) {
        str head = format_text("%s 304 Not Modified\r\nDate: %s\r\nCache-Control: public\r\n\r\n",
                               {format_arg_str(c.version), format_arg_str(http_date_now())});
        // Nothing goes over the connection for an internal request, but the reply is logged all
        // the same.
        if (!c.internal_request) c.send(head);
        c.log_reply(304, str("Not Modified"), head, str());
        return;
    }
    str content = images::rows.get(row, images::content);
    // An SVG, or stored bytes of no raster kind, may carry script.
    str policy = is_raster_image(content) ? str() : str("Content-Security-Policy: script-src 'none'\r\n");
    // nosniff holds the browser to the stored type. The policy brings its own line end, so it can
    // be empty without leaving a blank line that would end the head early; the extra headers must
    // do the same.
    str head = format_text("%s 200 Ok\r\nLast-Modified: %s\r\nContent-Type: %s\r\nX-Content-Type-Options: nosniff\r\n"
                           "%sContent-Length: %d\r\n%s\r\n",
                           {format_arg_str(c.version), format_arg_str(modified),
                            format_arg_str(images::rows.get(row, images::mime)), format_arg_str(policy),
                            format_arg_int(content.length()), format_arg_str(c.extra_reply_headers())});
    // Kept for internal requests as well, for which the body is not sent.
    c.last_reply_body = content;
    if (!c.internal_request) c.send_header_and_body(head, content);
    c.log_reply(200, str("Ok"), head, content);
}

void get_image(http_request& c, rest_reply& reply, int tenant, int account, const image_query& q) {
    // Without a scope in the path, the host name the client used picks the tenant, so a sign-in
    // page can show that tenant's logo.
    if (tenant == 0 && account == 0) tenant = domain_find_by_name(c.host);
    int row = find_image(tenant, account, q);
    if (row != 0) return send_image(c, row);
    // A logo nobody has stored falls back to the built-in file; other categories get a not found
    // reply.
    if (q.category == "logo") return c.send_web_file(str("img/logo.svg"), c.header("If-Modified-Since"), tenant, account);
    reply.not_found();
}

// Only a picture of a known kind within the upload bound is stored; its type
// is the one its bytes show, whatever the client called it.
bool refuse_body(const rest_call& request, rest_reply& reply, str& mime) {
    const char* why = nullptr;
    int status = 415;
    mime = image_content_type(request.body);
    // Size is judged before kind, so a body that is both too large and of no known kind is
    // answered with 413.
    if (!field_limit_fits(field_limit::uploaded_file, request.body)) {
        why = "larger than an upload may be";
        status = 413;
    } else if (mime.empty()) {
        why = "not a PNG, JPEG or SVG image";
    }
    // On false nothing has been sent and mime holds the type to store; on true the refusal has
    // already gone out and the caller must just return.
    if (!why) return false;
    LOG_WEB(
        log_webserver, 4, request.signed_in_tenant(),
        format_text("REST: Image of %d bytes from %s refused: %s",
                    {format_arg_int(request.body.length()), format_arg_str(request.address()), format_arg_cstr(why)}));
    if (status == 413) reply.refuse(413, "too_large", str());
    else reply.refuse(415, "not_an_image", str());
    return true;
}

void store_image(const rest_call& request, rest_reply& reply, int tenant, int account, const image_query& q) {
    str mime;
    if (refuse_body(request, reply, mime)) return;
    str d = id_text(tenant), u = id_text(account);
    // Looks for the exact resolution, unlike find_in_scope, whose fallback would let an upload for
    // "64" overwrite the picture stored for "128".
    int row = images::rows.find(images::user, u, images::domain, d, images::category, q.category, images::resolution,
                                q.resolution);
    if (row == 0) {
        row = images::rows.new_row(false);
        // A column whose id is 0 is left unset, which matches the empty text the lookup above uses
        // for it.
        if (tenant != 0) images::rows.set(row, images::domain, d, false, false);
        if (account != 0) images::rows.set(row, images::user, u, false, false);
        images::rows.set(row, images::category, q.category, false, false);
        images::rows.set(row, images::resolution, q.resolution, false, false);
        log_activity(request, tenant, account, "Add image with category %j and resolution %j", q);
    } else {
        log_activity(request, tenant, account, "Change image with category %j and resolution %j", q);
    }
    // This date goes out as Last-Modified and is compared on the next request. If it stayed the
    // same, browsers would be told to keep the replaced picture.
    images::rows.set(row, images::modified, http_date_now(), false, false);
    images::rows.set(row, images::mime, mime, false, false);
    images::rows.set(row, images::content, request.body, false, false);
    images::rows.set(row, images::version, str(images::rows.get(row, images::version).to_int() + 1), false, false);
    images::rows.save_row(row, true);
    reply.json_ok(str("true"));
    // Comes after the row is saved, so that a client that reacts to the new version reads the new
    // picture.
    update_token(tenant, account, q);
}

// Deletes only the resolution named, with no fallback. The reply is true and the version changes
// even if no row matched.
void delete_images(const rest_call& request, rest_reply& reply, int tenant, int account, const image_query& q) {
    if (account != 0) {
        log_activity(request, tenant, account, "Remove image with category %j and resolution %j", q);
        images::rows.delete_rows(images::domain, str(tenant), images::user, str(account), images::category, q.category,
                                 images::resolution, q.resolution);
    } else if (tenant != 0) {
        log_activity(request, tenant, 0, "Remove image with category %j and resolution %j", q);
        images::rows.delete_rows(images::domain, str(tenant), images::user, str(), images::category, q.category,
                                 images::resolution, q.resolution);
    } else {
        images::rows.delete_rows(images::domain, str(), images::user, str(), images::category, q.category,
                                 images::resolution, q.resolution);
    }
    update_token(tenant, account, q);
    reply.json_ok(str("true"));
}

}  // namespace

// The fixed signatures are tried first, and only other bytes are scanned as text. An empty result
// means none of the three kinds, which refuse_body takes as a reason to refuse.
str image_content_type(const str& bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return type_png;
    if (bytes.starts_with("\xFF\xD8\xFF")) return type_jpeg;
    if (is_svg(bytes)) return type_svg;
    return str();
}

void rest_image(const rest_call& request, rest_reply& reply) {
    image_query q;
    // "type", the client's name for an upload's kind, is not read: the bytes tell.
    query_args3(request.query, "category", q.category, "resolution", q.resolution, "ext", q.ext);
    // The path's scope, narrowed for a logo the caller has no right to.
    int tenant = request.tenant;
    int account = request.account;
    if (request.method == "GET" && q.category == "logo") {
        // The logo shows before anybody signs in: a caller without the right
        // to the path's scope gets the logo of a wider one.
        if (account == 0 || !request.user(account)) {
            // For account 12 of tenant 3, a caller without the right to 12 gets the logo of tenant
            // 3 if he administers it. Otherwise both ids become 0 and get_image chooses the tenant
            // by host name.
            account = 0;
            if (tenant == 0 || !request.tenant_admin()) tenant = 0;
        }
    } else if (!request.system_admin() && !(tenant != 0 && request.tenant_admin()) &&
               !(account != 0 && request.user(account))) {
        return reply.permission_denied();
    }
    if (request.method == "GET") return get_image(request.connection, reply, tenant, account, q);
    if (request.method == "POST" || request.method == "PUT") return store_image(request, reply, tenant, account, q);
    if (request.method == "DELETE") return delete_images(request, reply, tenant, account, q);
    reply.unsupported(str("image"));
}
