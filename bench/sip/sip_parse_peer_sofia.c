/* The Sofia-SIP peer of the SIP parse benchmark (see sip_parse_peers.c). */
#include "sip_parse_peers.h"
#include <sofia-sip/msg.h>
#include <sofia-sip/msg_header.h>
#include <sofia-sip/sdp.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_alloc.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* Each entry point builds a message from the raw bytes with msg_make, reads it through sip_object
   and destroys it before returning. Parsing repeats all of that per iteration, while printing
   parses once and repeats only the encoding. Both add to the volatile peer_sink, so the compiler
   cannot drop the work. */
extern volatile size_t peer_sink;

/* Tests each pointer before following it, so a message without payload or Content-Type gives 0 and
   its SDP step is skipped. */
static int sofia_has_sdp(sip_t* sip) {
    return sip && sip->sip_payload && sip->sip_content_type && sip->sip_content_type->c_subtype &&
           strcasecmp(sip->sip_content_type->c_subtype, "sdp") == 0;
}

void peer_sofia_parse(const char* text, size_t length, long iterations) {
    for (long i = 0; i < iterations; i++) {
        msg_t* m = msg_make(sip_default_mclass(), 0, text, (isize_t)length);
        sip_t* sip = sip_object(m);
        peer_sink += (size_t)(sip != NULL);
        if (sofia_has_sdp(sip)) {
            /* The parser is allocated from the message's home, so it must be freed before
               msg_destroy. */
            sdp_parser_t* p = sdp_parse(msg_home(m), sip->sip_payload->pl_data, (issize_t)sip->sip_payload->pl_len, 0);
            peer_sink += (size_t)(sdp_session(p) != NULL);
            sdp_parser_free(p);
        }
        msg_destroy(m);
    }
}

size_t peer_sofia_print(const char* text, size_t length, long iterations) {
    msg_t* m = msg_make(sip_default_mclass(), 0, text, (isize_t)length);
    sip_t* sip = sip_object(m);
    su_home_t* home = su_home_new(sizeof(su_home_t));
    sdp_parser_t* parser = NULL;
    sdp_session_t* session = NULL;
    if (sofia_has_sdp(sip)) {
        parser = sdp_parse(home, sip->sip_payload->pl_data, (issize_t)sip->sip_payload->pl_len, 0);
        session = sdp_session(parser);
    }
    /* Ends as the last round's message length, or 0 without iterations; the SDP text printed
       separately is not counted. */
    size_t printed = 0;
    for (long i = 0; i < iterations; i++) {
        char* out;
        if (session) {
            sdp_printer_t* pr = sdp_print(home, session, NULL, 0, 0); /* the body from its parse */
            peer_sink += (size_t)sdp_message_size(pr);
            sdp_printer_free(pr);
        }
        /* Forget the received bytes of every header so that each one is encoded. */
        msg_fragment_clear_chain(sip->sip_request ? (msg_header_t*)sip->sip_request : (msg_header_t*)sip->sip_status);
        out = msg_as_string(home, m, NULL, 0, &printed);
        peer_sink += printed;
        su_free(home, out);
    }
    /* The session belongs to the parser, so the parser outlives the loop and goes before its home. */
    if (parser) sdp_parser_free(parser);
    su_home_unref(home);
    msg_destroy(m);
    return printed;
}

unsigned long peer_sofia_sdp_port(const char* text, size_t length) {
    msg_t* m = msg_make(sip_default_mclass(), 0, text, (isize_t)length);
    sip_t* sip = sip_object(m);
    unsigned long port = 0;
    if (sofia_has_sdp(sip)) {
        sdp_parser_t* p = sdp_parse(msg_home(m), sip->sip_payload->pl_data, (issize_t)sip->sip_payload->pl_len, 0);
        sdp_session_t* session = sdp_session(p);
        /* For the benchmark's INVITE this gives 16384; without SDP or a media line the port stays
           0. */
        if (session && session->sdp_media) port = session->sdp_media->m_port;
        sdp_parser_free(p);
    }
    msg_destroy(m);
    return port;
}

int peer_sofia_read(const char* text, size_t length, char* call_id, size_t call_id_size, unsigned long* cseq) {
    msg_t* m = msg_make(sip_default_mclass(), 0, text, (isize_t)length);
    sip_t* sip = sip_object(m);
    int ok = sip && sip->sip_call_id && sip->sip_cseq && !sip->sip_error;
    if (ok) {
        /* Copied before msg_destroy frees the id. strncpy leaves a full buffer unterminated, hence
           the explicit zero: 256 bytes hold at most 255 characters. */
        strncpy(call_id, sip->sip_call_id->i_id, call_id_size - 1);
        call_id[call_id_size - 1] = 0;
        *cseq = sip->sip_cseq->cs_seq;
    }
    msg_destroy(m);
    return ok;
}
