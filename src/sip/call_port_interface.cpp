// How call control and the other areas reach a call leg: by its key (the
// port index in decimal, else the SIP Call-ID), never holding the port. A key
// that names no port is not an error: the operation does nothing.
#include "clients/recording_locations.h"
#include "config/account_settings.h"
#include "config/columns/domains.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/media_protocol_numbers.h"
#include "core/tlv.h"
#include "sip/call_port_interface.h"
#include "sip/call_port_rows.h"
#include "sip/call_ports.h"
#include "sip/leg_control.h"
#include "sip/message.h"
#include "sip/recording_metadata.h"
#include "util/date_format.h"
#include "util/random.h"

// Fax sessions come with the fax engine.
provider<bool(const call_port&, call_port_offer&, const str&, fax_direction, bool)> fax_start("fax_start",
                                                                                        provider_need::optional);
// The file system's room check for recordings comes with the storage monitor.

namespace {

// Media fields carry switches as the words "true" and "false", so each boolean passes through here
// before it is encoded.
const char* flag(bool on) { return on ? "true" : "false"; }

// Encodes one text field; a command's fields are such pieces joined end to end, which is why
// callers build them with +=.
str field(media_field code, const str& value) { return tlv_encode(int(code), value); }

// Posts against the port's own offer. Settings take another way, call_port_post_settings, which is
// handed the offer and can hold them back until the media port is open.
void post(call_port& port, media_command command, const str& fields) {
    port_media().post_command(port, port.offer, command, fields);
}

// Null when the key names no port. Callers test the result, and that test is what makes an unknown
// key harmless.
call_port* port_of(const str& key) { return call_port_find(lookup_index(key)); }

}  // namespace

// A key of digits is tried as a port index first and, when no port has that index, as a Call-ID,
// since a Call-ID may be all digits too. If both would match, the index wins. The result is -1 or
// the index of a port that existed at the moment of the call.
int lookup_index(const str& key) {
    int index = -1;
    if (key.is_integer()) {
        index = key.to_int();
        if (call_port_find(index)) return index;
    }
    auto it = call_port_index.find(key);
    if (it != call_port_index.end()) index = it->second;
    // The map's answer counts only if the port can still be found. A numeric key absent from the
    // map arrives here with its own number, so "17" without a port is logged with index 17, while
    // an unknown Call-ID is logged with -1.
    if (call_port_find(index)) return index;
    LOG_AT(log_sip, 7, 0,
           format_text("lookup_index error: Call port index is %d for %s", {format_arg_int(index), format_arg_str(key)}));
    return -1;
}

// Asks the Call-ID map alone: digits are not read as a port index, and the index found is not
// checked against the ports as lookup_index does.
int call_port_index_by_call_id(const str& call_id) {
    auto it = call_port_index.find(call_id);
    return it == call_port_index.end() ? -1 : it->second;
}

// Stores the outcome of admission on the leg, then feeds it the requests that were held until now.
// Everything is set before the first held request is handled, because that handling has to see the
// leg authenticated, with its tenant, its credentials and its duration limit in place.
void call_port_admit(int tenant, const str& addresses, const str& key, const str& realm,
                     const credential_pairs& credentials, bool challenge_cancel, bool challenge_bye,
                     bool challenge_reinvite, bool keep_trunk, int max_call_duration) {
    call_port* port = port_of(key);
    if (!port) return;
    call_port_admission& admission = port->admission.edit();
    admission.allowed_addresses = addresses;
    admission.realm = realm;
    port->credentials = credentials;
    port->challenge_cancel = challenge_cancel;
    port->challenge_bye = challenge_bye;
    port->challenge_reinvite = challenge_reinvite;
    port->authenticated = true;
    // Unless the trunk is to be kept, the leg loses both the trunk and the mark that it was
    // identified by one, before the tenant's settings are applied.
    if (!keep_trunk) {
        port->set_trunk(str());
        port->trunk_identified = false;
    }
    call_port_set_domain(*port, tenant);
    port->limit_duration(max_call_duration);
    // Index and generation are copied while the port surely exists. After a held request has been
    // handled, the pointer may be stale and the index may belong to another leg; the generation
    // tells the two apart.
    int index = port->index;
    uint32_t generation = port->generation;
    std::vector<sip_message> held;
    // The list is swapped out of the port first, so the loop walks its own copy even if handling a
    // request changes the port's list or removes the port.
    held.swap(port->admission.edit().held_requests);
    for (sip_message& request : held) {
        // A held request may end the leg.
        call_port* still = call_port_find_generation(index, generation);
        if (!still) return;
        still->receive_request(request, true);
    }
}

// Sets the tenant and what follows from it: the ring limit on the SIP side, and the log level and
// tenant number on the media side.
void call_port_set_domain(call_port& port, int tenant) {
    port.domain_id = tenant;
    str ring = domain_or_system_setting(tenant, domains::max_ring_duration, setting_max_ring_duration);
    // Only an empty setting gives 60; a configured "0" stays 0. send_invite uses this value as the
    // transaction time-out of the next INVITE.
    port.max_ring_duration = ring.empty() ? 60 : ring.to_int();
    held_port_settings values;
    // Only the domain group is marked as given, so merging these values into held settings leaves
    // the other groups there untouched.
    values.given = held_port_settings::domain;
    values.log_level = log_level_for_domain(log_media, tenant);
    values.tenant = tenant;
    call_port_post_settings(port, port.offer, values);
}

void call_port_post_settings(const call_port& port, call_port_offer& offer, const held_port_settings& values) {
    // An ended port's commands would find no media port.
    if (!port.active) return;
    // With an open media port nothing needs to wait, and the settings go out as one command.
    if (offer.media_port_open) {
        port_media().post_command(port, offer, media_command::port_settings, held_port_settings_fields(values));
        return;
    }
    // The length of the held command text marks where in the order these settings belong. Settings
    // held at length 0 and settings that come after a 40-byte command was held get after values 0
    // and 40, so they stay two entries; a further call at length 40 merges into the second.
    // Merging across a held command would move a setting ahead of or behind it.
    int after = offer.held_media_commands.length();
    if (offer.held_settings.empty() || offer.held_settings.back().after != after ||
        (offer.held_settings.back().given & held_port_settings::remote_media)) {
        offer.held_settings.push_back(values);
        offer.held_settings.back().after = after;
        return;
    }
    // Same position as the last entry: the newer values overwrite it group by group, and only
    // groups marked in given are touched. An entry that holds remote_media never gets here; what
    // follows it opens a new entry.
    held_port_settings& held = offer.held_settings.back();
    if (values.given & held_port_settings::media_parameters) {
        held.detect_tones = values.detect_tones;
        held.inband_dtmf_as_events = values.inband_dtmf_as_events;
        held.pass_through_allowed = values.pass_through_allowed;
        held.symmetric_rtp = values.symmetric_rtp;
        // An empty value sets nothing on the media port: the earlier one stays.
        if (!values.bursts.empty() || !(held.given & held_port_settings::media_parameters)) held.bursts = values.bursts;
    }
    if (values.given & held_port_settings::domain) {
        held.log_level = values.log_level;
        held.tenant = values.tenant;
    }
    if (values.given & held_port_settings::dialog_state) held.state_code = values.state_code;
    if (values.given & held_port_settings::srtp) held.srtp_required = values.srtp_required;
    // The marks add up. An entry held for the domain that then receives srtp is later written with
    // both groups by held_port_settings_fields.
    held.given |= values.given;
}

// Writes only the groups marked in given, so a default value in an unmarked group never reaches
// the media port. Within media_parameters, bursts is written even when empty.
str held_port_settings_fields(const held_port_settings& values) {
    str fields;
    if (values.given & held_port_settings::media_parameters) {
        fields += field(media_field::detect_tones, str(flag(values.detect_tones)));
        fields += field(media_field::inband_dtmf_as_events, str(flag(values.inband_dtmf_as_events)));
        fields += field(media_field::pass_through_allowed, str(flag(values.pass_through_allowed)));
        fields += field(media_field::symmetric_rtp, str(flag(values.symmetric_rtp)));
        fields += field(media_field::bursts, values.bursts);
    }
    if (values.given & held_port_settings::domain) {
        fields += tlv_encode_int(int(media_field::port_log_level), values.log_level);
        fields += tlv_encode_int(int(media_field::tenant), values.tenant);
    }
    if (values.given & held_port_settings::dialog_state)
        fields += tlv_encode_int(int(media_field::dialog_state), values.state_code);
    if (values.given & held_port_settings::srtp)
        fields += field(media_field::srtp_required, str(flag(values.srtp_required)));
    return fields;
}

// Applies call control's answer to a leg. Refusals from 300 up only change the state; lower codes
// first get their media commands (prompt, conference) and then the state change. The code is
// handed back unchanged on every path, whether or not a port was found.
int call_port_set_code(const str& key, const str& prompt, const str& conference_id, const str& reason,
                       const str& ringing_mode, const str& pcap_account, const call_answer_record& record) {
    int code = record.code;
    call_port* port = port_of(key);
    if (!port) {
        // Without a port, a code of 400 or more is the normal end of a leg that is already gone,
        // and a code below 300 is an answer that came too late. Codes 300 to 399 are not logged.
        if (code >= 400) {
            LOG_AT(log_general, 7, 0,
                   format_text("Call leg already terminated (call-id=%s, code=%d)",
                               {format_arg_str(key), format_arg_int(code)}));
        } else if (code < 300) {
            LOG_AT(log_general, 5, 0,
                   format_text("Not setting dialog state of non-existing call port (call-id=%s)", {format_arg_str(key)}));
        }
        return code;
    }
    // The registration is looked up only for a leg that has neither a registration nor a trunk.
    // Recording legs are marked ":rec:" when they are made and so are passed over.
    if (port->registration.empty() && port->trunk_id.empty()) {
        port->registration = port_events().leg_registration(key);
    }
    // Without a route set the dialog state is not touched: a refusal ends the port, and a code
    // below 300 has no effect on it.
    if (port->route_sets.empty()) {
        if (code >= 300) port->end_port(str("bye"));
        return code;
    }
    port->dialog_active = true;
    if (code >= 300) {
        port->set_state_code(code, reason);
        return code;
    }
    port->limit_duration(record.max_duration);
    // Unlike call_ports_play, this command has no playback speed field.
    str play = field(media_field::prompt_reference, prompt);
    play += field(media_field::use_cache, str(flag(record.caching)));
    play += field(media_field::loop, str(flag(record.loop)));
    play += field(media_field::report_playback_end, str(flag(record.report_end)));
    post(*port, media_command::play, play);
    // An empty conference is posted only if one was joined before. Joining "5" sends "5" and sets
    // the mark; a following answer without a conference sends the empty name once and clears the
    // mark, and the one after that sends nothing.
    if (!conference_id.empty() || port->offer.media_conference_joined) {
        str join = field(media_field::port_conference, conference_id);
        join += field(media_field::conference_accepted, str(flag(record.conference)));
        post(*port, media_command::conference, join);
        port->offer.media_conference_joined = !conference_id.empty();
    }
    // Empty text leaves the earlier choice. Otherwise "true" in any letter case turns repeated
    // ringing on, and every other text turns it off.
    if (!ringing_mode.empty()) port->repeat_ringing = ringing_mode.to_lower() == "true";
    // The state change can end the leg, so the port is found again by index and generation before
    // sending or a capture is started on it.
    int index = port->index;
    uint32_t generation = port->generation;
    port->set_state_code(code, reason);
    if (call_port* still = call_port_find_generation(index, generation)) {
        port_media().start_sending(*still, still->offer);
        if (!pcap_account.empty())
            port_media().capture_start(*still, still->offer, record.pcap_path, pcap_account.to_int());
    }
    return code;
}

// Progress of a transfer, passed on as the sipfrag text. The overload below instead answers the
// REFER request itself, picked out by its CSeq.
void ReferResponse(const str& key, const str& sipfrag) {
    call_port* port = port_of(key);
    if (!port) {
        LOG_AT(log_soap, 7, 0, format_text("ReferResponse: Can't find Call-ID %s", {format_arg_str(key)}));
        return;
    }
    port->notify_refer_progress(sipfrag);
}

void ReferResponse(const str& key, uint32_t cseq, int code, const str& reason) {
    call_port* port = port_of(key);
    if (!port) {
        LOG_AT(log_soap, 7, 0, format_text("ReferResponse: Can't find Call-ID %s", {format_arg_str(key)}));
        return;
    }
    // The method takes the code before the CSeq, the reverse of this function's parameters. Both
    // are integers that convert silently, so a swap would still compile.
    port->refer_response(code, cseq, reason);
}

void call_port_send_info(const str& key, const str& content_type, const str& body) {
    if (call_port* port = port_of(key)) port->send_info(content_type, body);
}

void call_port_send_notify_event(const str& key, const str& event) {
    call_port* port = port_of(key);
    if (!port) {
        LOG_AT(log_general, 8, 0, format_text("Notify talk: Did not find call-id %s", {format_arg_str(key)}));
        return;
    }
    // Only the event is set; the other three texts go empty.
    port->send_notify(event, str(), str(), str());
}

void call_port_send_refer(const str& key, const str& refer_to) {
    if (call_port* port = port_of(key)) port->send_refer(refer_to);
}

// Replaces the whole list. Unlike call_port_admit it neither marks the leg authenticated nor
// releases held requests.
void call_port_set_credentials(const str& key, const credential_pairs& credentials) {
    if (call_port* port = port_of(key)) port->credentials = credentials;
}

// Links two legs both ways, in the media engine and in their offers. Both ports are checked before
// anything is posted, so a missing or ended leg never leaves a link that only one side knows
// about.
void connect_call_ports(const str& key_a, const str& key_b) {
    call_port* a = port_of(key_a);
    call_port* b = port_of(key_b);
    if (!a || !b) return;
    for (call_port* p : {a, b}) {
        if (p->active) continue;
        call_port_log(*p, log_media, 5, str("Call already disconnected"));
        return;
    }
    // Each side is told the other's index: for ports 4 and 9, port 4 gets group member 9 and port
    // 9 gets group member 4.
    post(*a, media_command::connect_group, field(media_field::group_member, str(b->index)));
    post(*b, media_command::connect_group, field(media_field::group_member, str(a->index)));
    a->offer.peer_port = b->index;
    b->offer.peer_port = a->index;
    // The set is replaced, not extended, so links from an earlier connection are forgotten.
    // Recording announcements and the list of recorded participants are built from it.
    a->offer.linked_ports = {b->index};
    b->offer.linked_ports = {a->index};
}

void call_port_erase(int index) {
    if (call_port_find(index)) call_port::erase_call_port(index);
}

// ---- the media side of a leg ----

namespace {

// The fields are already encoded by the time the key is looked up, so a key without a port costs
// only that work.
void post_to_key(const str& key, media_command command, const str& fields) {
    if (call_port* port = port_of(key)) post(*port, command, fields);
}

// One field per added leg, one per removed leg; a key without a port is left
// out.
str change_fields(const std::vector<str>& add, const std::vector<str>& remove, bool by_key, media_field add_code,
                  media_field remove_code) {
    str fields;
    for (const str& k : add) {
        // With by_key a key may be an index or a Call-ID and has to resolve to a port. Otherwise
        // the text itself must be a number: "12" becomes 12 without asking for a port, while "abc"
        // becomes -1 and is skipped. Additions are written before removals.
        int index = by_key ? lookup_index(k) : (k.is_integer() ? k.to_int() : -1);
        if (index >= 0) fields += field(add_code, str(index));
    }
    for (const str& k : remove) {
        int index = by_key ? lookup_index(k) : (k.is_integer() ? k.to_int() : -1);
        if (index >= 0) fields += field(remove_code, str(index));
    }
    return fields;
}

// A recording leg towards a recording server: the recorded leg's parties
// swapped, listening to the recorded leg's audio.
void call_port_start_recording_leg(call_port& recorded, const recording_request& recording) {
    // The index is kept because creating the new leg may change the ports; the recorded leg is
    // found again by it afterwards instead of through the reference.
    int recorded_index = recorded.index;
    outbound_leg leg;
    // The Call-ID is the key by which a leg is found, so it is drawn again until no known leg has
    // it.
    do {
        leg.call_id = random_base36_string(7);
        leg.call_id += str("@pbx");
    } while (call_port_index.count(leg.call_id));
    leg.tenant = recorded.domain_id;
    leg.max_duration = recording.max_seconds;
    // The recording leg seems to come from the recorded leg's remote party and to go to its local
    // one. The tags are cleared because they belong to the recorded dialog, and this leg starts
    // one of its own.
    name_addr from = recorded.remote_party;
    from.tag.clear();
    name_addr to = recorded.local_party;
    to.tag.clear();
    leg.from = from.to_text();
    leg.to = to.to_text();
    // The six characters of "trunk:" are cut off and the rest becomes a SIP address: "trunk:100"
    // gives "<sip:100>". A trunk target gets no session metadata.
    if (recording.target.starts_with("trunk:")) {
        leg.destinations = str("<sip:");
        leg.destinations += recording.target.substr(6);
        leg.destinations += '>';
    } else {
        leg.destinations = str("<");
        leg.destinations += recording.target;
        leg.destinations += '>';
        // A recording server learns which session and which parties it records.
        leg.siprec.start_time = format_rfc3339_utc(int64_t(usec_time::now().seconds()));
        leg.siprec.session.session_id = leg.call_id;
        // A copy of the linked legs plus the recorded one. The set keeps each index once, and legs
        // that have gone meanwhile are skipped. Each participant is the remote party of its leg,
        // under that leg's Call-ID.
        std::set<int> recorded_legs = recorded.offer.linked_ports;
        recorded_legs.insert(recorded_index);
        for (int i : recorded_legs) {
            call_port* p = call_port_find(i);
            if (!p) continue;
            metadata_participant participant;
            participant.participant_id = p->call_id;
            participant.name_ids.push_back({p->remote_party.uri.to_text(), p->remote_party.display_name});
            leg.siprec.participants.push_back(participant);
        }
    }
    int index = call_port_create_outbound(leg);
    call_port* made = call_port_find(index);
    call_port* source = call_port_find(recorded_index);
    // Either leg may be missing now: the new one if it could not be made, the recorded one if it
    // ended meanwhile.
    if (!made || !source) return;
    made->registration = str(":rec:");
    // The new leg becomes a listener of the recorded one, which supplies its audio, and the
    // recorded leg remembers it among its monitoring ports.
    post(*source, media_command::change_listeners, field(media_field::listener_add, str(index)));
    source->monitoring_ports.edit().insert(index);
}

}  // namespace

str recording_format(const str& format) {
    if (format.empty() || format == "false") return str("ulaw");
    if (format == "true") return str("gsm");
    return format;
}

void call_port_detect_fax_tone(const str& key, bool on) {
    post_to_key(key, media_command::port_settings, field(media_field::detect_fax_tone, str(flag(on))));
}

// This goes as recording_pause, whereas call_port_conference_mute posts mute; the two switches are
// separate commands and one does not undo the other.
void call_port_mute(const str& key, bool on) {
    post_to_key(key, media_command::recording_pause, field(media_field::pause, str(flag(on))));
}

void call_port_conference_mute(const str& key, bool on) {
    post_to_key(key, media_command::mute, field(media_field::muted, str(flag(on))));
}

void call_port_stop_media(const str& key) { post_to_key(key, media_command::drop_targets, str()); }

void call_port_set_destinations(const str& key, const std::vector<str>& add, const std::vector<str>& remove) {
    call_port* port = port_of(key);
    if (!port) return;
    int index = port->index;
    // Keys are turned into port indexes here, because the media side is addressed by index. The
    // leg is then looked up again by its own index before the command is posted.
    str fields = change_fields(add, remove, true, media_field::target_add, media_field::target_remove);
    if (call_port* still = call_port_find(index)) post(*still, media_command::change_targets, fields);
}

void call_port_set_listeners(const str& key, const std::vector<str>& add, const std::vector<str>& remove) {
    post_to_key(key, media_command::change_listeners,
                change_fields(add, remove, false, media_field::listener_add, media_field::listener_remove));
}

void call_ports_play(const play_request& play, const std::vector<str>& keys) {
    str fields = field(media_field::prompt_reference, play.prompt);
    fields += field(media_field::use_cache, str(flag(play.caching)));
    fields += field(media_field::loop, str(flag(play.loop)));
    fields += field(media_field::report_playback_end, str(flag(play.report_end)));
    // An absent rate leaves the field out, so the speed is not touched; the default of 1 sends it
    // explicitly. The same encoded fields serve every key in the list.
    if (play.rate) fields += field(media_field::playback_speed, str(*play.rate));
    for (const str& key : keys) post_to_key(key, media_command::play, fields);
}

void call_port_set_play_rate(const str& key, int rate) {
    post_to_key(key, media_command::playback_speed, field(media_field::playback_speed, str(rate)));
}

// Only the values that are given become fields, so a call can change the gain alone. The start
// text is sent every time, also when empty.
void call_port_play_background(const str& key, const background_sound& sound) {
    str fields;
    if (sound.file) fields += field(media_field::music, *sound.file);
    if (sound.gain) fields += field(media_field::gain, str(*sound.gain));
    if (sound.step) fields += field(media_field::gain_step, str(*sound.step));
    if (sound.target) fields += field(media_field::gain_limit, str(*sound.target));
    fields += field(media_field::music_start, sound.text);
    post_to_key(key, media_command::music_on_hold, fields);
}

// The stream name goes in the same recording_key field that call_port_start_recording uses, which
// ties the second file name to that stream.
void call_port_set_tape(const str& key, const str& stream, const str& file) {
    str fields = field(media_field::recording_key, stream);
    fields += field(media_field::recording_second_name, file);
    post_to_key(key, media_command::recording_second_name, fields);
}

void call_port_send_fax_data(const str& key, const str& data, int count) {
    str fields = field(media_field::fax_page_data, data);
    fields += field(media_field::page_count, str(count));
    post_to_key(key, media_command::fax_page, fields);
}

// Takes port indexes only: a Call-ID that is not a number gives no port, and nothing is copied.
// The same holds when source and target are one port.
void call_port_copy_media_state(const str& source, const str& target) {
    call_port* from = source.is_integer() ? call_port_find(source.to_int()) : nullptr;
    call_port* to = target.is_integer() ? call_port_find(target.to_int()) : nullptr;
    if (!from || !to || from == to) return;
    port_media().copy_state(*to, to->offer, *from);
    // The ring time-out follows the media state (a transfer's new leg rings on).
    to->cancel_timer = from->cancel_timer;
}

void call_port_start_pcap(const str& key, const str& path, int account) {
    if (call_port* port = port_of(key)) port_media().capture_start(*port, port->offer, path, account);
}

// Starting the session is left to the registered provider. Its result says only whether a
// re-INVITE has to go out, not whether the fax started.
void call_port_fax(const str& key, const str& file, fax_direction direction, bool t38) {
    // A switch to T.38 goes as our re-INVITE.
    if (call_port* port = port_of(key); port && fax_start(*port, port->offer, file, direction, t38))
        port->send_reinvite();
}

// Plays the announcement if there is one, then chooses by target: a recording leg for SIP and
// trunk addresses, or a recording command to this leg's media port for everything else, including
// the empty target that ends a stream.
bool call_port_start_recording(const str& key, const recording_request& recording) {
    call_port* port = port_of(key);
    if (!port) return false;
    if (!port->active) {
        call_port_log(*port, log_general, 8, format_text("Call port is empty for call_id %s", {format_arg_str(key)}));
        return false;
    }
    if (!recording.announcement.empty()) {
        // The parties hear that the call is recorded.
        str fields = field(media_field::prompt_reference, recording.announcement);
        fields += field(media_field::use_cache, str("true"));
        post(*port, media_command::play, fields);
        for (int other : port->offer.linked_ports)
            if (call_port* linked = call_port_find(other)) post(*linked, media_command::play, fields);
    }
    // The colon is asked for separately so that a local file named just "sip" is not taken for an
    // address.
    str scheme = recording.target.field(0, ':');
    if (recording.target.find(':') >= 0 && (scheme == "sip" || scheme == "sips" || scheme == "trunk")) {
        // The result is true once the recording leg has been requested; whether that leg could be
        // made is not reported back.
        call_port_start_recording_leg(*port, recording);
        return true;
    }
    // Cloud locations are uploaded later; only a local file needs room now.
    if (!recording.target.empty() && !is_cloud_location(port->domain_id, recording.target) &&
        recording_space_short(port->domain_id, false))
        return false;
    // With an empty target the command carries the stream's key and nothing else. The format,
    // limit and append fields belong to a start and are added only with a target.
    str fields = field(media_field::recording_key, recording.stream);
    if (!recording.target.empty()) {
        fields += field(media_field::recording_file, recording.target);
        fields += field(media_field::recording_format, recording_format(recording.format));
        fields += field(media_field::recording_limit, str(recording.max_seconds));
        fields += field(media_field::append_to_file, str(flag(recording.append)));
    }
    post(*port, media_command::recording, fields);
    // The media thread's file events for a cloud name collect the content for
    // its upload instead of writing a local file.
    if (!recording.target.empty() && is_cloud_location(port->domain_id, recording.target))
        cloud_upload_register(port->domain_id, recording.target);
    return true;
}

// Puts the lists in order with one blank between them, and with no blank when either is empty.
// Repeated codecs are kept: "PCMU G722" and "PCMU" give "PCMU G722 PCMU".
str codec_preference_text(const str& codecs, const str& second) {
    if (second.empty()) return codecs;
    if (codecs.empty()) return second;
    str out = codecs;
    out += ' ';
    out += second;
    return out;
}
