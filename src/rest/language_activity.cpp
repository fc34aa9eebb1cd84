/*
 * Answers which languages an account uses and serves the activity feed of an account. The feed
 * reads the activity rows whose owner is the account and returns one entry, their count or a page
 * of them; a POST deletes an entry and tells the account's clients over their websocket. Each
 * access to a single entry goes through the same ownership check first.
 */
#include "rest/language_activity.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/activity.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/lookup.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"
#include "media/media_event_handlers.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include <vector>

namespace {

void not_found(rest_reply& reply) { reply.not_found(); }

bool owned_by(int row, int account) {
    // The row must exist before its owner cell is read. An entry of another account gives the same
    // false as a missing one, so the caller answers both alike.
    return row > 0 && activity::rows.exists(row) && activity::rows.get(row, activity::u).to_int() == account;
}

str entry_page(int account, const str& page_text, const str& size_text) {
    // Pages count from 1, and a page below 1 is read as the first. The size is cut to 1000 at
    // most, and anything below 1 becomes 10.
    int index = page_text.to_int() - 1;
    if (index < 0) index = 0;
    int size = size_text.to_int();
    if (size > 1000) size = 1000;
    if (size < 1) size = 10;
    int_set rows = activity::rows.find_all(activity::u, str(account));
    std::vector<int> newest;
    for (int row : rows) newest.push_back(row);
    str out("[");
    // Multiplied in 64 bits, since a large page number would overflow an int: 3000000 * 1000 is
    // 3000000000. Page 2 of size 10 skips 10 entries and returns the next 10.
    int64_t skip = int64_t(index) * size;
    int taken = 0;
    // Walks from the back of the found rows, so the order is newest first as long as newer entries
    // stand later in the set.
    for (auto it = newest.rbegin(); it != newest.rend() && taken < size; ++it) {
        if (skip > 0) {
            skip--;
            continue;
        }
        if (taken++) out += ',';
        out += activity_entry_json(*it);
    }
    out += ']';
    return out;
}

void dismiss(rest_reply& reply, int account, const str& body) {
    json_value object;
    rest_body_error error;
    if (!rest_body_read(body, rest_body_shape::object,
                        {{"id", rest_field_type::number, field_limit::free_text, rest_field_need::required},
                         {"read", rest_field_type::boolean, field_limit::free_text, rest_field_need::required}},
                        object, error))
        return not_found(reply);
    int row = int(object.get_number(str("id")));
    // Only "read":true dismisses an entry. A false value, an unknown id and another account's
    // entry all get the same not-found answer.
    if (!object.get_bool(str("read"), false) || !owned_by(row, account)) return not_found(reply);
    activity::rows.delete_row(row);
    // Sent after the deletion so that the account's other clients drop the entry too; for row 42
    // the text is {"action":"activity","remove":42}.
    account_websocket_send(account, format_text("{\"action\":\"activity\",\"remove\":%d}", {format_arg_int(row)}));
    reply.json_ok(str("true"));
}

}  // namespace

int64_t activity_time_ms(const str& text) {
    std::vector<str> parts = str_split(text, '.', -1);
    if (parts.size() != 2) return 0;
    int64_t seconds = parts[0].to_long();
    const str& fraction = parts[1];
    int64_t value = fraction.to_long();
    // The added 500 rounds to the nearest millisecond: 123456 gives 123 and 123600 gives 124.
    // 999600 gives 1000, which carries into the next second because it is added, not pasted as
    // digits. A shorter fraction such as 250 is taken as milliseconds already.
    if (fraction.length() > 5) return seconds * 1000 + (value + 500) / 1000;   // microseconds
    return seconds * 1000 + value;
}

str activity_entry_json(int row) {
    // The date is passed as text but written with %s, so it appears as a bare JSON number, while
    // the count is a quoted string.
    return format_text("{\"id\":%d,\"type\":%j,\"date\":%s,\"party\":%j,\"count\":%j,\"json\":%j}",
                       {format_arg_int(row), format_arg_str(activity::rows.get(row, activity::t)),
                        format_arg_str(str(long(activity_time_ms(activity::rows.get(row, activity::a))))),
                        format_arg_str(activity::rows.get(row, activity::n)),
                        format_arg_str(activity::rows.get(row, activity::c)),
                        format_arg_str(activity::rows.get(row, activity::j))});
}

void rest_user_language(const rest_call& request, rest_reply& reply) {
    int tenant = account_domain_id(request.account);
    bool extension = account_is_extension(request.account);
    if ((extension && !request.user(request.account)) || !request.tenant_admin()) return reply.permission_denied();
    if (request.method != "GET") {
        return reply.unsupported_text(str("REST: Unsupported call for user languages"));
    }
    str audio = extension ? account_domain_system_setting(tenant, request.account, extensions::lang_audio,
                                                          domains::lang_audio, setting_language_audio)
                          : domain_or_system_setting(tenant, domains::lang_audio, setting_language_audio);
    str web = extension ? account_domain_system_setting(tenant, request.account, extensions::lang_web,
                                                        domains::lang_web, setting_language_web)
                        : domain_or_system_setting(tenant, domains::lang_web, setting_language_web);
    // Tones have no setting of their own per extension, so they are read from the tenant or the
    // system for every account.
    str tones = domain_or_system_setting(tenant, domains::lang_tones, setting_language_tones);
    reply.json_ok(format_text("{\"audio\":%j,\"web\":%j,\"tones\":%j}",
                               {format_arg_str(audio), format_arg_str(web), format_arg_str(tones)}));
}

void rest_user_activity(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    if (request.method == "GET") {
        str id, page, size;
        query_args3(request.query, "id", id, "page", page, "size", size);
        if (!id.empty()) {
            int row = id.to_int();
            return owned_by(row, request.account) ? reply.json_ok(activity_entry_json(row)) : not_found(reply);
        }
        // Both parameters are needed for a page; with just one of them the answer is the number of
        // entries.
        if (page.empty() || size.empty())
            return reply.json_ok(str(int(activity::rows.find_all(activity::u, str(request.account)).size())));
        return reply.json_ok(entry_page(request.account, page, size));
    }
    if (request.method == "POST") return dismiss(reply, request.account, request.body);
    not_found(reply);
}
