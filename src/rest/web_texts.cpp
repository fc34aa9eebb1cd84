/*
 * Serves the interface's texts and the system's copy of single web files, each as JSON.
 * Translations are built from the dictionary for any caller, with English filling the gaps. The
 * page handlers demand a system administrator and a path that stays inside the web directories
 * before they touch a file. A saved page goes into the table webpages under its name with empty
 * domain and user, and the files that depend on it are then loaded again.
 */
#include "rest/web_texts.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/columns/webpages.h"
#include "config/event_log.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/str.h"
#include "rest/rest_body.h"
#include "rest/rest_replies.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/json.h"
#include "util/json_check.h"
#include "util/text.h"
#include "web/dictionary.h"
#include "web/web_files.h"
#include "web/web_log.h"
#include "web/web_services.h"
#include <map>

namespace {


// Only the global log: these resources belong to no tenant.
void unsupported(rest_reply& reply) {
    LOG_WEB(log_webserver, 4, 0, rest_unsupported_line(str("REST: Unsupported call for domain admins")));
    reply.refuse(404, "unsupported", str());
}

}  // namespace

void rest_system_translation(const rest_call& request, rest_reply& reply) {
    const str& language = request.segment(3);
    const std::vector<str>& items = rest_segment_pieces(request, 4);
    if (request.method != "GET") return unsupported(reply);
    str out;
    for (const str& item : items) {
        // Only the part before the first space picks the section, but the reply keys keep the
        // whole item: for "a b" the section comes from "a" and a key k is returned as "a b#k".
        str section = dict_parent_section(str_split(item, ' ', -1).front());
        std::map<str, str> english, wanted;
        dict_section_entries(section, str("en"), english);
        // For English, wanted stays empty and each text falls through to the English one, which
        // saves a second lookup.
        if (language != "en") dict_section_entries(section, language, wanted);
        // English decides which keys are returned. A key the language lacks gets its English text,
        // and one known only to the language is left out.
        for (const auto& [key, text] : english) {
            auto own = wanted.find(key);
            if (!out.empty()) out += ',';
            out += format_text("%j:%j", {format_arg_str(item + "#" + key),
                                         format_arg_str(own == wanted.end() ? text : own->second)});
        }
    }
    reply.json_ok("{" + out + "}");
}

void rest_system_pagetemplate(const rest_call& request, rest_reply& reply) {
    const str& name = request.segment(3);
    if (!request.system_admin()) return reply.permission_denied();
    // The default is read from the override directories on disk.
    if (!path_is_safe(name)) return unsupported(reply);
    if (request.method == "GET") {
        str date;
        return reply.json_ok(format_text("%j", {format_arg_str(get_file_without_bom(name, date, 0, 0))}));
    }
    if (request.method != "POST" && request.method != "PUT") return unsupported(reply);
    // The body is the page as one JSON string: anything else would store an
    // empty page in its place.
    json_value json = json_text_is_complete(request.body) ? json_value::from_text(request.body) : json_value();
    rest_body_error error;
    if (json.type() != json_type_string) rest_body_fail(error, "malformed_body", str());
    else rest_value_check(json, rest_field_type::string, field_limit::uploaded_file, str("page"), error);
    if (error.status) return reply.body_refused(error);
    str content = json.text_value();
    // The key of a system copy in web_templates.cpp too, so both resources edit the same row. The
    // comment column is not touched here.
    int row = webpages::rows.find(webpages::name, name, webpages::domain, str(), webpages::user, str());
    extlog_add_system(request.origin(), format_text(row ? "Update page %s" : "Create page %s", {format_arg_str(name)}));
    if (!row) {
        row = webpages::rows.new_row(false);
        webpages::rows.set(row, webpages::name, name, false, false);
        // Set only on creation: it records the default the copy started from.
        webpages::rows.set(row, webpages::original, get_file_for_domain(name, 0), false, false);
    }
    webpages::rows.set(row, webpages::timestamp, format_time_gmt_month_first(int64_t(usec_time::now().seconds())), false, false);
    webpages::rows.set(row, webpages::content, content, false, false);
    webpages::rows.save_row(row, true);
    // Comes after save_row so that the new page is already stored; 0 stands for the system rather
    // than a tenant.
    reload_after_file_change(0, name);
    reply.json_ok(str("{}"));
}

void rest_system_pagedefault(const rest_call& request, rest_reply& reply) {
    const str& name = request.segment(3);
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method != "GET" || !path_is_safe(name)) return unsupported(reply);
    reply.json_ok(format_text("%j", {format_arg_str(get_file_for_domain(name, 0))}));
}
