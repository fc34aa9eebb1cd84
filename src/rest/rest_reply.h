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
    // A bare status without content: 400 "Bad Request", 403 "Permission
    // Denied", 404 "Not Found", else "Other".
    void error(int status);
    void permission_denied();
    void not_found();
    // Logs "REST: Unsupported call for <word>" (level 4, the connection's
    // tenant) and answers 404.
    void unsupported(const str& word);
    // Logs the text (level 4, the connection's tenant) and answers 404.
    void unsupported_text(const str& text);
    // The refusal of a body: its status with {"error":<code>,"field":<name>}
    // (rest_body_refuse).
    void body_refused(const rest_body_error& error);

private:
    http_request& connection_;
};
