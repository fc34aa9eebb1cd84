// libFuzzer target: bytes through the input handler and the dispatcher of a
// connection that has no socket (its replies go nowhere), in the pieces the
// input's first byte chooses, as reads from the network would bring them.
// Afterwards the connection is removed; nothing may crash or leak. Targets
// below /spool/ take their bodies to a file as they arrive (as a restore's
// upload does), so the spooled and the chunked readers meet the bytes too.
#include "config/settings.h"
#include "core/clock.h"
#include "core/str.h"
#include "net/connection_input.h"
#include "net/tcp_connection.h"
#include "web/http_input.h"
#include "web/http_connections.h"
#include "web/web_files.h"
#include "web/http_request.h"
#include <cstddef>
#include <cstdint>

static int64_t spooled_limit(http_request&, const str&, const str& target, const str&) {
    return target.starts_with(str("/spool/")) ? 1 << 16 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 18)) return 0;
    static bool ready = false;
    if (!ready) {
        settings_clear();
        builtin_files()[str("welcome.htm")] = str("<html>sign in</html>");
        builtin_files()[str("robots.txt")] = str("User-agent: *\nDisallow: /\n");
        builtin_files()[str("css/a.css")] = str("body{}");
        // The first bytes of a web port's connection name its protocol only
        // once the web server has registered its own.
        web_connection_protocols_register();
        http_route_spooled_body_limit.provide(spooled_limit);
        ready = true;
    }
    int piece = data[0] % 64 + 1;
    str bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    http_request* c = http_request_create();
    int id = c->id;
    c->tcp.kind = connection_kind::web;
    for (int at = 0; at < bytes.length(); at += piece) {
        http_request* now = http_request_find(id);
        if (!now) break;
        on_input(now->tcp, bytes.substr(at, piece), scheduler_now());
    }
    tcp_connection::remove(id);
    http_requests_clear();
    return 0;
}
