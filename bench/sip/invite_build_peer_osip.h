#pragma once
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
// Builds and prints the INVITE that many times; the bytes printed in all.
size_t peer_osip_invite_build(const char* sdp_text, long iterations);
#ifdef __cplusplus
}
#endif
