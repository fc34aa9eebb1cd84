// Delivery of stored CDRs to the configured destinations (the system's list
// soap_cdr_adr, then the tenant's cdr_adr): web receivers get the call detail
// document by HTTP POST, MongoDB gets its BSON form; and the uploads of the
// recordings a web receiver asks for in its answer. Fire-and-forget: the row
// stays whatever the outcome.
#pragma once
#include "core/str.h"

class http_headers;

void cdr_deliver(int domain, int cdr_id);
// One web destination; scheme is "webcdr" or "webcdrs".
void webcdr_post(int domain, int cdr_id, const str& scheme, const str& address, const str& user,
                 const str& password);
void mongodb_store_cdr(int domain, int cdr_id, const str& host, int port, const str& database,
                       const str& collection);
// The answer handler of a web CDR post: uploads the recordings the receiver
// names, when they belong to the CDR and go back to the receiver's own origin.
void webcdr_response(const str& context, const str& host, const str& path, int status, const str& body,
                     const http_headers& headers);
void recording_upload_done(const str& context, const str& host, const str& path, int status, const str& body,
                           const http_headers& headers);
// A MongoDB address after placeholder expansion, split into its parts.
struct mongodb_destination {
    str host;
    int port = 27017;
    str database;
    str collection;
};
mongodb_destination mongodb_destination_parse(int domain, const str& address);
