/*
 * Parses the ring tone XML into one process-wide table and answers queries from it. Loading merges
 * into the table, so repeated loads add up until the table is cleared. The default names are kept
 * beside the tones and refer to them by name; a caller gets a default name first and then asks for
 * its vendor entries.
 */
#include "provisioning/ringtones.h"
#include "config/columns/webpages.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "sip/ring_tones.h"
#include "storage/table.h"
#include "util/xml.h"
#include "web/dictionary.h"
#include <map>

namespace {

// The index counts tones within one load, while the table is sorted by name, so the two orders can
// differ.
struct ringtone {
    std::vector<ring_tone_entry> vendors;
    bool intercom = false;
    str file;
    int index = 0;
};

struct ringtone_store {
    std::map<str, ringtone> tones;
    str intercom, internal, external;
};

ringtone_store& store() {
    // Created on first use and never deleted, so it stays usable while other static objects are
    // destroyed at exit.
    static ringtone_store* s = new ringtone_store;
    return *s;
}


int entry_kind(const str& type) {
    // The type is matched without regard to case; a missing or unknown one gives 0.
    str t = type.to_lower();
    return t == "answer-mode" ? 2 : t == "call-info" ? 1 : 0;
}

str webpage_comment(int tenant, const str& file) {
    // The tenant's own page comes first, then the system's, which has an empty domain. Tenant 0
    // goes straight to the system's.
    int row = tenant ? webpages::rows.find(webpages::domain, str(tenant), webpages::user, str(), webpages::name, file) : 0;
    if (row <= 0) row = webpages::rows.find(webpages::domain, str(), webpages::user, str(), webpages::name, file);
    return row > 0 ? webpages::rows.get(row, webpages::comment) : str();
}

}  // namespace

void load_ringtones(const str& content) {
    xml_element root(content, 1);
    // Content with another root element leaves the table and the defaults as they were.
    if (root.tag_name() != "ringtones") return;
    ringtone_store& s = store();
    int index = 0;
    for (const xml_element& tone : xml_child_elements(root)) {
        if (tone.tag_name() != "tone") continue;
        ringtone r;
        str name = tone.attribute(str("name"));
        str type = tone.attribute(str("type"));
        r.file = tone.attribute(str("file"));
        r.intercom = type == "intercom";
        // Counted before the name is checked, so a tone without a name uses up a number: of three
        // tones with the second unnamed, the others get 0 and 2.
        r.index = index++;
        for (const xml_element& v : xml_child_elements(tone)) {
            if (v.tag_name() != "vendor") continue;
            ring_tone_entry e;
            e.pattern = v.attribute(str("ua"));
            e.kind = entry_kind(v.attribute(str("type")));
            e.value = v.content();
            r.vendors.push_back(e);
        }
        if (name.empty()) continue;
        // Replaces the whole entry of that name, vendors included; vendor lists of two loads are
        // not joined.
        s.tones[name] = r;
        // When several tones share one of these types, the last in the file becomes its default.
        if (r.intercom) s.intercom = name;
        else if (type == "internal") s.internal = name;
        else if (type == "external") s.external = name;
    }
}

int ringtone_count() { return int(store().tones.size()); }

std::vector<ring_tone_entry> ringtone_entries_of(const str& name) {
    // Returns a copy, which later loads do not alter. An empty result can also mean a known tone
    // without vendors.
    auto it = store().tones.find(name);
    return it == store().tones.end() ? std::vector<ring_tone_entry>() : it->second.vendors;
}

std::vector<str> ringtone_melody_names() {
    std::vector<str> out;
    for (const auto& [name, tone] : store().tones)
        if (!tone.intercom) out.push_back(name);
    return out;
}

str ringtone_default_name(const str& type) {
    const ringtone_store& s = store();
    if (type == "intercom") return s.intercom;
    if (type == "internal") return s.internal;
    if (type == "external") return s.external;
    return str();
}

str ringtones_json(int tenant, const str& language) {
    str section = setting_value(setting_ring_description);
    str out("[");
    bool first = true;
    // Intercom tones are listed too, marked by their flag, unlike in ringtone_melody_names.
    for (const auto& [name, tone] : store().tones) {
        // The label is looked up under the tone name in the configured dictionary section; without
        // a translation the name itself is shown.
        str text = dict_lookup_in_parent(section, name, language);
        if (text.empty()) text = name;
        str comment = tone.file.empty() ? str() : webpage_comment(tenant, tone.file);
        if (!first) out += ',';
        first = false;
        out += format_text("{\"index\":%d,\"value\":%j,\"text\":%j,\"intercom\":%s,\"comment\":%j,\"file\":%j}",
                           {format_arg_int(tone.index), format_arg_str(name), format_arg_str(text),
                            format_arg_cstr(tone.intercom ? "true" : "false"), format_arg_str(comment),
                            format_arg_str(tone.file)});
    }
    out += ']';
    return out;
}

void ringtones_clear() {
    ringtone_store& s = store();
    s.tones.clear();
    // The defaults have to go with the tones, or ringtone_default_name would hand out names that
    // have no entry.
    s.intercom = s.internal = s.external = str();
}
