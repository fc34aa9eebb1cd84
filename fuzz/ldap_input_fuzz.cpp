// libFuzzer target: bytes from an LDAP client. They arrive on a connection
// without socket in two reads and go through the message layer (binds,
// searches, StartTLS, unbinds); the same bytes as a filter are evaluated and
// rendered. Nothing may read past an element, and an incomplete element must
// stay in the input untouched.
#include "core/str.h"
#include "fuzz_check.h"
#include "integrations/ldap/ldap_directory.h"
#include "integrations/ldap/ldap_server.h"
#include "net/tcp_connection.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    str bytes(data, int(size));
    tcp_connection* c = tcp_connection_create();
    int id = c->id;
    c->kind = connection_kind::ldap;
    int half = int(size / 2);
    c->input = bytes.left(half);
    ldap_process_input(*c);
    c->input += bytes.substr(half);
    ldap_process_input(*c);
    if (!c->close_when_done && !c->tls_flag) {
        str left = c->input;
        unsigned char tag = 0;
        str value;
        fuzz_require(!ber_read_element(left, tag, value), "a whole element was left in the input");
    }

    c->input.clear();
    c->domain_id = 1;
    str rest = bytes, value;
    unsigned char tag = 0;
    if (ber_read_element(rest, tag, value)) {
        (void)ldap_filter_text(*c, tag, value);
        for (int kind : {candidate_account, candidate_adrbook, candidate_synced})
            (void)ldap_filter_match(*c, tag, value, directory_candidate{kind, 1});
    }
    tcp_connection_erase(id);
    return 0;
}
