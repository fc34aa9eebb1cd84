// The one reading step of the REST bodies that change data: the body must be
// the JSON value the route expects, each field it reads has a declared type
// and limit, and a handler applies nothing unless the whole body passed.
#pragma once
#include "config/field_limits.h"
#include "core/str.h"
#include <cstdint>
#include <initializer_list>

class http_request;
class json_value;
struct setting_fault;

enum class rest_body_shape { object, array };

enum class rest_field_type {
    string,
    number,
    boolean,
    array,            // of any items; the handler checks them with rest_value_check
    string_array,     // every item a string within the field's limit
    object,
    string_or_number,  // ids that clients send either way
    string_or_boolean, // a value or a switch that asks for a new one
};

enum class rest_field_need { optional, required };

struct rest_field {
    const char* name;
    rest_field_type type;
    field_limit limit = field_limit::free_text;
    rest_field_need need = rest_field_need::optional;
};

// Why a body was refused: status 0 while it is valid.
struct rest_body_error {
    int status = 0;
    str code;    // "malformed_body", "wrong_type", "too_long", "invalid_text", "missing_field", or a handler's own
    str field;   // the member named in the answer; empty for the body as a whole
    str detail;  // what the log line adds to the code and field (a setting's rule); never answered
};

// Reads the body into out as the shape and checks every declared field it
// holds (and that the required ones are there). False with the error filled
// when anything does not pass; out is then null.
bool rest_body_read(const str& body, rest_body_shape shape, std::initializer_list<rest_field> fields,
                    json_value& out, rest_body_error& error);
// One value against a type and limit, for members named at run time (a
// setting by its column): false with the error filled when it does not pass.
bool rest_value_check(const json_value& value, rest_field_type type, field_limit limit, const str& name,
                      rest_body_error& error);
// Every member of the object: those declared as the declaration says, every
// other one text within the limit of the column of its name.
bool rest_members_check(const json_value& object, std::initializer_list<rest_field> declared, rest_body_error& error);
// Fills the error (status 400) and gives false, so a check reads in one line.
bool rest_body_fail(rest_body_error& error, const char* code, const str& field);
// The same with another status: a refusal that is not about the body's form
// (403 a change this caller may not make, 404 an object the path's tenant
// does not have), answered in the same shape.
bool rest_refusal(rest_body_error& error, int status, const char* code, const str& field);
// Every member of the object that names a setting (system settings by
// setting_index_by_name, or a tenant's by its column) against the form of that
// setting: the first value it does not take is refused as "invalid_value",
// its rule in the log line, before the handler writes anything.
enum class rest_setting_scope { system, tenant };
bool rest_setting_values_check(const json_value& object, rest_setting_scope scope, rest_body_error& error);
// The refusal of one such value: false with the error filled when the fault
// refuses it, true when it is taken.
bool rest_setting_value_taken(const str& name, const str& value, const setting_fault& fault, rest_body_error& error);
// The most bytes a body of the REST target (path and query) may hold: the
// routes that take only small JSON documents their own limit, every other
// REST route that of an uploaded file; 0 for a target outside /rest/.
// Registered as http_route_body_limit.
int64_t rest_route_body_limit(const str& target);
// Answers the refusal: the status with {"error":<code>,"field":<name>}, the
// reason "Bad Request", "Permission Denied", "Not Found" or "Request Entity Too
// Large" by the status.
void rest_body_refuse(http_request& connection, const rest_body_error& error);
// The same answer for a refusal of the request itself, not of a body (a GET
// has none): logged "REST: Request refused: <code> <field>: <method> <path>".
void rest_request_refuse(http_request& connection, const rest_body_error& error);
