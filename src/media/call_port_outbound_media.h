// The media side of a leg the system places (the providers of the same names
// without "outbound_" that the call ports declare).
#pragma once
#include "config/codec_list_rule.h"

class str;
struct call_port;

void outbound_media_reset(call_port& port);
void outbound_offer_codecs(call_port& port, const str& codecs, int limit, codec_list_rule rule);
void outbound_multicast_start(call_port& port, const str& host, int port_number, const str& to, int payload_type);
