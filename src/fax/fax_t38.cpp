#include "fax/fax_t38.h"
#include "core/format.h"
#include "core/log.h"
#include "core/media_protocol_numbers.h"
#include "core/tlv.h"
#include "net/ip_port.h"
#include "sip/call_ports.h"
#include "sip/sdp.h"
#include "util/text.h"

namespace {

// Process-wide; a new process starts again at fax-1.pdf.
int fax_file_counter = 1;

str field(media_field code, const str& value) { return tlv_encode(int(code), value); }

// A remote address the media port sends T.38 to (an unset one stops it).
void post_remote(call_port& port, const ip_port& address) {
    port.other_media.edit().t38_remote = address;
    str fields = field(media_field::destination_address, address.adr);
    fields += field(media_field::destination_port, str(address.port));
    call_port_post_command(port, int(media_command::t38_remote_address), fields);
}

// The peer's T.38 address in its SDP to the media port; false (and nothing
// posted) when it is the one already in use.
bool take_remote(call_port& port, const sdp& description) {
    ip_port address = fax_t38_address(description);
    if (address == port.other_media.get().t38_remote) {
        call_port_line(port, log_media, 6, str("Received FAX Re-INVITE"));
        return false;
    }
    post_remote(port, address);
    return true;
}

}  // namespace

ip_port fax_t38_address(const sdp& description) {
    ip_port found;
    str session_adr = sdp_address_bytes(description.connection_address.to_lower());
    for (const sdp_media& media : description.media) {
        if (media.type != "image" || media.proto.to_lower() != "udptl") continue;
        str adr = session_adr;
        // Read more loosely than for audio and video: the third word is the
        // address whatever the network and address types say, and one that is
        // not an address leaves T.38 without a destination rather than falling
        // back to the session's.
        for (const str& line : media.attributes) {
            if (!line.starts_with("c")) continue;
            std::vector<str> words = str_split(line.substr(2).trim(str(" \t\r\n")), ' ', -1);
            if (words.size() >= 3) adr = sdp_address_bytes(words[2].to_lower());
        }
        int number = sdp_port_number(media.port);
        found = adr.empty() || number == 0 ? ip_port() : ip_port(adr, number);
    }
    return found;
}

str fax_station_name(const call_port& port) {
    if (!port.local_party.display_name.empty()) return port.local_party.display_name;
    return port.local_party.uri.get_user();
}

void fax_t38_answer(call_port& port, const sdp& answer) {
    call_port_line(port, log_media, 6, str("Received FAX answer"));
    take_remote(port, answer);
}

bool fax_t38_offer(call_port& port, const sdp& offer) {
    if (!port.other_media.get().fax_started) {
        call_port_line(port, log_media, 6, str("T38 offer triggers FAX"));
        str file = format_text("fax-%d.pdf", {format_arg_int(fax_file_counter)});
        fax_file_counter++;
        port.other_media.edit().fax_started = true;
        str fields = field(media_field::fax_file_name, file);
        fields += field(media_field::remote_party, fax_station_name(port));
        call_port_post_command(port, int(media_command::start_t38_fax), fields);
    }
    for (const sdp_media& media : offer.media) {
        if (media.type != "image" || media.proto.to_lower() != "udptl") continue;
        sdp_media answer = media;
        answer.port = str("{x-pre-tport}");
        // The offer's own connection line names the peer: our answer must
        // leave the session's line, which names us, in force.
        std::erase_if(answer.attributes, [](const str& line) { return line.starts_with(str("c=")); });
        port.local_sdp.session_version = str_increment_trailing_number(port.local_sdp.session_version);
        port.local_sdp.media.clear();
        port.local_sdp.media.push_back(answer);
        port.send_invite_response(200, str("Ok"), &port.local_sdp);
        break;
    }
    return take_remote(port, offer);
}

void fax_file_counter_reset() { fax_file_counter = 1; }
