/* The oSIP side of the SDP benchmark behind a plain C interface. */
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void sdp_peer_init(void);
/* Parses and prints the text iterations times; the length of the last print,
   0 when the peer could not read it. */
size_t sdp_peer_parse_print(const char* text, long iterations);

#ifdef __cplusplus
}
#endif
