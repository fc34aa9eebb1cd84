// The CDR texts of an ended leg: the call values a leg keeps from the hang-up,
// the format language of CDR lines ($-letters and $(names) with widths), the
// default line of CDR files and the $-codes of CDR file names.
#pragma once
#include "core/str.h"
#include <vector>

class json_value;

// The values one CDR line is made of.
struct cdr_values {
    int domain = 0;
    int extension = 0;
    int duration = 0;
    str direction;   // "in" or "out"
    str primary_call_id, call_id, call_type, lang, sip_from, sip_to, ivr_user, ivr_ext, trunk, account,
        redirect_dest, start_time, talk_duration, ring_duration, hold_duration, wait_duration, cmc;
    std::vector<str> record_location;
};

// The fields of the default CDR file line.
struct cdr_line_values {
    int domain = 0;
    str primary_call_id, call_id, from, to, direction_letter, local, remote, ivr_ext, trunk, cmc, start, connect,
        end, record_locations, source, quality, type, ivr_user;
};

// The snapshot member of that name when the snapshot has it as a string, else
// the live call object's cell.
str cdr_call_value(const json_value& snapshot, int call_object, const str& name);
str cdr_format_expand(const str& format, const cdr_values& values);
// Right-aligned in n bytes (the last n when longer); n 0 leaves it unchanged.
str cdr_pad(const str& text, int width);
// The user part of the header value's URI, else the tenant's word for anonymous.
str cdr_party_user(int tenant, const str& header_value);
// The 19 fields and CR LF; empty for domain 0. A field holding the separator,
// a double quote, CR or LF is quoted so that the columns stay in place.
str cdr_default_line(const cdr_line_values& values);
str cdr_file_name_expand(const str& pattern, const str& domain, const str& zone);
// Fills an empty text with now in the zone ("2024 03 15 09:05:07 5").
void cdr_now_text(str& now, const str& zone);
// (milliseconds + 500) / 1000 in decimal; empty for an empty text.
str cdr_ms_to_seconds(const str& milliseconds);
// The trunk's name when the text is a trunk id, else empty.
str cdr_trunk_name(const str& trunk);
