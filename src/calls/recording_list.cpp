#include "calls/recording_list.h"
#include "core/format.h"
#include "util/json.h"

namespace {

str text_member(const json_value& item, const char* name) {
    if (item.type() != json_type_object) return str();
    auto it = item.object_members().find(str(name));
    return it != item.object_members().end() && it->second.type() == json_type_string ? it->second.text_value()
                                                                                       : str();
}

int number_member(const json_value& item, const char* name) {
    if (item.type() != json_type_object) return 0;
    auto it = item.object_members().find(str(name));
    return it != item.object_members().end() && it->second.type() == json_type_number ? int(it->second.number_value())
                                                                                       : 0;
}

}  // namespace

void recording_list_parse(const str& json, std::vector<recording_entry>& list) {
    json_value value = json_value::from_text(json);
    if (value.type() != json_type_array) return;
    for (const json_value& item : value.array_items()) {
        recording_entry e;
        e.id = text_member(item, "id");
        e.filename = text_member(item, "filename");
        e.codec = text_member(item, "codec");
        e.start = text_member(item, "start");
        e.duration = text_member(item, "duration");
        if (item.type() == json_type_object) {
            auto it = item.object_members().find(str("automatic"));
            e.automatic = it != item.object_members().end() && it->second.type() == json_type_bool &&
                          it->second.bool_value();
        }
        e.extension = number_member(item, "extension");
        e.group = number_member(item, "group");
        list.push_back(e);
    }
}

str recording_list_to_json(const std::vector<recording_entry>& list) {
    str out("[");
    for (size_t i = 0; i < list.size(); i++) {
        const recording_entry& e = list[i];
        if (i > 0) out.append_char(',');
        out += format_text("{\"id\":%j,\"filename\":%j,\"codec\":%j,\"automatic\":%s,\"extension\":%d,\"group\":%d,"
                           "\"start\":%j,\"duration\":%j}",
                           {format_arg_str(e.id), format_arg_str(e.filename), format_arg_str(e.codec),
                            format_arg_cstr(e.automatic ? "true" : "false"), format_arg_int(e.extension),
                            format_arg_int(e.group), format_arg_str(e.start), format_arg_str(e.duration)});
    }
    out.append_char(']');
    return out;
}
