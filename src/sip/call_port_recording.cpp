#include "sip/call_port_recording.h"
#include "clients/recording_locations.h"
#include "core/str.h"
#include "core/tlv.h"
#include "sip/call_ports.h"

namespace {

// Media commands and fields of recordings (numbers of the media protocol).
constexpr int command_recording = 17;
constexpr int command_recording_second_name = 18;
constexpr int command_recording_pause = 19;
constexpr int field_append_to_file = 19;
constexpr int field_recording_format = 28;
constexpr int field_recording_limit = 44;
constexpr int field_recording_second_name = 48;
constexpr int field_recording_key = 57;
constexpr int field_pause = 78;
constexpr int field_recording_file = 104;

call_port* port_of(const str& key) { return call_port_find(lookup_index(key)); }

bool is_local_file(int tenant, const str& destination) {
    return !destination.empty() && !destination.starts_with("sip:") && !destination.starts_with("sips:") &&
           !is_cloud_location(tenant, destination);
}

}  // namespace

bool call_port_record(const str& key, const str& destination, const str& tag, const str& format, bool append,
                      int limit_seconds) {
    call_port* port = port_of(key);
    if (!port) return false;
    if (is_local_file(port->domain_id, destination) && recording_space_short(port->domain_id, false)) return false;
    str fields = tlv_encode(field_recording_key, tag) + tlv_encode(field_recording_file, destination) +
                 tlv_encode(field_recording_format, format) + tlv_encode_int(field_recording_limit, limit_seconds) +
                 tlv_encode_bool(field_append_to_file, append);
    call_port_post_command(*port, command_recording, fields);
    return true;
}

void call_port_rename_recording_file(const str& key, const str& tag, const str& name) {
    call_port* port = port_of(key);
    if (!port) return;
    call_port_post_command(*port, command_recording_second_name,
                           tlv_encode(field_recording_key, tag) + tlv_encode(field_recording_second_name, name));
}

void call_port_mute_recording(const str& key, bool mute) {
    call_port* port = port_of(key);
    if (!port) return;
    call_port_post_command(*port, command_recording_pause, tlv_encode_bool(field_pause, mute));
}
