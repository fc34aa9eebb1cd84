#include "rest/password_history.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_settings.h"
#include "config/columns/extensions.h"
#include "config/password_policy.h"
#include "core/log.h"
#include "rest/rest_query.h"
#include "util/text.h"

void rest_user_pwhist(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    if (request.method != "GET") {
        return reply.unsupported_text(str("REST: Unsupported call for password history"));
    }
    str hash, pool;
    query_args2(request.query, "hash", hash, "pool", pool);
    str history;
    if (pool == "sip") history = account_setting(request.account, extensions::sip_hist);
    else if (pool == "http") history = account_setting(request.account, extensions::web_hist);
    bool found = false;
    // The history keeps keyed digests of the SHA-256 the client sends, so the
    // hash is keyed the same way before the byte-for-byte comparison. Only
    // the digest before a "/" takes part; the reply tells nothing else.
    str keyed = hash.empty() ? str() : password_history_digest_of_hash(hash);
    for (const str& entry : str_split_list(history, ' '))
        if (!hash.empty() && entry.field(0, '/') == keyed) found = true;
    reply.json_ok(str(found ? "true" : "false"));
}
