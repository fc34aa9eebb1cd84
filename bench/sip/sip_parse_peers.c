/* The two peers of the SIP parse benchmark, GNU oSIP and Sofia-SIP, in a C file
   of their own: their headers declare names (sip_method_invite, ...) that the
   system's own SIP headers use too. */
#include "sip_parse_peers.h"
#include <osipparser2/osip_parser.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/msg_header.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_alloc.h>
#include <stdlib.h>
#include <string.h>

static volatile size_t peer_sink;

void peer_init(void) { parser_init(); }

void peer_osip_parse(const char* text, size_t length, long iterations) {
    for (long i = 0; i < iterations; i++) {
        osip_message_t* m = NULL;
        osip_message_init(&m);
        osip_message_parse(m, text, length);
        peer_sink += (size_t)m->message_length;
        osip_message_free(m);
    }
}

void peer_sofia_parse(const char* text, size_t length, long iterations) {
    for (long i = 0; i < iterations; i++) {
        msg_t* m = msg_make(sip_default_mclass(), 0, text, (isize_t)length);
        peer_sink += (size_t)(sip_object(m) != NULL);
        msg_destroy(m);
    }
}

size_t peer_osip_print(const char* text, size_t length, long iterations) {
    osip_message_t* m = NULL;
    size_t printed = 0;
    osip_message_init(&m);
    osip_message_parse(m, text, length);
    for (long i = 0; i < iterations; i++) {
        char* out = NULL;
        osip_message_force_update(m); /* print from the structure, not the kept text */
        osip_message_to_str(m, &out, &printed);
        peer_sink += printed;
        osip_free(out);
    }
    osip_message_free(m);
    return printed;
}

size_t peer_sofia_print(const char* text, size_t length, long iterations) {
    msg_t* m = msg_make(sip_default_mclass(), 0, text, (isize_t)length);
    sip_t* sip = sip_object(m);
    su_home_t* home = su_home_new(sizeof(su_home_t));
    size_t printed = 0;
    for (long i = 0; i < iterations; i++) {
        char* out;
        /* Forget the received bytes of every header so that each one is encoded. */
        msg_fragment_clear_chain(sip->sip_request ? (msg_header_t*)sip->sip_request : (msg_header_t*)sip->sip_status);
        out = msg_as_string(home, m, NULL, 0, &printed);
        peer_sink += printed;
        su_free(home, out);
    }
    su_home_unref(home);
    msg_destroy(m);
    return printed;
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

int peer_sofia_read(const char* text, size_t length, char* call_id, size_t call_id_size, unsigned long* cseq) {
    msg_t* m = msg_make(sip_default_mclass(), 0, text, (isize_t)length);
    sip_t* sip = sip_object(m);
    int ok = sip && sip->sip_call_id && sip->sip_cseq && !sip->sip_error;
    if (ok) {
        strncpy(call_id, sip->sip_call_id->i_id, call_id_size - 1);
        call_id[call_id_size - 1] = 0;
        *cseq = sip->sip_cseq->cs_seq;
    }
    msg_destroy(m);
    return ok;
}
