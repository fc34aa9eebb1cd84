#include "rest/rest_start.h"
#include "features/email_notifications.h"
#include "rest/token_store.h"
#include "calls/call_dtmf.h"
#include "config/change_feed.h"
#include "rest/account_records.h"
#include "rest/chat_messages.h"
#include "rest/rest_dispatch.h"
#include "web/request_preamble.h"

void rest_start() {
    app_token_create.provide(app_token_new);
    rest_dispatch.provide(rest_dispatch_request);
    chat_message_to_account.provide(chat_message_deliver);
    account_to_json.provide(account_change_json);
}
