// How call control and the other areas reach a call leg: by its key (the
// port index in decimal, else the SIP Call-ID), never holding the port. A key
// that names no port is not an error: the operation does nothing.
#include "config/account_settings.h"
#include "config/call_objects.h"
#include "config/catalogue.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/tlv.h"
#include "sip/call_ports.h"
#include "sip/message.h"
#include "storage/object_store.h"

namespace {

// Media commands and fields the interface sends (numbers of the media protocol).
constexpr int command_domain = 2;
constexpr int command_link = 11;
constexpr int command_play = 25;
constexpr int command_conference = 28;
constexpr int field_link_port = 13;
constexpr int field_conference_flag = 32;
constexpr int field_tenant = 39;
constexpr int field_conference = 48;
constexpr int field_report_end = 92;
constexpr int field_prompt = 93;
constexpr int field_caching = 94;
constexpr int field_loop = 95;
constexpr int field_log_level = 174;

const char* flag(bool on) { return on ? "true" : "false"; }

call_port* port_of(const str& key) { return call_port_find(lookup_index(key)); }

credential_pairs pairs_of(const std::vector<str>& users, const std::vector<str>& passwords) {
    credential_pairs out;
    for (size_t i = 0; i < users.size() && i < passwords.size(); i++) out.push_back(sip_credential{users[i], passwords[i]});
    return out;
}

}  // namespace

int lookup_index(const str& key) {
    int index = -1;
    if (key.is_integer()) {
        index = key.to_int();
        if (call_port_find(index)) return index;
    }
    auto it = call_port_index.find(key);
    if (it != call_port_index.end()) index = it->second;
    if (call_port_find(index)) return index;
    LOG_AT(log_sip, 7, 0,
           format_text("lookup_index error: Call port index is %d for %s", {format_arg_int(index), format_arg_str(key)}));
    return -1;
}

int call_port_index_by_call_id(const str& call_id) {
    auto it = call_port_index.find(call_id);
    return it == call_port_index.end() ? -1 : it->second;
}

void call_port_admit(int tenant, const str& addresses, const str& key, const str& realm,
                     const std::vector<str>& users, const std::vector<str>& passwords, bool challenge_cancel,
                     bool challenge_bye, bool challenge_reinvite, bool keep_trunk, int max_call_duration) {
    call_port* port = port_of(key);
    if (!port) return;
    port->allowed_addresses = addresses;
    port->realm = realm;
    port->credentials = pairs_of(users, passwords);
    port->challenge_cancel = challenge_cancel;
    port->challenge_bye = challenge_bye;
    port->challenge_reinvite = challenge_reinvite;
    port->authenticated = true;
    if (!keep_trunk) {
        port->set_trunk(str());
        port->trunk_identified = false;
    }
    call_port_set_domain(*port, tenant);
    if (max_call_duration > 0) call_port_set_abs_timeout(*port, max_call_duration);
    int index = port->index;
    uint32_t generation = port->generation;
    std::vector<sip_message> held;
    held.swap(port->held_requests);
    for (sip_message& request : held) {
        // A held request may end the leg.
        call_port* still = call_port_find_generation(index, generation);
        if (!still) return;
        still->receive_request(request, true);
    }
}

void call_port_set_domain(call_port& port, int tenant) {
    port.domain_id = tenant;
    str ring = domain_or_system_setting(tenant, str("max_ring_duration"), setting_max_ring_duration);
    port.max_ring_duration = ring.empty() ? 60 : ring.to_int();
    str fields = tlv_encode(field_log_level, str(log_level_for_domain(log_media, tenant)));
    fields += tlv_encode(field_tenant, str(tenant));
    call_port_post_command(port, command_domain, fields);
}

int call_port_set_code(const str& key, const str& prompt, const str& conference_id, const str& reason,
                       const str& ringing_mode, const str& pcap_account, const call_answer_record& record) {
    int code = record.code;
    call_port* port = port_of(key);
    if (!port) {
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
    if (port->registration.empty() && port->trunk_id.empty()) {
        int row = legs.find(str("id"), key);
        if (row) port->registration = legs.get(row, str("reg"));
    }
    if (port->route_sets.empty()) {
        if (code >= 300) port->end_port(str("bye"));
        return code;
    }
    port->dialog_active = true;
    if (code >= 300) {
        port->set_state_code(code, reason);
        return code;
    }
    if (record.max_duration > 0) call_port_set_abs_timeout(*port, record.max_duration);
    str play = tlv_encode(field_prompt, prompt);
    play += tlv_encode(field_caching, str(flag(record.caching)));
    play += tlv_encode(field_loop, str(flag(record.loop)));
    play += tlv_encode(field_report_end, str(flag(record.report_end)));
    call_port_post_command(*port, command_play, play);
    str join = tlv_encode(field_conference, conference_id);
    join += tlv_encode(field_conference_flag, str(flag(record.conference)));
    call_port_post_command(*port, command_conference, join);
    if (!ringing_mode.empty()) port->repeat_ringing = ringing_mode.to_lower() == "true";
    int index = port->index;
    uint32_t generation = port->generation;
    port->set_state_code(code, reason);
    if (call_port* still = call_port_find_generation(index, generation)) {
        still->sending_media = true;
        // The packet capture of the leg comes with the media engine's capture.
        (void)pcap_account;
    }
    return code;
}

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
    port->send_notify(event, str(), str(), str());
}

void call_port_send_refer(const str& key, const str& refer_to) {
    if (call_port* port = port_of(key)) port->send_refer(refer_to);
}

void call_port_set_credentials(const str& key, const std::vector<str>& users, const std::vector<str>& passwords) {
    if (call_port* port = port_of(key)) port->credentials = pairs_of(users, passwords);
}

void connect_call_ports(const str& key_a, const str& key_b) {
    call_port* a = port_of(key_a);
    call_port* b = port_of(key_b);
    if (!a || !b) return;
    for (call_port* p : {a, b}) {
        if (p->active) continue;
        call_port_log(*p, log_media, 5, str("Call already disconnected"));
        return;
    }
    call_port_post_command(*a, command_link, tlv_encode(field_link_port, str(b->index)));
    call_port_post_command(*b, command_link, tlv_encode(field_link_port, str(a->index)));
    a->peer_port = b->index;
    b->peer_port = a->index;
    a->linked_ports = {b->index};
    b->linked_ports = {a->index};
}

void call_port_erase(int index) {
    if (call_port_find(index)) call_port::erase_call_port(index);
}
