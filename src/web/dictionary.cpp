#include "web/dictionary.h"
#include "util/text.h"
#include "config/settings.h"
#include "config/account_settings.h"

namespace {

using section_map = std::map<str, std::map<str, str>>;

std::map<str, section_map>& languages() {
    static std::map<str, section_map> all;
    return all;
}

const str global_section("g");

const str* entry(const str& language, const str& section, const str& key) {
    auto l = languages().find(language);
    if (l == languages().end()) return nullptr;
    auto s = l->second.find(section);
    if (s == l->second.end()) return nullptr;
    auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

}  // namespace

void dict_section_entries(const str& section, const str& language, std::map<str, str>& out) {
    auto l = languages().find(language);
    if (l == languages().end()) return;
    auto s = l->second.find(section);
    if (s == l->second.end()) return;
    for (const auto& [key, text] : s->second) out[key] = text;
    if (section == global_section)
        out[str("copyright")] = setting_value(setting_app_copyright);
}

str dict_lookup(const str& section, const str& key, const str& language) {
    str lang = language.empty() ? str("en") : language;
    for (const str& l : {lang, str("en")})
        for (const str& s : {section, global_section})
            if (const str* text = entry(l, s, key)) return *text;
    return str();
}

str dict_lookup_in_parent(const str& section, const str& key, const str& language) {
    const str* text = entry(language.empty() ? str("en") : language, dict_parent_section(section), key);
    return text ? *text : str();
}

void dict_set_translation(const str& language, const str& section, const str& key, const str& text) {
    if (text.empty()) {
        auto l = languages().find(language);
        if (l == languages().end()) return;
        auto s = l->second.find(section);
        if (s == l->second.end()) return;
        s->second.erase(key);
        if (s->second.empty()) l->second.erase(s);
        if (l->second.empty()) languages().erase(l);
        return;
    }
    languages()[language][section][key] = text;
}

void dict_clear() { languages().clear(); }

str dict_default_group_name(int tenant) {
    str name = dict_lookup(str("g"), str("default"), domain_web_language(tenant));
    // A dictionary without the entry must not leave the group nameless.
    return name.empty() ? str("default") : name;
}
