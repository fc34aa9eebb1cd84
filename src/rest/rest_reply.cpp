/*
 * Forwards a handler's answers to the shared reply functions, or straight to the connection for
 * send, using the connection given at construction. Nothing here records that an answer went out,
 * so keeping to one per request is up to the handler.
 */
#include "rest/rest_reply.h"
#include "core/str.h"
#include "rest/rest_body.h"
#include "rest/rest_replies.h"
#include "web/http_request.h"

void rest_reply::json_ok(const str& body) { rest_json_ok(connection_, body); }

void rest_reply::send(int status, const str& reason, const str& type, const str& body) {
    connection_.send_reply(status, reason, type, body);
}

void rest_reply::refuse(int status, const char* code, const str& field) { rest_refuse(connection_, status, code, field); }

void rest_reply::error(int status) {
    // Only the code is chosen here: 409 goes out as 409 "Conflict" with the code "refused".
    const char* code = status == 400   ? "bad_request"
                       : status == 403 ? "permission_denied"
                       : status == 404 ? "not_found"
                                       : "refused";
    rest_refuse(connection_, status, code, str());
}

void rest_reply::permission_denied() { rest_permission_denied(connection_); }

void rest_reply::not_found() { rest_not_found(connection_); }

void rest_reply::unsupported(const str& word) { rest_unsupported(connection_, word); }

void rest_reply::unsupported_text(const str& text) { rest_unsupported_text(connection_, text); }

void rest_reply::body_refused(const rest_body_error& error) { rest_body_refuse(connection_, error); }
