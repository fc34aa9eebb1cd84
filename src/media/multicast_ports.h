// The RTP thread's shared multicast sending sockets (one list per address
// family, made from the settings mcast_addresses and mcast_ttl) and the send
// of a group port's packets through them.
#pragma once
#include "core/str.h"

struct rtp_port;

// Rebuilds both lists from the RTP thread's settings copy. RTP thread
// (srv_run_mutex held).
void multicast_ports_setup();
// The finished packet from every socket of the group address's family, to the
// port's rtp_remote; failures are not reported.
void send_multicast(rtp_port& port, const str& packet);
// The largest IPv4 time to live: the option holds one byte.
constexpr int multicast_ttl_most = 255;
