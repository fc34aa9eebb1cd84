/*
 * These steps change a leg's offer state on the control thread and post to its media port what
 * that port must know. The link functions and set_codec_preference touch only the offer, while
 * copy_state_from and start_call_port_sending go through post_to_rtp, which opens the leg's media
 * port if needed. The offer's sending_media flag keeps the start command from going out twice.
 */
#include "media/call_port_control.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "media/call_port_media.h"
#include "media/codec_registry.h"
#include "media/media_protocol.h"
#include "media/port_media_state.h"
#include "sip/call_port.h"
#include "storage/table.h"
#include "util/text.h"

bool set_peer(call_port_offer& offer, int index) {
    offer.linked_ports.clear();
    offer.peer_port = index;
    return index >= 0 && offer.linked_ports.insert(index).second;
}

void peer_from_links(call_port_offer& offer) {
    // The index is passed by value, so set_peer may clear the set it was read from.
    if (offer.linked_ports.size() == 1) set_peer(offer, *offer.linked_ports.begin());
    else offer.peer_port = -1;
}

void set_codec_preference(const call_port& port, call_port_offer& offer, const str& names, int limit,
                          codec_list_rule rule) {
    std::vector<int>& list = offer.codecs.preference;
    if (names.empty()) {
        // With no names given, limit and rule play no part: the system's list is taken as it is.
        list = default_codec_preference();
        call_port_log(port, log_media, 7,
                      format_text("Set codec preference count %d", {format_arg_int(int(list.size()))}));
        return;
    }
    std::vector<int> named;
    bool voice = false;
    for (const str& part : str_split(names, ' ', -1)) {
        int id = codec_from_name(part);
        if (id <= 0) continue;
        named.push_back(id);
        if (is_offered_voice_codec(id)) voice = true;
    }
    // Known names alone are not enough here: a list in which no name is an offered voice codec is
    // completed too, despite the as_listed rule.
    if (rule == codec_list_rule::as_listed && !voice) {
        if (call_port_line_wanted(port, log_media, 4))
            call_port_line(port, log_media, 4,
                           format_text("No codec of \"%s\" is known, the other codecs are added", {format_arg_str(names)}));
        rule = codec_list_rule::completed;
    }
    list = codec_list_complete(named, limit, rule);
    call_port_log(port, log_media, 7,
                  format_text("Set codecs to %s preference count %d",
                              {format_arg_str(names), format_arg_int(int(list.size()))}));
}

void copy_state_from(const call_port& port, call_port_offer& offer, const call_port& other) {
    call_port_log(port, log_media, 9, format_text("Copy state from %d", {format_arg_int(other.index)}));
    // The other leg's media port is created first, so that its create command is in the pipe ahead
    // of the copy that refers to it.
    open_media_port(other);
    post_field_to_rtp(port, media_command::copy_media_state, int(media_field::copy_from_port), str(other.index));
    offer.media_conference_joined = true;
    media_state_of(port).call_text = media_state_of(other).call_text;
    offer.linked_ports.clear();
}

void start_call_port_sending(const call_port& port, call_port_offer& offer) {
    // Any state from 300 up counts as a final failure. The flag is set before posting, so later
    // calls return here.
    if (port.state_code > 299 || offer.sending_media) return;
    offer.sending_media = true;
    // The RTCP CNAME names the leg's own party: user@host, the host alone, or
    // the system when the party has neither.
    const str& user = port.local_party.uri.user;
    const str& host = port.local_party.uri.host;
    // User 100 at host pbx gives 100@pbx, and without a user just pbx; a user without a host gives
    // PBX.
    str cname = !user.empty() && !host.empty() ? user + str("@") + host : !host.empty() ? host : str("PBX");
    str fields = media_field_item(media_field::sending_rtcp_name, cname);
    // The trunk id is text, so it must be a number of an existing row before its RTCP switch is
    // read.
    if (!port.trunk_id.empty() && port.trunk_id.is_integer() && trunks::rows.exists(port.trunk_id.to_int()))
        fields += media_field_item(media_field::rtcp_switch, trunks::rows.get(port.trunk_id.to_int(), trunks::rtcpmode));
    fields += media_field_item(media_field::start_symmetric, setting_value(setting_symmetrical_rtp));
    post_to_rtp(port, media_command::start_sending, fields);
}
