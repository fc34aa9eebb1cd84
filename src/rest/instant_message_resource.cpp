/*
 * Serves one account's instant-message dialogs. A GET hands out the tenant's stored message groups
 * or prepared messages as a JSON array, and a POST sends one text to the tenant's active
 * extensions that fit the posted destinations. Both work on the tenant looked up from the account
 * in the request, once the account check has passed.
 */
#include "rest/instant_message_resource.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/lookup.h"
#include "core/str.h"
#include "features/messages/instant_messages.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "storage/table.h"
#include "util/dial_pattern.h"
#include "util/json.h"
#include "util/random.h"
#include <vector>

namespace {

// A cell that is not a JSON array reads as none, as the prepared-message
// dialogs read an empty one: the client always gets an array.
str json_array_or_empty(const str& cell) {
    // An array goes out as the stored text, not re-encoded; a cell such as {"a":1} is replaced by
    // [].
    return json_text_complete_type(cell) == json_type_array ? cell : str("[]");
}

// Equality is tried before the pattern, so a name always matches itself. An empty destination is
// never handed to the pattern matcher.
bool chosen(const str& name, const std::vector<str>& destinations) {
    for (const str& d : destinations)
        if (d == name || (!d.empty() && dial_pattern_match(name, d))) return true;
    return false;
}

}  // namespace

void rest_user_im(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    if (request.method == "GET") {
        str type;
        query_args1(request.query, "type", type);
        if (type == "groups") return reply.json_ok(json_array_or_empty(domains::rows.get(tenant, domains::msggrp)));
        if (type == "messages") return reply.json_ok(json_array_or_empty(domains::rows.get(tenant, domains::msgpre)));
        return reply.not_found();
    }
    if (request.method != "POST") return reply.not_found();
    json_value v;
    rest_body_error error;
    if (!rest_body_read(
            request.body, rest_body_shape::object,
            {{"destination", rest_field_type::string_array, field_limit::account_name, rest_field_need::required},
             {"message", rest_field_type::string, field_limit::free_text, rest_field_need::required}},
            v, error))
        return reply.body_refused(error);
    std::vector<str> destinations;
    for (const json_value& item : v.get_array(str("destination")).array_items()) destinations.push_back(item.text_value());
    str text = v.get_string(str("message"));
    int total = 0;
    for (int candidate : accounts_find_active(users_domain, str(tenant), users_type, extensions_table_name)) {
        // Walking the candidates, not the destinations, keeps it to one send per candidate: with
        // ["20","20"] extension 20 is tested once and gets one text. The sender is skipped even
        // when a pattern covers its own name.
        if (candidate == request.account || !chosen(account_name(candidate), destinations)) continue;
        total += send_message_to_destinations(request.account, candidate, 0, text, str("text/plain"),
                                              str("IM") + random_base36_string(8), 0);
    }
    // The answer is the sum of what the sends returned, and 0 when no extension was chosen, which
    // is not treated as an error.
    reply.json_ok(str(total));
}
