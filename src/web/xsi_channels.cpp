/*
 * Keeps one user string per connection id in a function-local map; opening the same id again
 * replaces the user.
 */
#include "web/xsi_channels.h"
#include "core/format.h"
#include "core/log.h"
#include "web/web_log.h"
#include <map>

namespace {

// By the connection id (the channel's "http"): its user ("auth").
std::map<int, str>& channels() {
    static std::map<int, str> store;
    return store;
}

}  // namespace

void xsi_channel_open(int connection, const str& auth) { channels()[connection] = auth; }

int xsi_channel_count() { return int(channels().size()); }

void xsi_channel_close(int connection, int tenant) {
    // An id without a channel is no error: the close then returns without a log line.
    if (channels().empty()) return;
    auto it = channels().find(connection);
    if (it == channels().end()) return;
    LOG_WEB(log_general, 6, tenant, format_text("XSI connection to %s closed", {format_arg_str(it->second)}));
    channels().erase(it);
}
