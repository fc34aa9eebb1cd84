// The CDR of one ended leg on its way out: the values the CDR writer read once,
// the walk of the tenant's and system's CDR address lists and, by scheme, the
// SOAP XML and JSON posts, the trunk CDR mail, the CDR file line and the line
// over TCP; and the extension CDR mail of a cdre row.
#pragma once
#include "calls/cdr_variables.h"
#include "core/str.h"
#include <vector>

struct cdr_leg {
    int call_object = 0;
    int leg = 0;
    int domain = 0;
    int extension = 0;
    int duration = 0;
    int mos = 127;
    str trunk, trunk_name, primary_call_id, call_id, direction, direction_letter, start, connect, end, code, from,
        to, final_to, cmc, lang, type, ivr_user, ivr_ext, missed, start_time, wait, ring, hold, dtmf, leg_to, cu, cr,
        cl, cc, cp, cd, cn, rate, source, recordings, quality, codec, user_agent, trace;
    // Collected while the rows are written.
    std::vector<str> recording_ids, recording_locations, recording_groups, recording_extensions;
    str idle;
};

// Delivers to every entry of the address lists whose scheme takes this leg.
void cdr_deliver_leg(const cdr_leg& leg);
// The texts of the deliveries.
str cdr_soap_document(const cdr_leg& leg);
str cdr_json_document(const cdr_leg& leg);
str cdr_trunk_mail_body(const cdr_leg& leg, int mos_threshold);
str cdr_tcp_text(const cdr_leg& leg, const str& format);
cdr_values cdr_leg_values(const cdr_leg& leg);
// The CDR file a "file" entry's rest names, before expansion.
str cdr_file_pattern(const str& rest);
// H:MM:SS of seconds.
str cdr_hhmmss(int64_t seconds);
// Mails one extension CDR (a cdre row) to the row's account.
void cdr_email_extension(int row);
// Mails the account's newest extension CDR (the cdre row with the largest id
// whose u is the account) to the account; false when it has none.
bool cdr_trace_last_call(int account);
