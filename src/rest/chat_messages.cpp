#include "rest/chat_messages.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"

void chat_message_deliver(int tenant, int account, const str&, const str& sender_number, const str& content_type,
                          const str&) {
    if (content_type != "application/json" && content_type != "multipart/related") {
        LOG_AT(log_webserver, 4, tenant,
               format_text("Cannot send chat with Content-Type %s", {format_arg_str(content_type)}));
        return;
    }
    LOG_AT(log_webserver, 7, tenant,
           format_text("Chat from %s to account %d not stored: the chat store is not built",
                       {format_arg_str(sender_number), format_arg_int(account)}));
}
