#include "rest/chat_history_resource.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_delete.h"
#include "config/accounts.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/smspolicy.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "features/messages/sms_numbers.h"
#include "rest/adrbook_view.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/json.h"
#include "web/web_log.h"
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

int bounded(const str& text, int fallback, int most) {
    int v = text.empty() ? fallback : text.to_int();
    if (v < 1) return fallback;
    return std::min(v, most);
}

// The partner as shown and its name; an empty number: the partner is gone.
void partner_of(int tenant, int account, int history, str& number, str& name) {
    str n = chist::rows.get(history, chist::n);
    number = str();
    name = chist::rows.get(history, chist::m);
    if (n.starts_with("@")) {
        int partner = n.substr(1).to_int();
        if (partner > 0 && account_domain_id(partner) == tenant) {
            number = account_name(partner);
            name = account_display_name(partner);
        }
        return;
    }
    if (n.starts_with("$")) {
        int policy = n.substr(1).to_int();
        if (policy > 0 && smspolicy::rows.exists(policy)) number = smspolicy::rows.get(policy, smspolicy::number);
        return;
    }
    number = n;
    if (name.empty() && !n.empty()) name = adrbook_name_for_number(tenant, account, n, str());
}

void remove_conversation(int tenant, int history) {
    str stamp = chist::rows.get(history, chist::s);
    if (!stamp.empty()) chat_index_remove(tenant, history, stamp.to_long());
    chat::rows.delete_rows(chat::r, str(history));
    chist::rows.delete_row(history);
}


}  // namespace

// The newest text or note of the conversation and its direction.
void chat_last_text(int history, str& text, str& dir) {
    int_set rows = chat::rows.find_all(chat::r, str(history));
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        json_value m = json_value::from_text(chat::rows.get(*it, chat::m));
        str type = m.get_string(str("type"));
        if (type != "text" && type != "note") continue;
        text = m.get_string(str("text"));
        dir = chat::rows.get(*it, chat::i);
        return;
    }
}

void rest_user_chat_history(const rest_call& request, rest_reply& reply) {
    int tenant = account_domain_id(request.account);
    if (!request.user(request.account) &&
        !(request.signed_in_account() > 0 && group_permission(tenant, request.signed_in_account(), str("manchat"))))
        return reply.permission_denied();
    if (request.method != "GET") {
        LOG_WEB(log_webserver, 4, tenant, rest_unsupported_line(str("REST: Unsupported call for user chat-history")));
        return reply.refuse(404, "unsupported", str());
    }
    str page_text, size_text, unread, number, filter, api;
    query_args6(request.query, "page", page_text, "size", size_text, "new", unread, "number", number, "filter", filter,
                "api", api);
    int page = bounded(page_text, 1, 1 << 20), size = bounded(size_text, 10, 1000);
    filter = filter.to_lower();
    str own(request.account);
    int_set selected;
    if (number.empty()) {
        selected = unread.empty() ? chist::rows.find_all(chist::l, own) : chist::rows.find_all(chist::l, own, chist::r, unread);
    } else {
        int partner = account_find_by_alias(tenant, number);
        str n = partner > 0 ? format_text("@%d", {format_arg_int(partner)}) : number;
        selected = unread.empty() ? chist::rows.find_all(chist::l, own, chist::n, n)
                                  : chist::rows.find_all(chist::l, own, chist::n, n, chist::r, unread);
    }
    // Newest stamp first; equal stamps keep ascending ids.
    std::vector<std::pair<int64_t, int>> order;
    for (int h : selected) order.emplace_back(-chist::rows.get(h, chist::s).to_long(), h);
    std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    int64_t counted = 0, first = int64_t(page - 1) * size, end = int64_t(page) * size;
    str data;
    for (const auto& [key, h] : order) {
        if (counted >= end) break;
        str shown, name;
        partner_of(tenant, request.account, h, shown, name);
        if (shown.empty()) {
            remove_conversation(tenant, h);
            continue;
        }
        if (!filter.empty() && shown.to_lower().find(filter) < 0 && name.to_lower().find(filter) < 0) continue;
        if (counted++ < first) continue;
        str text, dir;
        chat_last_text(h, text, dir);
        if (!data.empty()) data += ',';
        data += format_text("{\"number\":%j,\"name\":%j,\"new\":%s,\"last\":%j,\"dir\":%j,\"stamp\":%d}",
                            {format_arg_str(shown), format_arg_str(name),
                             format_arg_str(str(chist::rows.get(h, chist::r) == "true" ? "true" : "false")),
                             format_arg_str(text), format_arg_str(dir), format_arg_int64(-key)});
    }
    if (api.to_int() < 2) {
        // A hint for the client's developer: the list form is answered as asked.
        LOG_WEB(log_webserver, 7, tenant, str("REST: Consider using format=object"));
        return reply.json_ok("[" + data + "]");
    }
    reply.json_ok(format_text(
        "{\"total\":%d,\"page\":%d,\"size\":%d,\"sms\":%s,\"data\":[%s]}",
        {format_arg_int64(int64_t(selected.size())), format_arg_int(page), format_arg_int(size),
         format_arg_str(str(sms_user_allowed(tenant, request.account) ? "true" : "false")), format_arg_str(data)}));
}
