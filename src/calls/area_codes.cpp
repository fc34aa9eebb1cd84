/*
 * Reads areas from XML text and merges them into two maps under the same lower-case name, one for
 * the codes and one for the descriptions. Codes add up over repeated loads, while a later
 * description replaces the earlier one.
 */
#include "calls/area_codes.h"
#include "core/format.h"
#include "core/log.h"
#include "util/text.h"
#include "util/xml.h"

std::map<str, std::set<str>> area_code_sets;

namespace {

std::map<str, str>& descriptions() {
    static std::map<str, str> map;
    return map;
}

const str code_trim(" \t\r\n");

}  // namespace

const std::map<str, str>& area_code_descriptions() { return descriptions(); }

void load_area_codes(const str& text) {
    xml_element root(text, 1);
    if (!(root.tag_name() == "codes")) return;
    str rest = root.content_raw();
    while (!rest.empty()) {
        xml_element area(xml_next_element(rest), 0);
        if (!(area.tag_name() == "area")) continue;
        str name = area.attribute(str("name")).to_lower();
        str description = area.attribute(str("description"));
        // An area needs both attributes; without one it is logged and skipped, and the areas after
        // it still load.
        if (name.empty() || description.empty()) {
            LOG_AT(log_app, 1, 0, format_text("Unrecognized area code %s", {format_arg_str(name)}));
            continue;
        }
        // Only blanks separate codes: a code is trimmed of line breaks, so two
        // codes split only by a line break stay one code.
        std::set<str>& codes = area_code_sets[name];
        // Blanks in a row give empty pieces, which are dropped.
        for (const str& piece : str_split(area.content(), ' ', -1)) {
            str code = piece.trim(code_trim);
            if (!code.empty()) codes.insert(code);
        }
        descriptions()[name] = description;
    }
}
