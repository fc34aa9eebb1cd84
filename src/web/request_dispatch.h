// The HTTP request dispatcher: one complete request parsed into its view,
// then run through the fixed chain of stages, the first that takes the
// request answering it. A handler that fails with an exception before any
// reply went out is answered 500.
#pragma once
#include "core/str.h"

class header_index;
class http_request;

// What every stage reads of the request.
struct request_view {
    str head;
    str body;
    str method;
    str url;
    str protocol;
    str host;
    str media_type;     // first ";" word of Content-Type, trimmed, lower case
    str content_type;   // as sent
    str local_path;     // the URL without its leading "/"
    str page;           // the local path up to "?" (or "&" when there is no "?")
    // The tenant of the host, once a stage has looked it up (-1 before): the
    // stages of one request ask for it more than once.
    mutable int host_tenant = -1;
};

request_view request_view_of(const str& request);
// The same, finding the headers through the index (a connection's, which then
// serves the stages).
request_view request_view_of(const str& request, header_index& headers);

// Runs the stages under a catch-all: an exception that escapes is logged and,
// when the connection sent no reply for the request, answered 500.
void dispatch_guarded(http_request& connection, const request_view& view,
                      void (*stages)(http_request& connection, const request_view& view));
