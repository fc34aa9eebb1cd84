// The SOAP management API's dispatcher: the envelope is read by local names,
// each request element of its Body goes to its handler by the request table
// (the generic table requests here, the call and device requests to the CTI
// unit), and the last one answered sets the HTTP status, reason and reply.
#pragma once

class str;
class web_session;

// The soap_dispatch provider of the web server.
void soap_request_dispatch(web_session& session, const str& body, int& status, str& reason, str& reply);
// The body as it may be logged: secrets (passwords, PINs, encrypted columns,
// and the Value beside a Name or Parameter naming one) replaced by "********".
str soap_masked_body(const str& body);
str soap_db_set(const str& content);
str soap_db_get(const str& content);
str soap_db_index(const str& content);
// Registers soap_dispatch.
void soap_start();
