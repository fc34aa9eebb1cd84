/* GNU oSIP builds the same INVITE from its parts: request line, Via, From,
   To, Call-ID, CSeq, Max-Forwards, Contact, two Routes, the identity and
   capability headers and the SDP offer, and prints it. */
#include "bench/sip/invite_build_peer_osip.h"
#include <osipparser2/osip_parser.h>
#include <stdio.h>
#include <string.h>

/* Returns the bytes printed over all iterations, which the caller tests for 0 after a single one.
   The SDP must end with a null byte, as its length is taken with strlen. */
size_t peer_osip_invite_build(const char* sdp_text, long iterations) {
    size_t total = 0;
    parser_init();
    for (long i = 0; i < iterations; i++) {
        osip_message_t* m = NULL;
        osip_message_init(&m);
        /* The message keeps these pointers and frees them with itself, so method and version must
           be osip's own heap copies, not literals. The parsed URI passes to the message in the
           same way. */
        osip_message_set_method(m, osip_strdup("INVITE"));
        osip_message_set_version(m, osip_strdup("SIP/2.0"));
        osip_uri_t* uri = NULL;
        osip_uri_init(&uri);
        osip_uri_parse(uri, "sip:200@10.0.0.9:5060");
        osip_message_set_uri(m, uri);
        osip_message_set_via(m, "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-4711;rport");
        osip_message_set_route(m, "<sip:p1@10.0.0.2;lr>");
        osip_message_set_route(m, "<sip:p2@10.0.0.3;lr>");
        osip_message_set_from(m, "\"Alice\" <sip:100@pbx.example>;tag=ours1");
        osip_message_set_to(m, "<sip:200@pbx.example>");
        osip_message_set_call_id(m, "a7b3c9d@pbx");
        char cseq[32];
        /* Numbers run on from 1024, so the first line is "1024 INVITE"; from i = 8976 the number
           has five digits and the message grows by a byte. */
        snprintf(cseq, sizeof cseq, "%ld INVITE", 1024 + i);
        osip_message_set_cseq(m, cseq);
        osip_message_set_max_forwards(m, "70");
        osip_message_set_contact(m, "<sip:100@10.0.0.1:5060;transport=udp>");
        osip_message_set_header(m, "Allow-Events", "refer");
        osip_message_set_supported(m, "100rel, replaces, norefersub");
        osip_message_set_allow(m, "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
        osip_message_set_accept(m, "application/sdp");
        osip_message_set_user_agent(m, "Quilm-PBX/1.0");
        osip_message_set_header(m, "P-Asserted-Identity", "\"Alice\" <sip:+15551234@pbx.example>");
        osip_message_set_header(m, "P-Preferred-Identity", "<sip:+15551234@pbx.example>");
        osip_message_set_header(m, "Privacy", "none");
        osip_message_set_content_type(m, "application/sdp");
        osip_message_set_body(m, sdp_text, strlen(sdp_text));
        char* text = NULL;
        size_t length = 0;
        /* The printed text is a new allocation the caller must release with osip_free, apart from
           the message. With length preset to 0, a message that yields no text adds nothing. */
        osip_message_to_str(m, &text, &length);
        total += length;
        osip_free(text);
        osip_message_free(m);
    }
    return total;
}
