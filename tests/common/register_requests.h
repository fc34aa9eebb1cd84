// A REGISTER as the registrar's back end takes it: 100@pbx.test over UDP from
// 192.0.2.10:5060 with that contact, for 60 seconds, under the Call-ID.
#pragma once
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/registrations.h"

inline registrar_request udp_register_100(const char* call_id) {
    registrar_request q;
    q.call_id = str(call_id);
    q.cseq = 1;
    q.from = str("<sip:100@pbx.test>;tag=f1");
    q.to = str("<sip:100@pbx.test>");
    q.transport = str("udp");
    q.expires = str("60");
    q.contact = str("<sip:100@192.0.2.10:5060>");
    q.source = ip_port(ip_adr_from_text(str("192.0.2.10")), 5060);
    return q;
}
