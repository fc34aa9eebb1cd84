// A printed SIP message becomes its wire text here, just before it is written:
// the pre-transport macros ("{x-pre-...}") get the local address, port and
// transport finally used, the Content-Length is computed from the final body,
// and the system's own address is written as configured (an IP address, its
// representation, the tenant's name or the provisioning host).
#pragma once
#include "core/registry.h"

class str;
class ip_port;
struct call_port;
struct call_port_offer;
struct sip_packet_lines;

// What the macros of one message expand to: its tenant and call port, and the
// local address, transport and connection key of the way it leaves by.
struct sip_macro_context {
    int domain;
    int call_port_index;
    const ip_port* local;
    const str* transport;
    const str* connection_key;
};

// The final text of the lines and the CSeq method they carry. Only the exact
// macro names are expanded; every other text in braces stays as it is.
void assemble_sip_text(int domain, int call_port_index, const sip_packet_lines& lines, const ip_port& local,
                       const str& transport, const str& connection_key, str& text, str& cseq_method);
// Appends the n bytes at d to out with their macros expanded; false, with
// nothing appended, when they name no macro.
bool append_expanded_macros(const sip_macro_context& context, const char* d, int n, str& out);
str expand_pre_transport_macros(int domain, int call_port_index, const str& text, const ip_port& local,
                                const str& transport, const str& connection_key);
// The mode ("ip", "adr", "prov" or another word) of the first rule of the
// setting contactmethod that fits a trunk (or phone) and a User-Agent text;
// empty when none fits.
str contact_address_mode(bool trunk, const str& user_agent);
// The configured SIP port for a local raw address from a port setting's text
// (entries "address:port" first, then the first plain port), else the default.
str server_port_for_address(const str& setting_text, const str& local_adr, const str& default_port);

// ---- what the layers above register ----
// The local port of the call port's media of that type ("audio", "video",
// "image"), the media port being allocated first when missing: the media
// engine is handed the port read-only and its offer, which it writes.
extern provider<int(const call_port& port, call_port_offer& offer, const str& media_type)> call_port_media_local_port;
// The provisioning host name of the tenant for a local address text.
// Filled by phone provisioning.
extern provider<str(int tenant, const str& address)> provisioning_host;
