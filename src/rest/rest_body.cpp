#include "rest/rest_body.h"
#include "core/format.h"
#include "rest/rest_replies.h"
#include "util/json.h"
#include "util/text.h"
#include "web/http_connections.h"
#include "web/web_log.h"
#include <vector>

namespace {

bool type_matches(const json_value& value, rest_field_type type) {
    switch (type) {
        case rest_field_type::string: return value.type() == json_type_string;
        case rest_field_type::number: return value.type() == json_type_number;
        case rest_field_type::boolean: return value.type() == json_type_bool;
        case rest_field_type::array:
        case rest_field_type::string_array: return value.type() == json_type_array;
        case rest_field_type::object: return value.type() == json_type_object;
        case rest_field_type::string_or_number:
            return value.type() == json_type_string || value.type() == json_type_number;
        case rest_field_type::string_or_boolean:
            return value.type() == json_type_string || value.type() == json_type_bool;
    }
    return false;
}

bool text_fits(const str& text, field_limit limit, const str& name, rest_body_error& error) {
    if (field_limit_fits(limit, text)) return true;
    bool long_text = int64_t(text.length()) > field_limit_bytes(limit);
    return rest_body_fail(error, long_text ? "too_long" : "invalid_text", name);
}

}  // namespace

bool rest_body_fail(rest_body_error& error, const char* code, const str& field) {
    error.status = 400;
    error.code = str(code);
    error.field = field;
    return false;
}

bool rest_value_check(const json_value& value, rest_field_type type, field_limit limit, const str& name,
                      rest_body_error& error) {
    if (!type_matches(value, type)) return rest_body_fail(error, "wrong_type", name);
    if (value.type() == json_type_string) return text_fits(value.text_value(), limit, name, error);
    if (type == rest_field_type::string_array)
        for (const json_value& item : value.array_items()) {
            if (item.type() != json_type_string) return rest_body_fail(error, "wrong_type", name);
            if (!text_fits(item.text_value(), limit, name, error)) return false;
        }
    return true;
}

bool rest_members_check(const json_value& object, std::initializer_list<rest_field> declared, rest_body_error& error) {
    for (const auto& [name, member] : object.object_members()) {
        const rest_field* field = nullptr;
        for (const rest_field& f : declared)
            if (name == f.name) field = &f;
        if (field ? !rest_value_check(member, field->type, field->limit, name, error)
                  : !rest_value_check(member, rest_field_type::string, field_limit_of_column(name), name, error))
            return false;
    }
    return true;
}

bool rest_body_read(const str& body, rest_body_shape shape, std::initializer_list<rest_field> fields,
                    json_value& out, rest_body_error& error) {
    out = json_value();
    bool whole = false;
    json_value value = json_value::from_text(body, whole);
    if (!whole) return rest_body_fail(error, "malformed_body", str());
    int32_t wanted = shape == rest_body_shape::object ? json_type_object : json_type_array;
    if (value.type() != wanted) return rest_body_fail(error, "malformed_body", str());
    if (shape == rest_body_shape::object) {
        for (const rest_field& f : fields) {
            str name(f.name);
            auto found = value.object_members().find(name);
            if (found == value.object_members().end()) {
                if (f.need == rest_field_need::required) return rest_body_fail(error, "missing_field", name);
                continue;
            }
            if (!rest_value_check(found->second, f.type, f.limit, name, error)) return false;
        }
    }
    out = std::move(value);
    return true;
}

namespace {

// The routes whose bodies are small JSON documents: a settings list with a
// button profile is the largest of them.
const char* const small_body_words[] = {
    "config",   "edit_dialplan", "dialplans", "user_settings", "domain_trunks", "edit_trunk", "settings",
    "administrators", "access", "failover",  "dnd",          "macs",          "prov_phones", "parameters",
    "adrbook",  "edit_adrbook",  "groups",    "domain_action", "domains",     "admin",       "srvflags",
};
constexpr int64_t small_body_bytes = 2 * 1048576;

}  // namespace

int64_t rest_route_body_limit(const str& target) {
    str path = target.field(0, '?');
    if (!path.starts_with("/rest/")) return 0;
    std::vector<str> segments;
    for (const str& piece : str_split(path, '/', -1))
        if (!piece.empty()) segments.push_back(piece);
    auto segment = [&](size_t k) { return k < segments.size() ? segments[k] : str(); };
    // The word of the route: /rest/system/{word}, /rest/user/{x}/{word},
    // /rest/domain/{t}/{word} or /rest/domain/{t}/account/{a}/{word}.
    str word;
    str root = segment(1);
    if (root == "system") word = segment(2);
    else if (root == "domain") word = segment(3) == "account" ? segment(5) : segment(3);
    else word = segment(3);
    for (const char* small : small_body_words)
        if (word == small) return small_body_bytes;
    return field_limit_bytes(field_limit::uploaded_file);
}

void rest_body_refuse(http_request& c, const rest_body_error& error) {
    LOG_WEB(log_webserver, 4, c.domain_id,
            format_text("REST: Body refused: %s %s", {format_arg_str(error.code), format_arg_str(error.field)}));
    str answer = format_text("{\"error\":%j,\"field\":%j}", {format_arg_str(error.code), format_arg_str(error.field)});
    int status = error.status > 0 ? error.status : 400;
    c.send_reply(status, str(status == 413 ? "Request Entity Too Large" : "Bad Request"), str("application/json"),
                 answer);
}
