// Recordings made elsewhere brought into a tenant: the metadata makes the
// recs row and chooses the file name, the WAV file follows for that row.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/domain/<d>/import: POST of JSON metadata (Content-Type exactly
// application/json) answers the new row id; POST ?id=<row> of the file.
void rest_import(const rest_call& request, rest_reply& reply);
