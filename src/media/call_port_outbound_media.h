// The media side of a leg the system places (the providers of the same names
// without "outbound_" that the call ports declare).
#pragma once
#include "config/codec_list_rule.h"

class str;
struct call_port;
struct call_port_offer;

void outbound_media_reset(const call_port& port, call_port_offer& offer);
void outbound_offer_codecs(const call_port& port, call_port_offer& offer, const str& codecs, int limit,
                           codec_list_rule rule);
void outbound_multicast_start(const call_port& port, call_port_offer& offer, const str& host, int port_number,
                              const str& to, int payload_type);
