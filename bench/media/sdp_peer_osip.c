/* The SDP peer of the SDP benchmark: GNU oSIP's SDP parser and printer. */
#include "bench/media/sdp_peer_osip.h"
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>
#include <string.h>

/* Has oSIP read one text and print it back repeatedly, with a new message for each pass;
   sdp_peer_init must run first, because it sets up the parser. */
void sdp_peer_init(void) { parser_init(); }

size_t sdp_peer_parse_print(const char* text, long iterations) {
    size_t printed = 0;
    for (long i = 0; i < iterations; i++) {
        sdp_message_t* s = NULL;
        if (sdp_message_init(&s) != 0) return 0;
        if (sdp_message_parse(s, text) == 0) {
            char* out = NULL;
            if (sdp_message_to_str(s, &out) == 0 && out) {
                printed = strlen(out);
                /* oSIP allocated this string, so its own free releases it. */
                osip_free(out);
            }
        }
        sdp_message_free(s);
    }
    return printed;
}
