#include "sip/trunks.h"
#include "sip/message.h"
#include <map>

namespace {

std::map<str, trunk>& records() {
    static std::map<str, trunk>* r = new std::map<str, trunk>;
    return *r;
}

}  // namespace

trunk* trunk::find(const str& key) {
    auto it = records().find(key);
    return it == records().end() ? nullptr : &it->second;
}

trunk& trunk_add(const trunk& record) {
    trunk_addresses_changed();
    return records()[record.key.empty() ? record.name : record.key] = record;
}

std::map<str, trunk>& trunk_states() { return records(); }

void trunks_clear() {
    records().clear();
    trunk_addresses_changed();
}

trunk* trunk_by_registration_call_id(const str& call_id, int& binding) {
    binding = -1;
    if (call_id.empty()) return nullptr;
    for (auto& [name, t] : records()) {
        for (size_t i = 0; i < t.bindings.size(); i++) {
            if (t.bindings[i].call_id != call_id) continue;
            binding = int(i);
            return &t;
        }
    }
    return nullptr;
}

