/*
 * Turns the text of a REST request into a checked JSON value, or into an error that is logged and
 * answered. A handler calls rest_body_read first, may run further checks on members named at run
 * time, and on the first false passes the error to rest_body_refuse. The checks fill the same
 * rest_body_error and stop at the first fault, so the answer names one field. The checks send
 * nothing; the two refuse functions at the end write the log line and then the reply.
 */
#include "rest/rest_body.h"
#include "config/settings.h"
#include "core/format.h"
#include "rest/rest_connection.h"
#include "rest/rest_dispatch.h"
#include "rest/rest_replies.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "util/json.h"
#include "util/text.h"
#include "web/web_log.h"
#include "web/http_replies.h"
#include <algorithm>

namespace {

// A JSON null matches no case, so a member sent as null is "wrong_type" even where the field is
// optional; leaving it out is what passes. For string_array only the container is judged here, its
// items in rest_value_check.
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
    // The limit can refuse a text for its length or for its content. Over the limit's byte count
    // it is "too_long", otherwise the length was fine and the content is at fault: "invalid_text".
    bool long_text = int64_t(text.length()) > field_limit_bytes(limit);
    return rest_body_fail(error, long_text ? "too_long" : "invalid_text", name);
}

}  // namespace

// The detail is left as it was, so a caller that has one sets it after this call.
bool rest_body_fail(rest_body_error& error, const char* code, const str& field) {
    error.status = 400;
    error.code = str(code);
    error.field = field;
    return false;
}

bool rest_refusal(rest_body_error& error, int status, const char* code, const str& field) {
    rest_body_fail(error, code, field);
    // Must follow rest_body_fail, which sets the status to 400.
    error.status = status;
    return false;
}

bool rest_value_check(const json_value& value, rest_field_type type, field_limit limit, const str& name,
                      rest_body_error& error) {
    // The type comes first, so the limit is applied only to a value the field may hold. With
    // string_or_number the text "12" is measured against the limit, while the number 12 passes
    // without one.
    if (!type_matches(value, type)) return rest_body_fail(error, "wrong_type", name);
    if (value.type() == json_type_string) return text_fits(value.text_value(), limit, name, error);
    if (type == rest_field_type::string_array)
        for (const json_value& item : value.array_items()) {
            // A bad item is reported under the name of the array, without its position. An empty
            // array passes.
            if (item.type() != json_type_string) return rest_body_fail(error, "wrong_type", name);
            if (!text_fits(item.text_value(), limit, name, error)) return false;
        }
    return true;
}

bool rest_members_check(const json_value& object, std::initializer_list<rest_field> declared, rest_body_error& error) {
    for (const auto& [name, member] : object.object_members()) {
        const rest_field* field = nullptr;
        // The search runs on after a match, so of two declarations with one name the last counts.
        // The need of a field is not looked at here: an absent member is no error.
        for (const rest_field& f : declared)
            if (name == f.name) field = &f;
        if (field ? !rest_value_check(member, field->type, field->limit, name, error)
                  : !rest_value_check(member, rest_field_type::string, field_limit_of_column(name), name, error))
            return false;
    }
    return true;
}

bool rest_setting_values_check(const json_value& object, rest_setting_scope scope, rest_body_error& error) {
    for (const auto& [name, member] : object.object_members()) {
        // Only texts are measured against a setting's form; members of another type are left to
        // the handler's other checks.
        if (member.type() != json_type_string) continue;
        str value = member.text_value();
        setting_fault f;
        // A tenant's setting is checked by its column name, a system setting by its index. A
        // system name that gives no index below setting_count has no value check, and f stays as
        // it was constructed.
        if (scope == rest_setting_scope::tenant) f = tenant_setting_check(name, value);
        else if (int index = setting_index_by_name(name); index < setting_count) f = setting_value_check(index, value);
        if (!rest_setting_value_taken(name, value, f, error)) return false;
    }
    return true;
}

bool rest_setting_value_taken(const str& name, const str& value, const setting_fault& fault, rest_body_error& error) {
    if (!fault.refused()) return true;
    rest_body_fail(error, "invalid_value", name);
    // The detail reaches the log through refusal_line; refusal_answer does not send it.
    error.detail = setting_fault_text(name, value, fault);
    return false;
}

bool rest_body_read(const str& body, rest_body_shape shape, std::initializer_list<rest_field> fields,
                    json_value& out, rest_body_error& error) {
    // Cleared before anything can fail and filled only by the move at the end, so a handler never
    // sees a half-checked body in out.
    out = json_value();
    bool whole = false;
    json_value value = json_value::from_text(body, whole);
    if (!whole) return rest_body_fail(error, "malformed_body", str());
    int32_t wanted = shape == rest_body_shape::object ? json_type_object : json_type_array;
    if (value.type() != wanted) return rest_body_fail(error, "malformed_body", str());
    // An array body is checked for its shape alone and its fields are ignored, so the handler must
    // check the items itself. In an object, members that no field declares pass unexamined into
    // out.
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

int64_t rest_route_body_limit(const str& target) {
    str path = target.field(0, '?');
    if (!path.starts_with("/rest/")) return 0;
    // A path no route serves is answered 404 whatever its body: the least
    // any route takes is enough for it.
    int64_t most = 0;
    // One path can belong to several routes, since the kind of account it names is not looked up
    // at this point. The largest limit is taken, so that no body is cut off that the route finally
    // chosen would accept.
    for (const rest_route* row : rest_routes_of_path(path)) most = std::max(most, field_limit_bytes(row->body));
    return most > 0 ? most : field_limit_bytes(field_limit::json_document);
}

namespace {

// "REST: <what> refused: <code>", then the field where the refusal names one.
str refusal_line(const char* what, const rest_body_error& error) {
    // A text over the limit in a member called name gives "REST: Body refused: too_long name".
    str line = format_text("REST: %s refused: %s", {format_arg_cstr(what), format_arg_str(error.code)});
    if (!error.field.empty()) line += str(" ") + error.field;
    if (!error.detail.empty()) line += str(": ") + error.detail;
    return line;
}

void refusal_answer(http_request& c, const rest_body_error& error) {
    str answer = rest_refusal_body(error.code, error.field);
    // An error whose status was never set is answered as 400. A status without a reason of its own
    // in the list below keeps its number and goes out with "Bad Request".
    int status = error.status > 0 ? error.status : 400;
    const char* reason = status == 413 ? "Request Entity Too Large"
                         : status == 403 ? "Permission Denied"
                         : status == 404 ? "Not Found"
                         : status == 507 ? "Insufficient Storage"
                                         : "Bad Request";
    rest_reply(c).send(status, str(reason), str("application/json"), answer);
}

}  // namespace

void rest_body_refuse(http_request& c, const rest_body_error& error) {
    LOG_WEB(log_webserver, 4, rest_signed_in_tenant(c), refusal_line("Body", error));
    refusal_answer(c, error);
}

void rest_request_refuse(http_request& c, const rest_body_error& error) {
    LOG_WEB(log_webserver, 4, rest_signed_in_tenant(c), rest_unsupported_line(refusal_line("Request", error)));
    refusal_answer(c, error);
}
