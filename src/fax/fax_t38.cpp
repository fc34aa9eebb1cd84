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

void log_port(const call_port& port, int level, const str& text) {
    port_log(port.index, log_media, level, port.domain_id, text, empty_str);
}

str field(media_field code, const str& value) { return tlv_encode(int(code), value); }

// A remote address the media port sends T.38 to (an unset one stops it).
void post_remote(call_port& port, const ip_port& address) {
    port.t38_remote = address;
    str fields = field(media_field::destination_address, address.adr);
    fields += field(media_field::destination_port, str(address.port));
    call_port_post_command(port, int(media_command::t38_remote_address), fields);
}

// A port of the peer's: 0 when it is not one.
int port_number(const str& text) {
    if (text.empty() || !text.is_integer()) return 0;
    int64_t n = text.to_long();
    return n >= 1 && n <= 65535 ? int(n) : 0;
}

str address_of(const str& text) { return is_ip_literal(text) ? ip_adr_from_text(text) : str(); }

}  // namespace

ip_port fax_t38_address(const sdp& description) {
    ip_port found;
    for (const sdp_media& media : description.media) {
        if (media.type != "image" || media.proto.to_lower() != "udptl") continue;
        str adr = address_of(description.connection_address.to_lower());
        for (const str& line : media.attributes) {
            if (!line.starts_with("c")) continue;
            std::vector<str> words = str_split(line.substr(2).trim(str(" \t\r\n")), ' ', -1);
            if (words.size() >= 3) adr = address_of(words[2].to_lower());
        }
        int number = port_number(media.port);
        found = adr.empty() || number == 0 ? ip_port() : ip_port(adr, number);
    }
    return found;
}

str fax_station_name(const call_port& port) {
    if (!port.local_party.display_name.empty()) return port.local_party.display_name;
    return port.local_party.uri.get_user();
}

void fax_t38_answer(call_port& port, const sdp& answer) {
    log_port(port, 6, str("Received FAX answer"));
    ip_port address = fax_t38_address(answer);
    if (address == port.t38_remote) {
        log_port(port, 6, str("Received FAX Re-INVITE"));
        return;
    }
    post_remote(port, address);
}

bool fax_t38_offer(call_port& port, const sdp& offer) {
    if (!port.fax_started) {
        log_port(port, 6, str("T38 offer triggers FAX"));
        str file = format_text("fax-%d.pdf", {format_arg_int(fax_file_counter)});
        fax_file_counter++;
        port.fax_started = true;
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
    ip_port address = fax_t38_address(offer);
    if (address == port.t38_remote) {
        log_port(port, 6, str("Received FAX Re-INVITE"));
        return false;
    }
    post_remote(port, address);
    return true;
}

void fax_file_counter_reset() { fax_file_counter = 1; }
