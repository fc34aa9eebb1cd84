// Recordings made elsewhere brought into a tenant: the metadata makes the
// recs row and chooses the file name, the WAV file follows for that row.
#pragma once

class http_request;
class str;

// /rest/domain/<d>/import: POST of JSON metadata (Content-Type exactly
// application/json) answers the new row id; POST ?id=<row> of the file.
void rest_import(http_request& connection, int tenant, const str& method, const str& body, const str& content_type,
                 const str& query);
