/*
 * Carries the system settings from the control thread to the RTP thread. The sending half packs a
 * name and a value into one record for the pipe; the receiving half unpacks it, finds the index by
 * name and stores the value in media_values. The sync has to run before ordinary writes get
 * through, because its forced records lift media_setting_hold, and its closing "finished" record
 * triggers the first setup of the multicast ports.
 */
#include "media/settings_media.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "config/settings_hooks.h"
#include "core/int_set.h"
#include "core/tlv.h"
#include "media/media_protocol.h"
#include "storage/table.h"

bool media_setting_hold = true;

namespace {

// Owned by the RTP thread.
std::vector<str> media_values;
bool transfer_complete = false;

}  // namespace

void media_setting_record_send(const str& name, const str& value, bool force) {
    if (!force && media_setting_hold) return;
    media_setting_hold = false;
    str fields = media_field_item(media_field::setting_name, name);
    fields += media_field_item(media_field::setting_value, value);
    rtp_pipe_send(media_command_item(media_command::setting_changed, fields));
}

void media_mirror_setting_written(int index) { media_setting_record_send(setting_name(index), setting_value(index), false); }

void media_settings_sync() {
    for (int i = 0; i < setting_count; i++) media_setting_record_send(setting_name(i), setting_value(i), true);
    // Goes out unforced and still passes, since the forced records above have lifted the hold. It
    // must follow them: the receiver takes it as the sign that its copy is whole.
    media_setting_record_send(str("finished"), true_str, false);
    codec_preference_set(setting_value(setting_codec_preference));
    int_set tenants = domains::rows.all_ids();
    for (int tenant : tenants) domain_log_settings_store(tenant, domains::rows.get(tenant, domains::log_level));
}

str str_vector_get(const std::vector<str>& v, int index) {
    return index >= 0 && size_t(index) < v.size() ? v[size_t(index)] : str();
}

void str_vector_set(std::vector<str>& v, int index, const str& value) {
    if (index < 0) return;
    if (size_t(index) >= v.size()) v.resize(size_t(index) + 1);
    v[size_t(index)] = value;
}

str media_setting_value(int index) { return str_vector_get(media_values, index); }

bool media_settings_complete() { return transfer_complete; }

void media_setting_apply(const str& name, const str& value) {
    if (name == "finished") {
        transfer_complete = true;
        setup_multicast_ports();
        return;
    }
    int i = setting_index_by_name(name);
    if (i == setting_count) return;
    // Read before the store below, or the comparison would never see a change.
    str old_value = str_vector_get(media_values, i);
    str_vector_set(media_values, i, value);
    // During the transfer the multicast values are only stored, so the ports are not set up from a
    // half-filled copy.
    if (transfer_complete && value != old_value && (i == setting_mcast_addresses || i == setting_mcast_ttl))
        setup_multicast_ports();
}

void media_setting_receive(const str& fields) {
    int at = 0;
    str name, value, field;
    int type = 0;
    while (tlv_decode_at(fields, at, type, field)) {
        if (type == int(media_field::setting_name)) name = field;
        else if (type == int(media_field::setting_value)) value = field;
    }
    media_setting_apply(name, value);
}

void media_settings_clear() {
    media_setting_hold = true;
    media_values.clear();
    transfer_complete = false;
}
