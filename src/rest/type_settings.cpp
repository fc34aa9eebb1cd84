/*
 * Reads and writes the settings of attendant and IVR node accounts through one shared routine.
 * Each entry point gives it a description of its type: the account test, the table, the refusal
 * text and the columns that name audio files. The account's id cell in the users table leads to
 * the settings row. A write first collects its accepted members and starts only once the whole
 * body has passed.
 */
#include "rest/type_settings.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/attendants.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "rest/rest_body.h"
#include "rest/rest_replies.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include <algorithm>
#include <vector>

namespace {

struct type_resource {
    bool (*is_type)(int account);
    table& rows;
    const char* log_text;
    std::vector<str> prompts;   // the columns that name an audio file
};

bool is_prompt(const type_resource& r, const str& column) {
    return std::find(r.prompts.begin(), r.prompts.end(), column) != r.prompts.end();
}

// An account of the wrong type gets the same denial as a caller without the right, so the answer
// does not tell which of the two it was.
void settings(const type_resource& r, const rest_call& call, rest_reply& reply) {
    if (!r.is_type(call.account) || !call.tenant_admin()) return reply.permission_denied();
    int row = users::rows.get(call.account, users::id).to_int();
    if (call.method == "GET") {
        std::vector<std::pair<str, str>> cells;
        for (const str& name : r.rows.column_names())
            if (name != "primary") cells.emplace_back(name, r.rows.get(row, column_named(r.rows, name)));
        // The stored primary cell was skipped above and the account's name takes its place; adding
        // it before the sort puts it in order among the others.
        cells.emplace_back(str("primary"), account_name(call.account));
        std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        str out = "{";
        for (size_t i = 0; i < cells.size(); i++) {
            if (i) out += ',';
            rest_json_append(out, cells[i].first);
            out += ':';
            rest_json_append(out, cells[i].second);
        }
        return reply.json_ok(out + "}");
    }
    if (call.method != "POST" && call.method != "PUT") return reply.unsupported_text(str(r.log_text));
    json_value v;
    rest_body_error error;
    // No fields are listed, so this judges the body as a whole; a failure gets the unsupported
    // answer, while a bad member below gets a refusal that names the error.
    if (!rest_body_read(call.body, rest_body_shape::object, {}, v, error))
        return reply.unsupported_text(str(r.log_text));
    // Every value is checked before the first is written, so that a refused
    // body changes nothing: each member text within its column's limit.
    if (!rest_members_check(v, {}, error)) return reply.body_refused(error);
    std::vector<std::pair<str, str>> writes;
    for (const auto& member : v.object_members()) {
        // A member that names no column is ignored, not refused.
        if (r.rows.column_index(member.first) < 0) continue;
        if (is_prompt(r, member.first) && !prompt_path_allowed(member.second.text_value())) {
            rest_body_fail(error, "invalid_path", member.first);
            return reply.body_refused(error);
        }
        writes.emplace_back(member.first, member.second.text_value());
    }
    for (const auto& w : writes) r.rows.set(row, column_named(r.rows, w.first), w.second, false, false);
    r.rows.save_row(row, true);
    reply.json_ok(str("{}"));
}

}  // namespace

// Backslashes become slashes first, so both spellings split alike: a\..\b gives the pieces a, ..
// and b and is refused. Only a whole piece of two dots counts, so greet..wav passes, as does an
// empty value.
bool prompt_path_allowed(const str& value) {
    if (value.starts_with("/") || value.starts_with("\\")) return false;
    for (const str& piece : str_split(value.replace_all(str("\\"), str("/")), '/', -1))
        if (piece == "..") return false;
    return true;
}

void rest_attendant_settings(const rest_call& request, rest_reply& reply) {
    // Built on the first call and kept for later ones; it refers to the table and does not copy
    // it.
    static const type_resource r{account_is_attendant, attendants::rows, "REST: Unsupported call for attendant settings",
                                 {str("wavfile"), str("wf1"), str("wf2"), str("wf3"), str("wf4"), str("wf5")}};
    settings(r, request, reply);
}

void rest_ivrnode_settings(const rest_call& request, rest_reply& reply) {
    static const type_resource r{account_is_ivr_node, ivrnodes::rows, "REST: Unsupported call for IVR node settings",
                                 {str("wavfile")}};
    settings(r, request, reply);
}
