/*
 * Keeps the translated texts in one in-memory tree of language, section and key, and answers
 * lookups from it with a fallback to the global section and to English. The tree is replaced as a
 * whole, either from the dictionary file's text or from the translation service's answer, and each
 * replacement also rebuilds the web interface's language list. Single texts can be set or removed
 * in place. A separate export compares a language with English and writes the missing texts out as
 * work for translators.
 */
#include "web/dictionary.h"
#include "util/text.h"
#include "config/settings.h"
#include "config/account_settings.h"
#include "config/settings_catalogue.h"
#include "clients/webclient.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "util/json.h"
#include "web/web_session.h"

namespace {

using section_map = std::map<str, std::map<str, str>>;

// The table is a static inside the function, so it exists from the first call on, whatever the
// order of static initialisation. Callers get a reference and change the table in place.
std::map<str, section_map>& languages() {
    static std::map<str, section_map> all;
    return all;
}

const str global_section("g");

// Uses find at every level, because operator[] would create empty languages that then show up in
// the language list. The pointer leads into the table and is valid only until that entry is
// removed or the table is replaced.
const str* entry(const str& language, const str& section, const str& key) {
    auto l = languages().find(language);
    if (l == languages().end()) return nullptr;
    auto s = l->second.find(section);
    if (s == l->second.end()) return nullptr;
    auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

}  // namespace

// Merges into the map: a key already in it is overwritten, other keys stay, so a caller can lay
// one section over another.
void dict_section_entries(const str& section, const str& language, std::map<str, str>& out) {
    auto l = languages().find(language);
    if (l == languages().end()) return;
    auto s = l->second.find(section);
    if (s == l->second.end()) return;
    for (const auto& [key, text] : s->second) out[key] = text;
    if (section == global_section)
        out[str("copyright")] = setting_value(setting_app_copyright);
}

// The language weighs more than the section. For section "login" and language "de" the order is
// de/login, de/g, en/login, en/g, so a German global text wins over an English text of the page
// itself.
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
        // A section that lost its last text goes, and then a language that lost its last section.
        // Otherwise an empty language would still be counted as one by web_languages_rebuild. The
        // iterator s is not used again after this erase.
        if (s->second.empty()) l->second.erase(s);
        if (l->second.empty()) languages().erase(l);
        return;
    }
    languages()[language][section][key] = text;
}

namespace {

// The web interface's languages follow what the dictionary holds: English
// first when it is there, then the others in code order.
void web_languages_rebuild() {
    std::vector<str>& codes = web_dictionary_languages();
    codes.clear();
    if (languages().count(str("en"))) codes.push_back(str("en"));
    // The map's order gives the code order. The codes "" and "null" may hold texts but are not
    // offered as languages.
    for (const auto& [code, sections] : languages())
        if (!code.empty() && code != "en" && code != "null") codes.push_back(code);
}

}  // namespace

// The web interface's languages go with the dictionary.
void dict_clear() {
    languages().clear();
    web_languages_rebuild();
}

bool dictionary_load_text(const str& text) {
    bool whole = false;
    json_value all = json_value::from_text(text, whole);
    if (!whole || all.type() != json_type_object) return false;
    // The new table is built aside and moved in at the end, so a text refused above leaves the
    // loaded one untouched. Inside an accepted object, members of the wrong type are skipped one
    // by one and the rest still loads.
    std::map<str, section_map> fresh;
    for (const auto& [language, sections] : all.object_members()) {
        if (sections.type() != json_type_object) continue;
        for (const auto& [section, keys] : sections.object_members()) {
            if (keys.type() != json_type_object) continue;
            // Language and section come into being only with their first non-empty text:
            // {"de":{"g":{}}} loads no language at all.
            for (const auto& [key, entry] : keys.object_members())
                if (entry.type() == json_type_string && !entry.text_value().empty())
                    fresh[language][section][key] = entry.text_value();
        }
    }
    languages() = std::move(fresh);
    web_languages_rebuild();
    return true;
}

str dict_default_group_name(int tenant) {
    str name = dict_lookup(str("g"), str("default"), domain_web_language(tenant));
    // A dictionary without the entry must not leave the group nameless.
    return name.empty() ? str("default") : name;
}

namespace {

// The code becomes part of file names in dictionary_write_missing, so slashes and dots are
// refused: "de-AT" passes, "../x" does not. The length must be 1 to 16.
bool plain_language(const str& language) {
    if (language.empty() || language.length() > 16) return false;
    for (int i = 0; i < language.length(); i++) {
        int ch = language.at(i);
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_'))
            return false;
    }
    return true;
}

// Doubles each single quote, as SQL string literals need: it's becomes 'it''s'.
str sql_quoted(const str& text) {
    str out("'");
    for (int i = 0; i < text.length(); i++) {
        if (text.at(i) == '\'') out += '\'';
        out += char(text.at(i));
    }
    return out + "'";
}

// Doubles each double quote, as CSV fields need, so that commas and quotes in a text stay within
// their field.
str csv_quoted(const str& text) {
    str out("\"");
    for (int i = 0; i < text.length(); i++) {
        if (text.at(i) == '"') out += '"';
        out += char(text.at(i));
    }
    return out + "\"";
}

}  // namespace

// Each check returns before the table is touched, so a failed or malformed answer keeps the loaded
// translations.
void dictionary_received(const str&, const str&, const str&, int code, const str& body, const http_headers&) {
    if (code < 200 || code > 299) {
        LOG_AT(log_general, 2, 0, format_text("Dictionary: the translation service answered %d", {format_arg_int(code)}));
        return;
    }
    bool whole = false;
    json_value list = json_value::from_text(body, whole);
    if (!whole || list.type() != json_type_array) {
        LOG_AT(log_general, 2, 0, str("Dictionary: the translation service sent no array"));
        return;
    }
    std::map<str, section_map> fresh;
    for (const json_value& item : list.array_items()) {
        str language = item.get_string(str("lang")), section = item.get_string(str("section"));
        str key = item.get_string(str("key")), text = item.get_string(str("text"));
        // An item with one of the four values empty is skipped without failing the load. When two
        // items name the same text, the later one wins.
        if (language.empty() || section.empty() || key.empty() || text.empty()) continue;
        fresh[language][section][key] = text;
    }
    languages() = std::move(fresh);
    web_languages_rebuild();
    LOG_AT(log_general, 5, 0, format_text("Dictionary: %d languages loaded", {format_arg_int(int(languages().size()))}));
}

void dictionary_fetch_latest() {
    str url = setting_value(setting_dictionary_url);
    if (url.empty()) {
        LOG_AT(log_general, 4, 0, str("Dictionary: no translation service address (dictionary_url)"));
        return;
    }
    // The table changes only in dictionary_received, which gets the answer.
    webclient_get_url(0, str(), url, dictionary_received);
}

// Works in two passes: texts the language has but English lacks are only logged, and texts English
// has but the language lacks go into all the output formats. Without English the files are still
// written, with no entries.
bool dictionary_write_missing(const str& language) {
    if (!plain_language(language)) return false;
    auto english = languages().find(str("en"));
    auto own = languages().find(language);
    str sql, csv("\"section\",\"key\",\"en\"\n"), htm("<html><body><table>\n"), ivr;
    if (own != languages().end())
        for (const auto& [section, keys] : own->second)
            for (const auto& [key, text] : keys)
                if (english == languages().end() || !entry(str("en"), section, key))
                    LOG_AT(log_general, 1, 0,
                           format_text("Skipping unreferenced item %s#%s", {format_arg_str(section), format_arg_str(key)}));
    if (english != languages().end())
        for (const auto& [section, keys] : english->second)
            for (const auto& [key, text] : keys) {
                if (entry(language, section, key)) continue;
                sql += "INSERT INTO dictionary (lang, section, name, text) VALUES (" + sql_quoted(language) + ", " +
                       sql_quoted(section) + ", " + sql_quoted(key) + ", " + sql_quoted(text) + ");\n";
                csv += csv_quoted(section) + "," + csv_quoted(key) + "," + csv_quoted(text) + "\n";
                htm += format_text("<tr><td>%m#%m</td><td>%m</td></tr>\n",
                                   {format_arg_str(section), format_arg_str(key), format_arg_str(text)});
                // Sections whose name starts with "ivr" also go into the JSON file, as members
                // named section#key. The comma is put before each member but the first, and the
                // braces are added when the file is written.
                if (section.starts_with("ivr")) {
                    if (!ivr.empty()) ivr += ',';
                    ivr += format_text("%j:%j", {format_arg_str(section + "#" + key), format_arg_str(text)});
                }
            }
    htm += "</table></body></html>\n";
    bool ok = write_file(sql, "missing-all-" + language + ".sql");
    // The write stands before "&& ok" so that an earlier failure does not skip it. The result is
    // false when one of the four writes failed, even if others succeeded.
    ok = write_file(csv, "missing-all-" + language + ".csv") && ok;
    ok = write_file(htm, str("coded-texts.htm")) && ok;
    ok = write_file("{" + ivr + "}", "missing-ivr-" + language + ".json") && ok;
    return ok;
}
