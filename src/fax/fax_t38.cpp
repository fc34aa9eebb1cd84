#include "fax/fax_t38.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/media_protocol_numbers.h"
#include "core/tlv.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "sip/call_port_interface.h"
#include "net/ip_port.h"
#include "sip/call_port_rows.h"
#include "sip/call_port.h"
#include "sip/sdp.h"
#include "util/text.h"

namespace {

// Process-wide; a new process starts again at fax-1.pdf.
int fax_file_counter = 1;

str field(media_field code, const str& value) { return tlv_encode(int(code), value); }

// A remote address the media port sends T.38 to (an unset one stops it).
void post_remote(const call_port& port, call_port_offer& offer, const ip_port& address) {
    offer.other_media.edit().t38_remote = address;
    str fields = field(media_field::destination_address, address.adr);
    fields += field(media_field::destination_port, str(address.port));
    port_media().post_command(port, offer, media_command::t38_remote_address, fields);
}

// The peer's T.38 address in its SDP to the media port; false (and nothing
// posted) when it is the one already in use.
bool take_remote(const call_port& port, call_port_offer& offer, const sdp& description) {
    ip_port address = fax_t38_address(description);
    if (address == offer.other_media.get().t38_remote) {
        call_port_line(port, log_media, 6, str("Received FAX Re-INVITE"));
        return false;
    }
    post_remote(port, offer, address);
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

void fax_t38_answer(const call_port& port, call_port_offer& offer, const sdp& answer) {
    call_port_line(port, log_media, 6, str("Received FAX answer"));
    if (offer.other_media.made() && offer.other_media.get().t38_switch_pending) {
        // The peer took our switch: T.38 takes over the call's media now.
        call_port_other_media& other = offer.other_media.edit();
        other.t38_switch_pending = false;
        if (other.t38_on_audio_port) port_media().post_command(port, offer, media_command::t38_on_audio_ports, str());
        port_media().post_command(port, offer, media_command::start_t38_fax, other.fax_start_fields);
    }
    take_remote(port, offer, answer);
}

fax_refusal fax_t38_refused(const call_port& port, call_port_offer& offer, int code) {
    if (!offer.other_media.made() || !offer.other_media.get().t38_switch_pending) return fax_refusal::none;
    call_port_other_media& other = offer.other_media.edit();
    other.t38_switch_pending = false;
    // T.38 never took the audio port: the image medium goes with the offer.
    if (other.t38_on_audio_port) offer.media_ports.erase(str("image"));
    other.t38_on_audio_port = false;
    if (other.fax_sending) {
        if (call_port_line_wanted(port, log_media, 5))
            call_port_line(port, log_media, 5,
                           format_text("T38 refused with %d, the FAX cannot be sent in the audio stream",
                                       {format_arg_int(code)}));
        return fax_refusal::not_sent;
    }
    if (call_port_line_wanted(port, log_media, 5))
        call_port_line(port, log_media, 5,
                       format_text("T38 refused with %d, receiving the FAX in the audio stream", {format_arg_int(code)}));
    port_media().post_command(port, offer, media_command::start_audio_fax, other.fax_start_fields);
    return fax_refusal::in_audio;
}

sdp_taken fax_t38_offer(const call_port& port, call_port_offer& offer, const sdp& offered) {
    if (!offer.other_media.get().fax_started) {
        call_port_line(port, log_media, 6, str("T38 offer triggers FAX"));
        // The counter starts again with the process: names of earlier faxes
        // are passed over, so that no stored fax is overwritten.
        str file = format_text("fax-%d.pdf", {format_arg_int(fax_file_counter++)});
        while (file_mtime(file) != 0 || is_directory(file))
            file = format_text("fax-%d.pdf", {format_arg_int(fax_file_counter++)});
        start_fax(port, offer, file, true, true);
    }
    bool answered = false;
    for (const sdp_media& media : offered.media) {
        if (media.type != "image" || media.proto.to_lower() != "udptl") continue;
        sdp_media answer = media;
        answer.port = str("{x-pre-tport}");
        // The offer's own connection line names the peer: our answer must
        // leave the session's line, which names us, in force.
        std::erase_if(answer.attributes, [](const str& line) { return line.starts_with(str("c=")); });
        offer.local_sdp.session_version = str_increment_trailing_number(offer.local_sdp.session_version);
        offer.local_sdp.media.clear();
        offer.local_sdp.media.push_back(answer);
        offer.other_media.edit().t38_answer = offer.local_sdp;
        // The re-INVITE that follows the ACK carries our own offer.
        if (offer.other_media.get().reinvite_after_ack) call_port_offer_t38(port, offer);
        answered = true;
        break;
    }
    bool address_new = take_remote(port, offer, offered);
    if (!answered) return sdp_taken::fax;
    return address_new ? sdp_taken::fax_answer_new : sdp_taken::fax_answer;
}

void fax_file_counter_reset() { fax_file_counter = 1; }

void call_port_offer_t38(const call_port& port, call_port_offer& offer) {
    offer.keep_session_before_offer(port);
    offer.local_sdp.session_version = str_increment_trailing_number(offer.local_sdp.session_version);
    offer.local_sdp.media.clear();
    offer.offer_state = 3;
    LOG_AT_WITH_DOMAIN(log_sip, 6, port.domain_id,
                       format_text("Port %d: Sent T38 SDP offer", {format_arg_int(port.index)}));
    sdp_media image;
    image.type = str("image");
    image.port = str("{x-pre-tport}");
    image.proto = str("udptl");
    image.formats.push_back(str("t38"));
    for (const char* line : {"a=T38FaxVersion:0", "a=T38MaxBitRate:14400", "a=T38FaxRateManagement:transferredTCF",
                             "a=T38FaxUdpEC:t38UDPRedundancy"})
        image.attributes.push_back(str(line));
    offer.local_sdp.media.push_back(image);
}

bool start_fax(const call_port& port, call_port_offer& offer, const str& file, bool t38, bool after_ack) {
    str station = fax_station_name(port);
    // The tenant goes with the start: the RTP thread never reads the call
    // ports, whose index may be reused by the time the fax is written.
    str fields = field(media_field::fax_file_name, file);
    fields += field(media_field::remote_party, station);
    fields += field(media_field::tenant, str(port.domain_id));
    if (offer.other_media.get().fax_started) {
        call_port_line(port, log_media, 6, format_text("Set FAX filename to %s ", {format_arg_str(file)}));
        // A switch still waiting starts the fax under the new name.
        if (offer.other_media.get().t38_switch_pending) offer.other_media.edit().fax_start_fields = fields;
        else port_media().post_command(port, offer, media_command::start_t38_fax, fields);
        return false;
    }
    offer.other_media.edit().fax_started = true;
    if (!t38) {
        port_media().post_command(port, offer, media_command::start_audio_fax, fields);
        return false;
    }
    auto audio = offer.media_ports.find(str("audio"));
    bool on_audio_port =
        setting_value(setting_t38_newport) != "true" && audio != offer.media_ports.end() && audio->second > 0;
    if (on_audio_port) offer.media_ports[str("image")] = audio->second;
    call_port_offer_t38(port, offer);
    if (after_ack) {
        // The peer's own T.38 offer was taken: T.38 runs at once.
        offer.other_media.edit().reinvite_after_ack = true;
        if (on_audio_port) port_media().post_command(port, offer, media_command::t38_on_audio_ports, str());
        port_media().post_command(port, offer, media_command::start_t38_fax, fields);
        return false;
    }
    call_port_other_media& other = offer.other_media.edit();
    other.t38_switch_pending = true;
    other.t38_on_audio_port = on_audio_port;
    other.fax_start_fields = fields;
    other.fax_sending = file.empty();
    return true;
}

bool call_port_fax_start(const call_port& port, call_port_offer& offer, const str& file, fax_direction, bool t38) {
    return start_fax(port, offer, file, t38, false);
}
