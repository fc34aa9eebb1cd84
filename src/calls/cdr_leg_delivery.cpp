/*
 * Sends the record of one ended leg to the receivers named in the tenant's and the system's
 * address lists. cdr_deliver_leg walks the joined list and hands each entry to a sender chosen by
 * its scheme; the sender builds its text from the same cdr_leg and passes it to the web, mail,
 * file or TCP client. Nothing is kept between entries or legs, so the leg has to be complete,
 * recording lists and idle time included, before the walk starts. The extension mail is a separate
 * path that works from a stored cdre row instead of a leg.
 */
#include "calls/cdr_leg_delivery.h"
#include "calls/billing.h"
#include "calls/cdr_document.h"
#include "clients/admin_notifications.h"
#include "clients/email_compose.h"
#include "clients/plain_client.h"
#include "clients/webclient.h"
#include "config/accounts.h"
#include "config/cdr_file.h"
#include "config/columns/cdre.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/xml.h"

namespace {

const str gmt("GMT");

// Whole seconds, signed so that an end before its start gives a negative difference instead of a
// huge one. Durations subtract two such values: from 10.9 to 12.1 counts as 2.
int64_t seconds_of(const str& time) { return int64_t(usec_time::from_seconds_text(time).seconds()); }

// Has no case for an empty time, so callers test the connect time first, which is empty for a leg
// that was never answered.
str compact(const str& time, const str& zone) { return local_time_digits(seconds_of(time), zone); }

// Items are not quoted, so one that holds a blank cannot be told from two. No blank is written
// while the text is still empty.
str joined(const std::vector<str>& items) {
    str out;
    for (const str& item : items) {
        if (!out.empty()) out.append_char(' ');
        out += item;
    }
    return out;
}

// Rounds half up: 1499 gives 1 and 1500 gives 2.
str ms_to_seconds(const str& ms) { return str(long((ms.to_long() + 500) / 1000)); }

// The content goes in as it is; text that may hold markup has to pass through xml_escape before it
// gets here.
void element(str& out, const char* name, const str& content) {
    out += format_text("<%s>%s</%s>", {format_arg_cstr(name), format_arg_str(content), format_arg_cstr(name)});
}

// The system log and the tenant's log have their own levels, so a line can go to both, to one or
// to neither. Tenant 0 has no log of its own.
void log_with_text(int category, int level, int tenant, const str& line, const str& attachment) {
    if (log_enabled(category, level)) log_message(category, level, tenant, line, attachment);
    if (tenant > 0 && log_enabled_for_domain(category, level, tenant))
        log_message_for_domain(category, level, tenant, line, attachment);
}

// The web client's answer is dropped here, so a receiver that fails or refuses the record causes
// no second try from this code.
void ignore_answer(const str&, const str&, const str&, int, const str&, const http_headers&) {}

// The scheme settles two things at once: json and jsons choose the JSON body, the others SOAP;
// https, soaps and jsons choose TLS. "http" and "soap" therefore mean the same.
void post(const cdr_leg& leg, const str& scheme, const str& rest) {
    bool json = scheme == "json" || scheme == "jsons";
    bool tls = scheme == "https" || scheme == "soaps" || scheme == "jsons";
    str url = (tls ? str("https://") : str("http://")) + rest;
    str url_scheme, host, path;
    split_http_url(url, url_scheme, host, path);
    str body = json ? cdr_json_document(leg) : cdr_soap_document(leg);
    log_with_text(log_soap, 9, leg.domain, format_text("SOAP: Store CDR in %s", {format_arg_str(url)}), body);
    http_headers headers;
    if (json) {
        add_http_header(headers, str("Content-Type"), str("application/json"));
    } else {
        headers = http_headers::from_text(str("SOAPAction: Trunk-CDR\r\nContent-Type: text/xml\r\n"));
    }
    webclient_request(leg.domain, str(long(leg.call_object)), url_scheme, host, path, str("POST"), body, headers,
                      ignore_answer, json ? 10 : 1);
}

void trunk_mail(const cdr_leg& leg, const str& rest) {
    // Read for each mail, so a changed threshold applies from the next leg on.
    int threshold = setting_value(setting_mos_threshold).to_int();
    email_send_text_with_attachment(rest, format_text("Trunk CDR for call with %s", {format_arg_str(leg.cr)}),
                                    cdr_trunk_mail_body(leg, threshold), str("text/plain"), leg.quality,
                                    str("text/plain"), str("cdr.txt"), email_header_list());
}

// Decides whether a "file" entry names its own file. The case of the ending does not matter, and
// names shorter than an ending are refused.
bool text_file_name(const str& name) {
    str ending = name.right(4).to_lower();
    return name.length() >= 4 && (ending == ".csv" || ending == ".txt");
}

void file_line(const cdr_leg& leg, const str& rest) {
    str name = cdr_file_pattern(rest);
    str path = cdr_file_name_expand(name, str(long(leg.domain)), timezone_of_domain(leg.domain));
    // Gives up this entry only; the walk in cdr_deliver_leg goes on with the next one.
    if (path.empty()) {
        LOG_AT_WITH_DOMAIN(log_app, 8, leg.domain, str("CDR URL: File location is not configured properly"));
        return;
    }
    str format = setting_value(setting_file_format);
    str line;
    // Without a configured format the fixed default line is written, whose times are whole seconds
    // rather than formatted dates.
    if (format.empty()) {
        cdr_line_values v;
        v.domain = leg.domain;
        v.primary_call_id = leg.primary_call_id;
        v.call_id = leg.call_id;
        v.from = leg.from;
        v.to = leg.to;
        v.direction_letter = leg.direction_letter;
        v.local = leg.cl;
        v.remote = leg.cr;
        v.ivr_ext = leg.ivr_ext;
        v.trunk = leg.trunk;
        v.cmc = leg.cmc;
        // An empty time stays empty, so a leg that never connected does not show up as a connect
        // at second 0. The end needs no such test, as the CDR writer stamps it for every leg.
        v.start = leg.start.empty() ? str() : str(long(seconds_of(leg.start)));
        v.connect = leg.connect.empty() ? str() : str(long(seconds_of(leg.connect)));
        v.end = str(long(seconds_of(leg.end)));
        v.record_locations = joined(leg.recording_locations);
        v.source = leg.source;
        v.quality = leg.quality;
        v.type = leg.type;
        v.ivr_user = leg.ivr_user;
        line = cdr_default_line(v);
    } else {
        // The line break is added here because the expanded format is only the text of the line;
        // the default line is appended as cdr_default_line returns it.
        line = cdr_format_expand(format, cdr_leg_values(leg)) + str("\r\n");
    }
    cdr_file_append(path, line);
}

void tcp_line(const cdr_leg& leg, const str& entry) {
    // Fields split at colons, a run of colons counting as one.
    std::vector<str> fields;
    // Where the text after each field's colons begins. Only three fields are split off, so the
    // format taken from ends[2] keeps its own colons.
    std::vector<int> ends;
    int i = 0, n = entry.length();
    while (i < n && fields.size() < 3) {
        int j = i;
        while (j < n && entry.at(j) != ':') j++;
        fields.push_back(entry.substr(i, j - i));
        while (j < n && entry.at(j) == ':') j++;
        ends.push_back(j);
        i = j;
    }
    str host = fields.size() > 1 ? fields[1].trim_left('/') : str();
    int port = fields.size() > 2 ? fields[2].to_int() : 0;
    str format = fields.size() > 2 ? entry.substr(ends[2]) : str();
    // An entry that stops at the port uses the system's format. A format inside the entry cannot
    // hold a blank, since the address list is split at blanks; the setting can.
    if (format.empty()) format = setting_value(setting_cdr_format);
    log_with_text(log_soap, 8, leg.domain, format_text("The cdr format string is %s", {format_arg_str(format)}),
                  str());
    str text = cdr_tcp_text(leg, format);
    log_with_text(log_soap, 9, leg.domain,
                  format_text("SOAP: Send CDR to %s:%d", {format_arg_str(host), format_arg_int(port)}), text);
    // The line break marks the end of the record for the receiver and is not part of cdr_tcp_text.
    plain_client_send_to(leg.domain, host, port, text + str("\r\n"));
}

}  // namespace

// A negative duration shows as zero. Hours are not wrapped into days: 90061 gives "25:01:01".
str cdr_hhmmss(int64_t s) {
    if (s < 0) s = 0;
    return format_text("%d:%02d:%02d", {format_arg_int64(s / 3600), format_arg_int(int(s / 60 % 60)),
                                        format_arg_int(int(s % 60))});
}

// "calls.csv" in the entry is used as it stands; anything without a .csv or .txt ending falls back
// to the setting. A setting of "calls" becomes "calls.csv", while an empty one stays empty instead
// of turning into a bare ending.
str cdr_file_pattern(const str& rest) {
    str name = text_file_name(rest) ? rest : setting_value(setting_cdr_file_name);
    if (!name.empty() && !text_file_name(name)) name += str(".csv");
    return name;
}

// The one mapping from a leg to format variables, shared by file lines and TCP lines, so a format
// string gives the same text in both.
cdr_values cdr_leg_values(const cdr_leg& leg) {
    cdr_values v;
    v.domain = leg.domain;
    v.extension = leg.extension;
    v.duration = leg.duration;
    v.direction = leg.direction;
    v.primary_call_id = leg.primary_call_id;
    v.call_id = leg.call_id;
    v.call_type = leg.type;
    v.lang = leg.lang;
    v.sip_from = leg.from;
    v.sip_to = leg.to;
    v.ivr_user = leg.ivr_user;
    v.ivr_ext = leg.ivr_ext;
    v.trunk = leg.trunk;
    v.account = leg.cu;
    v.redirect_dest = leg.cr;
    v.start_time = leg.start_time;
    // Already in seconds, and 0 for a leg that never connected; the ring, hold and wait times
    // below come in milliseconds and are converted.
    v.talk_duration = str(long(leg.duration));
    v.ring_duration = cdr_ms_to_seconds(leg.ring);
    v.hold_duration = cdr_ms_to_seconds(leg.hold);
    v.wait_duration = cdr_ms_to_seconds(leg.wait);
    v.cmc = leg.cmc;
    v.record_location = leg.recording_locations;
    return v;
}

str cdr_tcp_text(const cdr_leg& leg, const str& format) { return cdr_format_expand(format, cdr_leg_values(leg)); }

// Most optional values are left out when empty, so receivers must not count on their elements. An
// unanswered leg has neither TimeConnected nor either duration, whereas the JSON form sends a
// duration of 0.
str cdr_soap_document(const cdr_leg& leg) {
    str zone = timezone_of_domain(leg.domain);
    str b("<sns:CDR>");
    element(b, "PrimaryCallID", xml_escape(leg.primary_call_id));
    element(b, "CallID", xml_escape(leg.call_id));
    element(b, "From", xml_escape(leg.from));
    element(b, "To", xml_escape(leg.to));
    element(b, "Direction", xml_escape(leg.direction_letter));
    element(b, "Type", xml_escape(leg.type));
    // The leg holds an account id here; the receiver gets the account's address.
    if (!leg.ivr_user.empty()) element(b, "AccountNumber", xml_escape(account_address(leg.ivr_user.to_int())));
    element(b, "RemoteParty", xml_escape(leg.cr));
    element(b, "LocalParty", xml_escape(leg.cl));
    element(b, "TrunkName", xml_escape(leg.trunk_name));
    element(b, "TrunkID", leg.trunk);
    if (!leg.cc.empty()) element(b, "Cost", xml_escape(leg.cc));
    if (!leg.cmc.empty()) element(b, "CMC", xml_escape(leg.cmc));
    element(b, "Domain", xml_escape(domain_name(leg.domain)));
    // The same moment twice: LocalTime in the tenant's zone, TimeStart in GMT.
    element(b, "LocalTime", xml_escape(compact(leg.start, zone)));
    element(b, "TimeStart", compact(leg.start, gmt));
    if (!leg.ring.empty()) element(b, "RingDuration", ms_to_seconds(leg.ring));
    if (!leg.hold.empty()) element(b, "HoldDuration", ms_to_seconds(leg.hold));
    if (leg.extension != 0) element(b, "Extension", xml_escape(account_address(leg.extension)));
    if (!leg.connect.empty()) {
        element(b, "TimeConnected", compact(leg.connect, gmt));
        element(b, "DurationHHMMSS", cdr_hhmmss(leg.duration));
        element(b, "Duration", str(long(leg.duration)));
    }
    element(b, "TimeEnd", compact(leg.end, gmt));
    if (!leg.source.empty()) element(b, "IPAdr", xml_escape(leg.source));
    if (!leg.idle.empty()) element(b, "IdleDuration", leg.idle);
    if (!leg.recording_locations.empty()) element(b, "RecordLocation", xml_escape(joined(leg.recording_locations)));
    element(b, "RecordingId", xml_escape(joined(leg.recording_ids)));
    // Tied to the locations, not to the groups: both lists are filled together, one item per
    // recording, and a recording without a group contributes "0".
    if (!leg.recording_locations.empty()) element(b, "RecordUser", xml_escape(joined(leg.recording_groups)));
    if (!leg.quality.empty()) element(b, "Quality", xml_escape(leg.quality));
    b += str("</sns:CDR>");
    return soap_envelope(b);
}

// Unlike the SOAP form, sends every member each time, with an empty text where the leg has no
// value. The table's order is the order in the output.
str cdr_json_document(const cdr_leg& leg) {
    str zone = timezone_of_domain(leg.domain);
    // Keeps a missing time, such as the connect of an unanswered leg, empty instead of formatting
    // it as a date.
    auto long_time = [](const str& t, const str& z) { return t.empty() ? str() : local_time_text(seconds_of(t), z); };
    const std::pair<const char*, str> members[] = {
        {"System", md5_hex(cdr_system_id())},
        {"PrimaryCallID", leg.primary_call_id},
        {"CallID", leg.call_id},
        {"From", leg.from},
        {"To", leg.to},
        {"Direction", leg.direction_letter},
        {"RemoteParty", leg.cr},
        {"LocalParty", leg.cl},
        {"TrunkName", leg.trunk_name},
        {"TrunkID", leg.trunk},
        {"Cost", leg.cc},
        {"CMC", leg.cmc},
        {"Domain", domain_name(leg.domain)},
        {"TimeStart", long_time(leg.start, gmt)},
        {"TimeConnected", long_time(leg.connect, gmt)},
        {"TimeEnd", long_time(leg.end, gmt)},
        {"LocalTime", long_time(leg.start, zone)},
        {"DurationHHMMSS", cdr_hhmmss(leg.duration)},
        {"Duration", str(long(leg.duration))},
        {"RecordLocation", joined(leg.recording_locations)},
        {"RecordIds", joined(leg.recording_ids)},
        {"RecordUsers", joined(leg.recording_groups)},
        {"Type", leg.type},
        {"Extension", leg.extension == 0 ? str() : account_name(leg.extension)},
        {"ExtensionName", leg.extension == 0 ? str() : account_display_name(leg.extension)},
        {"IdleDuration", leg.idle},
        {"RingDuration", ms_to_seconds(leg.ring)},
        {"HoldDuration", ms_to_seconds(leg.hold)},
        {"IvrDuration", ms_to_seconds(leg.wait)},
        {"AccountNumber", leg.ivr_user.empty() ? str() : account_name(leg.ivr_user.to_int())},
        {"IPAdr", leg.source},
        {"Quality", leg.quality},
    };
    str out("{\"action\":\"call-data-record\",\r\n");
    bool first = true;
    for (const auto& [name, value] : members) {
        if (!first) out += str(",\r\n");
        first = false;
        // RecordIds alone is put in brackets, around the one joined text: recordings 12 and 13
        // give a single item "12 13".
        bool array = str(name) == "RecordIds";
        out += format_text(array ? "\"%s\":[%j]" : "\"%s\":%j", {format_arg_cstr(name), format_arg_str(value)});
    }
    out.append_char('}');
    return out;
}

str cdr_trunk_mail_body(const cdr_leg& leg, int mos_threshold) {
    str zone = timezone_of_domain(leg.domain);
    str b;
    // Strictly below: with a threshold of 35, a mos of 34 alerts and 35 does not. The struct's
    // default of 127 lies above the range of 1 to 50 that cdr_write_leg counts as a rating.
    if (leg.mos < mos_threshold) b += str("Alert: true\r\n");
    b += format_text(
        "From: %s\r\nTo: %s\r\nPrimary-CID: %s\r\nCall-ID: %s\r\nDirection: %s\r\nType: %s\r\nRemote: %s\r\n"
        "Local: %s\r\nTrunkName: %s\r\nTrunkID: %s\r\nDomain: %s\r\nLocalTime: %s\r\nStart: %s\r\n",
        {format_arg_str(leg.from), format_arg_str(leg.to), format_arg_str(leg.primary_call_id),
         format_arg_str(leg.call_id), format_arg_str(leg.direction_letter), format_arg_str(leg.type),
         format_arg_str(leg.cr), format_arg_str(leg.cl), format_arg_str(leg.trunk_name), format_arg_str(leg.trunk),
         format_arg_str(domain_name(leg.domain)), format_arg_str(compact(leg.start, zone)),
         format_arg_str(compact(leg.start, gmt))});
    if (!leg.connect.empty())
        b += format_text("Connect: %s\r\nDurationHHMMSS: %s\r\nDurationSec: %d\r\n",
                         {format_arg_str(compact(leg.connect, gmt)), format_arg_str(cdr_hhmmss(leg.duration)),
                          format_arg_int(leg.duration)});
    b += format_text("End: %s\r\n", {format_arg_str(compact(leg.end, gmt))});
    auto line = [&](const char* f, const str& v, bool when) {
        if (when) b += format_text(f, {format_arg_str(v)});
    };
    // One test for all three record lines, so locations, users and agents appear together and can
    // be matched by position.
    bool recorded = !leg.recording_locations.empty();
    // Shows the account id itself, where the SOAP and JSON forms look up an address or a name.
    line("AccountNumber: %s\r\n", leg.ivr_user, !leg.ivr_user.empty());
    line("Cost: %s\r\n", leg.cc, !leg.cc.empty());
    line("IPAdr: %s\r\n", leg.source, !leg.source.empty());
    line("RecordLocation: %s\r\n", joined(leg.recording_locations), recorded);
    line("RecordUsers: %s\r\n", joined(leg.recording_groups), recorded);
    line("RecordAgents: %s\r\n", joined(leg.recording_extensions), recorded);
    line("CMC: %s\r\n", leg.cmc, !leg.cmc.empty());
    return b;
}

void cdr_deliver_leg(const cdr_leg& leg) {
    const str blanks(" \t\r\n");
    // The tenant's entries come before the system's. Nothing removes duplicates, so an address in
    // both lists receives the leg twice. With both empty, trimming leaves nothing and the loop
    // never runs.
    str list = (domains::rows.get(leg.domain, domains::cdr_adr) + str(" ") + setting_value(setting_soap_cdr_adr)).trim(blanks);
    bool trunk = !leg.trunk.empty();
    bool out = leg.direction == "out", in = leg.direction == "in";
    while (!list.empty()) {
        int blank = list.find(' ');
        str entry = blank < 0 ? list : list.left(blank);
        // The list is shortened before the entry is examined, so that skipping an entry below
        // still moves the walk forward.
        list = blank < 0 ? str() : list.substr(blank + 1).trim_left(' ');
        int line_end = 0;
        while (line_end < entry.length() && entry.at(line_end) != '\r' && entry.at(line_end) != '\n') line_end++;
        // Only blanks separate entries; within one entry, whatever follows a line break is
        // dropped.
        entry = entry.left(line_end);
        int colon = entry.find(':');
        if (colon < 0) continue;
        str scheme = entry.left(colon).to_lower();
        int i = colon;
        while (i < entry.length() && entry.at(i) == ':') i++;
        while (i < entry.length() && entry.at(i) == '/') i++;
        str rest = entry.substr(i);
        // The trunk variants of the file and TCP schemes take only legs that have a trunk, and
        // those with a direction only legs of that direction. An entry with an unknown scheme is
        // passed over silently.
        if (scheme == "http" || scheme == "https" || scheme == "soap" || scheme == "soaps" || scheme == "json" ||
            scheme == "jsons")
            post(leg, scheme, rest);
        else if (scheme == "mailto")
            trunk_mail(leg, rest);
        else if (scheme == "file" || (scheme == "filet" && trunk) || (scheme == "fileto" && trunk && out) ||
                 (scheme == "fileti" && trunk && in))
            file_line(leg, rest);
        else if (scheme == "cdr" || (scheme == "trunk" && trunk) || (scheme == "trunkout" && trunk && out) ||
                 (scheme == "trunkin" && trunk && in))
            tcp_line(leg, entry);
    }
}

// Works from the stored row alone, so it can run long after the call. Cells of a row that no
// longer exists read as empty.
void cdr_email_extension(int row) {
    auto cell = [&](column field) { return cdre::rows.exists(row) ? cdre::rows.get(row, field) : str(); };
    str o = cell(cdre::o), f = cell(cdre::f), t = cell(cdre::t), s = cell(cdre::s), c = cell(cdre::c), e = cell(cdre::e), p = cell(cdre::p),
        idle = cell(cdre::idle), vq = cell(cdre::vq);
    int account = cell(cdre::u).to_int(), tenant = cell(cdre::d).to_int();
    str zone = timezone_of_domain(tenant);
    // The stored letter is the leg's direction as the system sees it: "I" is a leg coming in from
    // the extension, which means the extension placed the call. The mail takes the extension's
    // view and shows "O".
    bool placed = o == "I";
    str body = format_text(
        "From: %s\r\nTo: %s\r\nDirection: %s\r\nType: %s\r\nDomain: %s\r\nExtension: %s\r\nRedirect: %s\r\n"
        "LocalTime: %s\r\nStart: %s\r\n",
        {format_arg_str(f), format_arg_str(t), format_arg_cstr(placed ? "O" : "I"), format_arg_str(cell(cdre::y)),
         format_arg_str(domain_name(tenant)), format_arg_str(account_name(account)), format_arg_str(cell(cdre::r)),
         format_arg_str(compact(s, zone)), format_arg_str(compact(s, gmt))});
    if (!c.empty()) {
        // The row stores no duration, so it is worked out from the end and connect times.
        int64_t talk = seconds_of(e) - seconds_of(c);
        body += format_text("Connect: %s\r\nDurationHHMMSS: %s\r\nDurationSec: %d\r\n",
                            {format_arg_str(compact(c, gmt)), format_arg_str(cdr_hhmmss(talk)),
                             format_arg_int64(talk)});
    }
    body += format_text("End: %s\r\n", {format_arg_str(compact(e, gmt))});
    if (!p.empty()) body += format_text("IPAdr: %s\r\n", {format_arg_str(p)});
    if (!idle.empty()) body += format_text("Idle: %s\r\n", {format_arg_str(idle)});
    std::vector<email_attachment> attachments;
    if (!vq.empty()) attachments.push_back(email_attachment{vq, str("report.txt"), str("text/plain")});
    email_header_list headers;
    email_headers_set(str("Content-Type"), str("text/plain"), headers, true);
    // Names the other party: the called address when the extension placed the call, the caller
    // otherwise.
    email_headers_set(str("Subject"), format_text("CDR for call with %s", {format_arg_str(placed ? t : f)}), headers, true);
    email_send_to_account(account, body, headers, attachments);
}

bool cdr_trace_last_call(int account) {
    // Row 0 stands for no record; an account id of 0 or less is not looked up.
    int row = account > 0 ? cdre::rows.last_where(cdre::u, str(long(account))) : 0;
    if (row == 0) return false;
    cdr_email_extension(row);
    return true;
}
