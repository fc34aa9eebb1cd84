// libFuzzer target: Authorization header values from the network. The input
// is the value; it goes to the Digest and Basic checks of devices and
// accounts, the REST access checks and the Basic credential reader, on a
// connection without socket or session.
#include "core/str.h"
#include "rest/rest_auth.h"
#include "web/http_request.h"
#include "web/web_auth.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    str value(reinterpret_cast<const char*>(data), int(size));
    static http_request* c = nullptr;
    if (!c) {
        c = http_request_create();
        c->version = str("HTTP/1.1");
        c->internal_request = true;
    }
    c->head = str("GET /rest/system/2nd HTTP/1.1\r\nHost: pbx.example\r\nAuthorization: ") + value + "\r\n\r\n";
    int account = 0, tenant = 0;
    bool device = false;
    (void)c->check_authorization(str("GET /rest/system/2nd HTTP/1.1"), value, account, tenant, device);
    str user, password;
    (void)basic_credentials(c->head, user, password);
    (void)rest_check_root(*c, false);
    (void)rest_check_system_admin(*c, str("manager"));
    (void)rest_check_tenant_admin(*c, 1);
    (void)soap_client_trusted(str("\x7f\0\0\x01", 4), value);
    return 0;
}
