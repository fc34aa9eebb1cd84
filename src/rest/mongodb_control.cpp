/*
 * Lets a system administrator see and steer the clients held in the shared map mongodb_clients.
 * GET joins each client's own status text into one JSON array, POST looks a client up by id and
 * applies the named action to it, and DELETE removes one. A request that finds no client or no
 * known action ends in the unsupported reply.
 */
#include "rest/mongodb_control.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "clients/mongodb_client.h"
#include "core/str.h"
#include "rest/rest_query.h"
#include "storage/replication.h"
#include "util/encoding.h"
#include "util/json.h"

void rest_system_mongodb(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method == "GET") {
        str out("[");
        bool first = true;
        for (const auto& [name, client] : mongodb_clients()) {
            if (!first) out.append_char(',');
            first = false;
            out += client.status_json(name);
        }
        out.append_char(']');
        return reply.json_ok(out);
    }
    if (request.method == "POST") {
        json_value json = json_value::from_text(request.body);
        auto it = mongodb_clients().find(json.get_string(str("id")));
        if (it == mongodb_clients().end()) return reply.unsupported(str("mongodb"));
        str action = json.get_string(str("action"));
        if (action == "connect") {
            // The client's present callback is passed back in, so what it does once connected
            // stays the same under the new url.
            it->second.connect(json.get_string(str("url")), it->second.connected_callback);
        } else if (action == "close") {
            it->second.close_connections();
        } else if (action == "insert") {
            it->second.run_command(json.get_string(str("collection")),
                                   base64_decode(json.get_string(str("document"))));
        } else {
            return reply.unsupported(str("mongodb"));
        }
        // This says the action was handed to the client; no result of the call is looked at.
        return reply.json_ok(str("true"));
    }
    if (request.method == "DELETE") {
        str id;
        query_args1(request.query, "id", id);
        // A new "@" would stay in state init: the replication would stop
        // without a word.
        if (id == "@" && root_database_client_registered() && mongodb_clients().count(id))
            return reply.refuse(409, "in_use", str("id"));
        if (mongodb_client_remove(id)) return reply.json_ok(str("true"));
    }
    reply.unsupported(str("mongodb"));
}
