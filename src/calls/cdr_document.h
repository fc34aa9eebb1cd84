// The call detail document: the one description of a finished call that leaves
// the system, built on demand from a cdr row and the cdre, cdrt, cdri and recs
// rows of its call-ID; as JSON text for web receivers and the REST records, and
// as a BSON document for the MongoDB CDR store.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <map>

// The JSON text of the document; the domain id names the tenant shown.
str cdr_document(int domain, int cdr_id);
// The BSON form; ip is the local address of the connection to the MongoDB
// server that receives it (empty when none).
str cdr_bson_document(int domain, int cdr_id, const str& ip);
// The JSON objects of a DTMF history ("digits:time" entries separated by
// blanks), joined by commas, without brackets.
str cdr_dtmf_json(const str& history);
// The element bytes of the BSON array of a DTMF history.
str cdr_dtmf_bson(const str& history);
// Embedded documents kept by time (milliseconds; equal times in the order they
// were added) as array elements "0", "1", ... in ascending time.
using bson_time_list = std::multimap<uint64_t, str>;
str bson_join_values(const bson_time_list& values);
// The "system" value: the MD5 hex digest of the installation's random
// identifier, made once and kept in the root directory. Never derived from a
// secret, so receivers learn nothing they could use.
str cdr_system_id();
