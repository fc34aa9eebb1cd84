#include "script/script_kept_settings.h"
#include "core/str.h"
#include <map>

namespace {

const char* const kept_names[] = {"languages_audio", "languages_tones", "zoho_client_id", "hubspot_client_id",
                                  "pipedrive_client_id"};

std::map<str, str>& kept() {
    static std::map<str, str> values;
    return values;
}

}  // namespace

bool script_kept_setting_known(const str& name) {
    for (const char* known : kept_names)
        if (name == known) return true;
    return false;
}

str script_kept_setting(const str& name) {
    auto it = kept().find(name);
    return it == kept().end() ? str() : it->second;
}

void script_kept_setting_set(const str& name, const str& text) {
    if (script_kept_setting_known(name)) kept()[name] = text;
}

void script_kept_settings_clear() { kept().clear(); }
