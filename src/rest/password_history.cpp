#include "rest/password_history.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_settings.h"
#include "config/columns/extensions.h"
#include "config/password_policy.h"
#include "core/log.h"
#include "rest/rest_auth.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "util/text.h"
#include "web/web_log.h"

void rest_user_pwhist(const rest_call& request, rest_reply&) {
    http_request& c = request.connection;
    int account = request.account;
    const str& method = request.method;
    const str& query = request.query;
    if (!rest_check_user(c, account)) return rest_reply(c).error(403);
    if (method != "GET") {
        LOG_WEB(log_webserver, 4, rest_signed_in_tenant(c), str("REST: Unsupported call for password history"));
        return rest_not_found(c);
    }
    str hash, pool;
    query_args2(query, "hash", hash, "pool", pool);
    str history;
    if (pool == "sip") history = account_setting(account, extensions::sip_hist);
    else if (pool == "http") history = account_setting(account, extensions::web_hist);
    bool found = false;
    // The history keeps keyed digests of the SHA-256 the client sends, so the
    // hash is keyed the same way before the byte-for-byte comparison. Only
    // the digest before a "/" takes part; the reply tells nothing else.
    str keyed = hash.empty() ? str() : password_history_digest_of_hash(hash);
    for (const str& entry : str_split_list(history, ' '))
        if (!hash.empty() && entry.field(0, '/') == keyed) found = true;
    rest_reply(c).send(200, str("Ok"), str("application/json"), str(found ? "true" : "false"));
}
