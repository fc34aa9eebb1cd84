/* The peers of the SIP parse benchmark behind a plain C interface. */
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void peer_init(void);
void peer_osip_parse(const char* text, size_t length, long iterations);
void peer_sofia_parse(const char* text, size_t length, long iterations);
/* Print the parsed message iterations times; the printed length. */
size_t peer_osip_print(const char* text, size_t length, long iterations);
size_t peer_sofia_print(const char* text, size_t length, long iterations);
/* The port of the first SDP media line as the peer reads it; 0 when it failed. */
unsigned long peer_osip_sdp_port(const char* text, size_t length);
unsigned long peer_sofia_sdp_port(const char* text, size_t length);
/* Call-ID and CSeq number as the peer reads them; 0 when it failed. */
int peer_osip_read(const char* text, size_t length, char* call_id, size_t call_id_size, unsigned long* cseq);
int peer_sofia_read(const char* text, size_t length, char* call_id, size_t call_id_size, unsigned long* cseq);

#ifdef __cplusplus
}
#endif
