// libFuzzer target: request bodies and query strings of the login resource
// from the network. Each input goes in as the JSON body of a POST (challenge,
// answer, need-password and the rest) and as the query of a GET and a
// DELETE, on a connection without socket or session.
#include "core/str.h"
#include "net/tcp_connection.h"
#include "rest/login_resource.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "web/http_request.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    str input(reinterpret_cast<const char*>(data), int(size));
    static http_request* c = nullptr;
    if (!c) {
        c = http_request_create();
        c->version = str("HTTP/1.1");
        c->internal_request = true;
    }
    c->head = str("POST /rest/system/login HTTP/1.1\r\nHost: pbx.example\r\nContent-Type: application/json\r\n\r\n");
    struct {
        const char* method;
        bool body;
    } calls[] = {{"POST", true}, {"GET", false}, {"DELETE", false}};
    const str none;
    for (const auto& call : calls) {
        str method(call.method);
        rest_call request{*c, method, none, call.body ? input : none, none, none, call.body ? none : input,
                          {str("rest"), str("system"), str("login")}};
        rest_reply reply(*c);
        login_resource(request, reply);
        c->tcp.output.reset();
    }
    return 0;
}
