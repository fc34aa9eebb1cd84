// The media side of a leg the system places: the media port forgets the prompt
// and conference of the index's last use, takes the codecs the leg may offer,
// and a multicast paging leg sends its payload type to the group address.
#include "media/call_port_outbound_media.h"
#include "media/call_port_control.h"
#include "media/call_port_media.h"
#include "media/codec_registry.h"
#include "media/media_protocol.h"
#include "net/ip_port.h"
#include "sip/call_port.h"

void outbound_media_reset(const call_port& port, call_port_offer&) {
    post_to_rtp(port, media_command::play, str());
    post_to_rtp(port, media_command::conference, str());
}

void outbound_offer_codecs(const call_port& port, call_port_offer& offer, const str& codecs, int limit,
                           codec_list_rule rule) {
    set_codec_preference(port, offer, codecs, limit, rule);
}

void outbound_multicast_start(const call_port& port, call_port_offer&, const str& host, int port_number, const str& to,
                              int payload_type) {
    str address = ip_adr_from_text(host);
    if (address.empty()) return;
    str remote = media_field_item(media_field::remote_rtp_address, address);
    remote += media_field_item(media_field::remote_rtp_port, port_number);
    post_to_rtp(port, media_command::remote_addresses, remote);
    str nested = media_field_item(media_field::nested_payload_type, payload_type);
    nested += media_field_item(media_field::nested_codec, default_payload_codec(payload_type));
    str fields = media_field_item(media_field::multicast_rtcp_name, to);
    fields += media_field_item(media_field::nested_codec_payload, nested);
    post_to_rtp(port, media_command::multicast_sending, fields);
}
