/*
 * Sends one JSON body to each subscriber URL of a tenant, after checking the account type, the
 * tenant and the URL list in turn.
 */
#include "features/account_notifications.h"
#include "clients/webclient.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

// The answer is dropped, so a subscriber's refusal has no effect here.
void answer_ignored(const str&, const str&, const str&, int, const str&, const http_headers&) {}

}  // namespace

void post_account_notification(int account, int tenant) {
    str type = users::rows.get(account, users::type);
    if (type != "extensions" && type != "orbits") return;
    if (!domains::rows.exists(tenant)) return;
    str urls = domains::rows.get(tenant, domains::notification_url);
    if (urls.empty()) return;
    // %j supplies the quotes and escaping, so the placeholders stand bare.
    str body = format_text("{\"action\":\"user-state\",\"type\":%j,\"account\":%j,\"domain\":%j}",
                           {format_arg_str(type), format_arg_str(account_name(account)),
                            format_arg_str(domain_name(tenant))});
    http_headers headers;
    add_http_header(headers, str("Content-Type"), str("application/json"));
    for (const str& url : str_split(urls, ' ', -1)) {
        // Two blanks in a row can give an empty piece, which is no URL.
        if (url.empty()) continue;
        str scheme, host, path;
        split_http_url(url, scheme, host, path);
        webclient_request(tenant, str(), scheme, host, path, str("POST"), body, headers, answer_ignored, 1);
    }
}
