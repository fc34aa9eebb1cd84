// The REST dispatcher: the resources below /rest/ reach their handlers.
#pragma once

class http_request;
class str;

void rest_dispatch_request(http_request& connection, const str& method, const str& path, const str& body,
                           const str& content_type, const str& host, const str& query);
