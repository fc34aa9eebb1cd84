#include "sip/registrations.h"
#include "core/format.h"
#include "core/log.h"
#include <memory>

namespace {

std::map<str, std::unique_ptr<sip_registration>>& records() {
    static auto* r = new std::map<str, std::unique_ptr<sip_registration>>;
    return *r;
}

registration_index& index_entries() {
    static auto* i = new registration_index;
    return *i;
}

void remove_index_entries_of(const str& call_id) {
    registration_index& idx = index_entries();
    for (auto it = idx.begin(); it != idx.end();) {
        if (it->second == call_id) it = idx.erase(it);
        else ++it;
    }
}

}  // namespace

sip_registration* registration_find(const str& call_id) {
    auto it = records().find(call_id);
    return it == records().end() ? nullptr : it->second.get();
}

sip_registration& registration_get(const str& call_id) {
    std::unique_ptr<sip_registration>& slot = records()[call_id];
    if (!slot) {
        slot = std::make_unique<sip_registration>();
        slot->call_id = call_id;
    }
    return *slot;
}

size_t registration_count() { return records().size(); }

bool registration_forget(const str& call_id) {
    auto it = records().find(call_id);
    if (it == records().end()) return false;
    remove_index_entries_of(call_id);
    records().erase(it);
    return true;
}

void registrations_clear() {
    records().clear();
    index_entries().clear();
}

const registration_index& registration_connection_index() { return index_entries(); }

str registration_index_key(const str& transport_name, const ip_port& source) {
    str key = transport_name;
    key += ':';
    key += source.to_text();
    return key;
}

void registration_index_add(const str& key, const str& call_id) {
    registration_index& idx = index_entries();
    auto range = idx.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == call_id) return;
    idx.emplace(key, call_id);
}

void registration_index_remove(const str& key, const str& call_id) {
    registration_index& idx = index_entries();
    auto range = idx.equal_range(key);
    for (auto it = range.first; it != range.second;) {
        if (it->second == call_id) it = idx.erase(it);
        else ++it;
    }
}

std::vector<str> registration_index_call_ids(const str& key) {
    std::vector<str> out;
    auto range = index_entries().equal_range(key);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    return out;
}

bool registration_index_has(const str& key) { return index_entries().count(key) != 0; }

void remove_registration(const str& call_id) {
    if (!registration_forget(call_id))
        LOG_AT(log_register, 5, 0, format_text("Cannot find registration %s", {format_arg_str(call_id)}));
}

str registration_of_sender(const sip_message& request) {
    str key = registration_index_key(sip_transport_to_text(request.transport), request.remote_address);
    str user = request.from.uri.get_user();
    str found;
    int matches = 0;
    for (const str& call_id : registration_index_call_ids(key)) {
        sip_registration* r = registration_find(call_id);
        if (!r || r->from.uri.get_user() != user) continue;
        found = call_id;
        matches++;
    }
    if (matches > 1)
        LOG_AT(log_sip, 5, 0, str("Cannot determine from what registration the request was sent"));
    return found;
}

void sip_registration_process(sip_registration& registration, sip_message&) {
    if (!registration.registered) registration_forget(registration.call_id);
}
