// How a REST handler answers: the few reply shapes of the interface, sent on
// the request's connection. The route table hands one to every handler, so a
// handler that only answers needs nothing of the connection itself.
#pragma once

class http_request;
class str;
struct rest_body_error;

class rest_reply {
public:
    explicit rest_reply(http_request& connection) : connection_(connection) {}

    // 200 "Ok", application/json, the body unchanged.
    void json_ok(const str& body);
    // Any status with its reason, content type (none when empty) and body.
    void send(int status, const str& reason, const str& type, const str& body);
    // A refusal with its status's reason and {"error":<code>,"field":<field>}
    // (rest_refuse); the field empty when the whole request is meant.
    void refuse(int status, const char* code, const str& field);
    // A refusal named by its status alone: "bad_request" (400),
    // "permission_denied" (403), "not_found" (404), else "refused".
    void error(int status);
    // 403 {"error":"permission_denied","field":""}.
    void permission_denied();
    // 404 {"error":"not_found","field":""}.
    void not_found();
    // Logs "REST: Unsupported call for <word>: <method> <path>" (level 4, the
    // connection's tenant) and answers 404 {"error":"unsupported","field":""}.
    void unsupported(const str& word);
    // Logs the text and the method and path (level 4, the connection's
    // tenant) and answers as unsupported.
    void unsupported_text(const str& text);
    // The refusal of a body: its status with {"error":<code>,"field":<name>}
    // (rest_body_refuse).
    void body_refused(const rest_body_error& error);

private:
    http_request& connection_;
};
