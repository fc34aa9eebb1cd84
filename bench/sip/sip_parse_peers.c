/* The oSIP peer of the SIP parse benchmark (Sofia-SIP is in
   sip_parse_peer_sofia.c), in C files of their own: their headers declare names
   (sip_method_invite, sdp_media_t, ...) that the system's own SIP headers and
   each other use too. Both peers keep a body as bytes, so each also parses an
   SDP body with its own SDP parser (and prints it from that parse), as ours
   does. */
#include "sip_parse_peers.h"
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>
#include <stdlib.h>
#include <string.h>

volatile size_t peer_sink;

void peer_init(void) { parser_init(); }

/* The first body of the message when it is SDP; NULL otherwise. */
static const char* osip_sdp_body(osip_message_t* m) {
    osip_body_t* body = NULL;
    osip_content_type_t* type = osip_message_get_content_type(m);
    if (!type || !type->subtype || osip_strcasecmp(type->subtype, "sdp") != 0) return NULL;
    if (osip_message_get_body(m, 0, &body) != 0 || !body) return NULL;
    return body->body;
}

void peer_osip_parse(const char* text, size_t length, long iterations) {
    for (long i = 0; i < iterations; i++) {
        osip_message_t* m = NULL;
        osip_message_init(&m);
        osip_message_parse(m, text, length);
        peer_sink += (size_t)m->message_length;
        const char* body = osip_sdp_body(m);
        if (body) {
            sdp_message_t* sdp = NULL;
            sdp_message_init(&sdp);
            peer_sink += (size_t)(sdp_message_parse(sdp, body) == 0);
            sdp_message_free(sdp);
        }
        osip_message_free(m);
    }
}

size_t peer_osip_print(const char* text, size_t length, long iterations) {
    osip_message_t* m = NULL;
    size_t printed = 0;
    osip_message_init(&m);
    osip_message_parse(m, text, length);
    sdp_message_t* sdp = NULL;
    const char* body = osip_sdp_body(m);
    if (body) {
        sdp_message_init(&sdp);
        sdp_message_parse(sdp, body);
    }
    for (long i = 0; i < iterations; i++) {
        char* out = NULL;
        size_t sdp_length = 0;
        if (sdp) {
            char* sdp_text = NULL;
            sdp_message_to_str(sdp, &sdp_text); /* the body from its parse */
            sdp_length = strlen(sdp_text);
            osip_free(sdp_text);
        }
        osip_message_force_update(m); /* print from the structure, not the kept text */
        osip_message_to_str(m, &out, &printed);
        peer_sink += printed + sdp_length;
        osip_free(out);
    }
    if (sdp) sdp_message_free(sdp);
    osip_message_free(m);
    return printed;
}

/* The port of the first media line as the peer's SDP parser reads it; 0 when it failed. */
unsigned long peer_osip_sdp_port(const char* text, size_t length) {
    osip_message_t* m = NULL;
    unsigned long port = 0;
    osip_message_init(&m);
    if (osip_message_parse(m, text, length) == 0) {
        const char* body = osip_sdp_body(m);
        sdp_message_t* sdp = NULL;
        if (body && sdp_message_init(&sdp) == 0 && sdp_message_parse(sdp, body) == 0) {
            char* p = sdp_message_m_port_get(sdp, 0);
            if (p) port = strtoul(p, NULL, 10);
        }
        if (sdp) sdp_message_free(sdp);
    }
    osip_message_free(m);
    return port;
}

int peer_osip_read(const char* text, size_t length, char* call_id, size_t call_id_size, unsigned long* cseq) {
    osip_message_t* m = NULL;
    char* id = NULL;
    int ok;
    osip_message_init(&m);
    ok = osip_message_parse(m, text, length) == 0 && m->call_id && m->cseq && m->cseq->number;
    if (ok && osip_call_id_to_str(m->call_id, &id) == 0 && id) {
        strncpy(call_id, id, call_id_size - 1);
        call_id[call_id_size - 1] = 0;
        *cseq = strtoul(m->cseq->number, NULL, 10);
        osip_free(id);
    } else {
        ok = 0;
    }
    osip_message_free(m);
    return ok;
}

