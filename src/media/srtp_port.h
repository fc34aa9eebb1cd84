// SRTP and SRTCP steps of a media port's packet paths.
#pragma once
#include "core/clock.h"
#include "core/str.h"
#include <cstdint>

struct rtp_port;
class ip_port;

// A medium's suite as the port applies it: the two bytes of field 99, the
// SRTP tag length and the MKI length (4 bytes).
str srtp_suite_code(const str& field_code, int tag_length, int mki_length);
// SRTP keys of command 8 (audio) or 9 (video) into the port's contexts.
void set_srtp_keys(rtp_port& port, bool video, const str& send_key, const str& receive_key, const str& suite_code,
                   const str& mki);
// The audio send context keyed again for send_ssrc (when it has 4 bytes and a
// send key is set).
void rekey_srtp_out(rtp_port& port);
// A sent RTCP compound of a medium, protected when the medium has a send key.
str protect_rtcp(rtp_port& port, bool video, const str& packet);
// A received RTCP datagram of a medium: false to drop it; *plain receives the
// compound packet and *authenticated whether it came as verified SRTCP. The
// arrival times the port's line about a wrong signature.
bool unprotect_rtcp(rtp_port& port, bool video, const str& datagram, const ip_port& source, usec_time arrival,
                    str* plain, bool* authenticated);

// Receive: authenticates an RTP packet with the medium's receive context;
// a failure is counted (logged at 10, 100 and 1000) and the packet must be
// dropped before anything else looks at it.
bool srtp_authenticate(rtp_port& port, bool video, const str& packet, int header_length, uint64_t* index,
                       int* payload_end);
// After the SSRC was accepted: true (counted) when the index is a replay.
bool srtp_replay_drop(rtp_port& port, bool video, const str& packet, uint64_t index);
// A compound RTCP packet whose every part is a well-formed RTCP packet (types
// 200 to 207).
bool rtcp_compound_is_plain(const str& datagram);
