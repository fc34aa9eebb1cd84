// The control thread's packet capture of calls: which capture a call port
// belongs to (all legs of a call share one file), the SIP messages held back
// until a port captures, the media packets the RTP thread sends over, and
// the SIP packet log each leg keeps in its leg row.
#pragma once
#include "core/clock.h"
#include "core/registry.h"
#include <cstdint>

class str;
class ip_port;
struct call_port;

// The port captures into the capture of that id, starting its file
// "<prefix>-%04x.pcap" when it is the first member; an id of 0 only leaves.
void pcap_start(const call_port& port, int capture_id, const str& prefix);
// One SIP message of the port (received or sent) for its capture and its
// SIP packet log: what the provider pcap_add_sip of the transport runs.
void pcap_add_sip_packet(const call_port& port, bool received, const str& packet, const ip_port& source,
                         const ip_port& destination, usec_time time);
// The bytes of the port's held-back SIP message at that place (0 the oldest):
// its own copy, or its piece of the leg's SIP packet log.
str pcap_held_back_packet(const call_port& port, int at);
// One media packet the RTP thread captured; the time as "%d.%06d".
void pcap_add_rtp(const call_port& port, bool sent, const str& packet, const ip_port& source,
                  const ip_port& destination, const str& time_stamp);
// The port leaves its capture; the last member closes the file.
void pcap_close(const call_port& port);
// The leg's SIP packet log for its call records: the text its leg row kept,
// or, while its port holds the log packed (quiet for a while) and the row
// nothing, the port's log.
str sip_packet_log_of_leg(int leg, int port_index, const str& kept);
// Before the port leaves its leg (its erasure, which detaches the leg first,
// and its teardown): a log it holds packed goes whole into the leg's row and
// stays unpacked on the port, so the leg keeps it as it would have unpacked.
void pcap_unpack_leg_log(const call_port& port);
// Test seam: every log that was due a look at its quiet is packed now, as
// after the quiet time.
void pcap_pack_logs_now();
// Number of captures open (tests).
int pcap_open_captures();
// The capture provider of the transport below: pcap_add_sip.
void packet_capture_register();
// The leg's SIP packet log (its "sip") becomes the text. Filled by the call
// handling.
extern provider<void(int leg, const str& log)> leg_sip_log_store;

// Bounds of what a leg holds: SIP messages held back before it captures, and
// its SIP packet log; and of what the SIP packet logs of all legs together
// hold (sip_packet_log_bytes), past which a leg's log takes no more.
constexpr int pcap_held_back_most = 64;
constexpr int sip_packet_log_most = 1 << 20;
constexpr int64_t sip_packet_logs_most = int64_t(64) << 20;
