/*
 * Collects finished calls day by day, turns them into table lines and totals, and mails the result
 * through a template. The reports built here share one path: gather rows, fill a map of template
 * variables, render, set the subject, then send one mail per recipient. The variables must be
 * complete before rendering, because the subject comes out of the rendered page. Two entry
 * functions choose between the extension, IVR and queue reports by the kind of account. The domain
 * status mail goes its own way and sends plain text without a template.
 */
#include "features/report_mails.h"
#include "clients/admin_notifications.h"
#include "clients/email_compose.h"
#include "clients/email_template.h"
#include "clients/email_texts.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/columns/registrations.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "features/call_history.h"
#include "features/queues/queue_reports.h"
#include "sip/address_texts.h"
#include "sip/name_addr.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/address.h"
#include "util/html_text.h"
#include "util/text.h"
#include "util/timezone.h"
#include <set>
#include <vector>

provider<void(int, const int_set&, const str&, int, const str&)> js_send_acd_stat_email("js_send_acd_stat_email",
                                                                                      provider_need::optional);

namespace {

// Line breaks belong to the set so that a recipient list written over several lines still splits
// into bare addresses.
const str trim_set(" \t\r\n");

int64_t now_seconds() { return int64_t(usec_time::now().seconds()); }

// YYYYMMDD of a civil day number (days since 1970-01-01).
str day_text(int64_t day) {
    // The day number is turned back into midnight UTC and read in UTC, so no zone can shift it to
    // a neighbouring date: day 19723 gives "20240101".
    local_time_fields f = utc_time_fields(day * 86400);
    return format_text("%04d%02d%02d", {format_arg_int(f.year), format_arg_int(f.month), format_arg_int(f.day)});
}

// The number of the calendar day it is in the zone at that instant. Callers add and subtract whole
// days on this number instead of 86400 seconds, so a 23 or 25 hour day at a clock change neither
// skips nor repeats a date.
int64_t local_day(int64_t seconds, const str& zone) {
    local_time_fields f = time_to_local_fields(seconds, zone);
    return days_from_civil(f.year, f.month, f.day);
}

// Whole seconds between two stored time values, rounded half up.
int64_t talk_seconds(const str& from, const str& to) {
    // The values are unsigned microseconds, so an end at or before the start must be caught before
    // subtracting or it would wrap to a huge number. A difference of 1499999 gives 1 second,
    // 1500000 gives 2.
    uint64_t a = usec_time::from_seconds_text(from).value(), b = usec_time::from_seconds_text(to).value();
    return b <= a ? 0 : int64_t((b - a + 500000) / 1000000);
}

// Tenant 0 has no country here, so the format choices below end in their general case for it.
str country_code(int tenant) { return tenant > 0 ? domains::rows.get(tenant, domains::country_code) : str(); }

// The setting wins over the country, and the country counts only while the setting is empty. A
// setting other than "12" means 24 hours, even for a tenant with country code 1.
bool twelve_hour(int tenant) {
    str f = setting_value(setting_timeformat);
    if (f.empty()) f = country_code(tenant) == "1" ? str("12") : str("24");
    return f == "12";
}

// A configured format is passed on unchecked. Without one, country code 1 gives "us", 44 and 61
// give "uk", and the rest, an empty code included, gives "row".
str date_format(int tenant) {
    str f = setting_value(setting_dateformat);
    if (!f.empty()) return f;
    str code = country_code(tenant);
    return code == "1" ? str("us") : code == "61" || code == "44" ? str("uk") : str("row");
}

// A "txt" cell must not break its line or its columns.
str txt_cell(const str& text) {
    // The characters are dropped, not replaced by a space: "Ann", a tab and "Lee" become "AnnLee".
    str out;
    for (int i = 0; i < text.length(); i++) {
        char c = text.at(i);
        if (c != '\t' && c != '\r' && c != '\n') out += c;
    }
    return out;
}

// Every format but "txt" ends up as HTML, the inlined one too, so text from a call must pass
// through here before it goes into a row.
str cell(const str& text, bool txt) { return txt ? txt_cell(text) : html_escape_text(text); }

// Joins the cells as they are, without escaping, and adds no line end. Callers prepare the cells
// with cell() and put the line breaks in themselves.
str row_line(const std::vector<str>& cells, bool txt) {
    return txt ? str_join(cells, '\t')
               : str("<tr><td>") + str_join_with(cells, str("</td><td>")) + str("</td></tr>");
}

// The trimmed, parsed addresses of a ";" list, each once in its display form.
std::vector<str> recipient_addresses(const str& recipients, bool trim) {
    std::vector<str> out;
    for (const str& raw : str_split(recipients, ';', -1)) {
        str item = trim ? raw.trim(trim_set) : raw;
        str name, address;
        if (item.empty() || !parse_email_address(item, name, address)) continue;
        out.push_back(format_email_address(name, address));
    }
    return out;
}

// Sends the rendered report to each recipient: the table attached for "html"
// and "txt", the body alone otherwise.
void send_report(int tenant, const std::vector<str>& addresses, const char* log_text, const str& subject,
                 const str& body, email_header_list& headers, const str& format, const str& table) {
    // One header list serves all recipients, so what is set for one address is still in it for the
    // next.
    for (const str& address : addresses) {
        LOG_AT_WITH_DOMAIN(log_email, 6, tenant, format_text(log_text, {format_arg_str(address)}));
        if (format == "html" || format == "txt") {
            // Only the attachment changes its type with the format; the body is HTML in both
            // cases.
            bool html = format == "html";
            email_send_text_with_attachment(address, subject, body, str("text/html"), table,
                                            str(html ? "text/html" : "text/plain"), str(html ? "cdr.htm" : "cdr.txt"),
                                            headers);
        } else {
            // The attachment call takes the body's type and the subject as arguments. This one
            // takes neither, so the type goes into the headers here, and the caller must have put
            // the subject there with set_subject().
            email_headers_set(str("Content-Type"), str("text/html"), headers, true);
            email_send_to_address(tenant, address, body, headers, email_attachment_list());
        }
    }
}

// Drops the three bytes of a UTF-8 byte order mark, which would otherwise stand in front of the
// page in the mail body.
str strip_bom(const str& text) { return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text; }

// Renders the report's template; the subject is its title with the prefix.
str render(int tenant, const char* file, std::map<str, str>& variables, email_header_list& headers, str& subject) {
    // The sender's variables go into the same map as the report's own, so they must be added
    // before the template is rendered.
    email_set_sender_variables(tenant, variables);
    str body = email_render_template(strip_bom(load_domain_file(str(file), tenant)), tenant, variables, str(file),
                                     headers);
    // Read from the rendered page and not from the template file, so variables used in the title
    // are already filled in.
    subject = html_extract_title(body);
    return body;
}

// Called after render(), once the caller has put its prefix before the title.
void set_subject(const str& subject, email_header_list& headers) {
    email_headers_set(str("Subject"), subject, headers, true);
}

str start_text(const str& time_value, const str& zone, bool twelve) {
    local_time_fields f = time_to_local_fields(int64_t(usec_time::from_seconds_text(time_value).seconds()), zone);
    return report_time_of_day(twelve, f.hour, f.minute);
}

// Gives "true" only if there is something to list and it is not attached: 3 calls with format
// "html" give "false", 3 calls with another word such as "body" give "true", and no calls give
// "false" whatever the format.
str inline_flag(int listed, const str& format) {
    return str(listed > 0 && format != "html" && format != "txt" ? "true" : "false");
}

// Expects lines that already end in a line break. Only "html" gets the frame, since there the
// table has to stand as a document of its own.
str table_frame(const str& lines, const str& format) {
    return format == "html" ? str("<html>\r\n<table>\r\n") + lines + "</table>\r\n</html>\r\n" : lines;
}

}  // namespace

str report_address_text(int tenant, const str& address) {
    name_addr a = name_addr::from_text(address);
    str user = a.uri.get_user(), host = a.uri.get_host_lower(), number;
    if (a.uri.get_parameter(str("user")) == "phone" || domain_name(tenant).to_lower() == host) number = user;
    else number = format_text("%s@%s", {format_arg_str(user), format_arg_str(host)});
    str name = a.display_name;
    if (name == number || name.empty()) return number;
    return format_text("%s (%s)", {format_arg_str(name), format_arg_str(number)});
}

// Lists the days oldest first and names the trunks and extensions of each call from the leg
// tables. A row skipped here is missing from the totals as well as from the table, because both
// are built in the same pass.
void email_domain_cdr_report(int tenant, const str& recipients, int days, const str& format, int offset_seconds) {
    str zone = timezone_of_domain(tenant);
    bool trunks_only = tenant > 0 && domains::rows.get(tenant, domains::cdr_trunks) == "true";
    bool txt = format == "txt";
    // This is the day before the first one listed; the loop starts at start + 1. With one day and
    // an offset of 43200, a run on Tuesday at 00:05 goes back 36 hours to Sunday 12:05, so start
    // is Sunday and Monday is listed. With offset 0 the same run would list Tuesday.
    int64_t start = local_day(now_seconds() - int64_t(days) * 86400 - offset_seconds, zone);
    std::vector<int_set> day_rows;
    size_t count = 0;
    for (int k = 1; k <= days; k++) {
        str day = day_text(start + k);
        // Tenant 0 searches by day alone and so gets the calls of all tenants.
        day_rows.push_back(tenant == 0 ? cdr::rows.find_all(cdr::y, day)
                                       : cdr::rows.find_all(cdr::y, day, cdr::d, str(tenant)));
        count += size_t(day_rows.back().size());
    }
    std::vector<str> lines;
    // Room for one line per call plus the opening and closing lines of the HTML form.
    lines.reserve(count + 2);
    if (format == "html") lines.push_back(str("<html>\r\n<table>"));
    int calls = 0, inbound = 0, outbound = 0;
    int64_t duration = 0;
    for (const int_set& rows : day_rows)
        for (int row : rows) {
            if (cdr::rows.get(row, cdr::n) == "true") continue;
            str call_id = cdr::rows.get(row, cdr::i);
            std::vector<str> trunk_names;
            std::set<str> trunks_seen;
            bool in = false;
            for (int leg : cdrt::rows.find_all(cdrt::cid, call_id)) {
                str trunk = cdrt::rows.get(leg, cdrt::i);
                // The insert fails for a trunk already seen, so a trunk that took part in several
                // legs of the call is named once.
                if (trunk.empty() || trunk == "0" || !trunks_seen.insert(trunk).second) continue;
                trunk_names.push_back(trunks::rows.get(trunk.to_int(), trunks::name));
                // One trunk with "I" on the first leg seen for it is enough to make the whole call
                // inbound, even if the call also left through another trunk.
                if (!in && cdrt::rows.get(leg, cdrt::o) == "I") in = true;
            }
            // With cdr_trunks set, calls that touched no trunk are left out before they are
            // counted.
            if (trunks_only && trunk_names.empty()) continue;
            std::vector<str> extension_names;
            std::set<str> accounts_seen;
            for (int leg : cdre::rows.find_all(cdre::cid, call_id)) {
                str account = cdre::rows.get(leg, cdre::u);
                // As with the trunks, an account that had several legs in the call is named once.
                if (account.empty() || account == "0" || !accounts_seen.insert(account).second) continue;
                extension_names.push_back(account_name(account.to_int()));
            }
            str connected = cdr::rows.get(row, cdr::t1);
            // A call without t1 counts with 0 seconds, and its duration cell below stays empty
            // instead of showing a zero time.
            int64_t talk = connected.empty() ? 0 : talk_seconds(connected, cdr::rows.get(row, cdr::t2));
            calls++;
            duration += talk;
            // Calls without a trunk count in neither direction, so the two numbers can add up to
            // less than the total: one call in, one out and one between extensions give 3, 1 and
            // 1.
            if (in) inbound++;
            else if (!trunk_names.empty()) outbound++;
            // Callers choose their display names: no markup of theirs reaches the administrator's mail.
            lines.push_back(row_line(
                {report_clock_text(zone, cdr::rows.get(row, cdr::t0)),
                 cell(caller_display_text(cdr::rows.get(row, cdr::f), tenant, str()), txt),
                 cell(caller_display_text(cdr::rows.get(row, cdr::t), tenant, str()), txt),
                 connected.empty() ? str() : duration_text(talk), cell(str_join(extension_names, ' '), txt),
                 cell(str_join(trunk_names, ' '), txt)},
                txt));
        }
    if (format == "html") lines.push_back(str("</table>\r\n</html>"));
    str table = str_join_with(lines, str("\r\n"));
    // The report is dated with the last day it covers: start + days is the final value the day
    // loop used.
    local_time_fields last = utc_time_fields((start + days) * 86400);
    std::map<str, str> v;
    v[str("date")] = report_date_text(date_format(tenant), last.month, last.day, last.year, true);
    v[str("lang")] = domain_web_language(tenant);
    // The table goes to the template even when it is attached as well; the inline variable tells
    // the two cases apart.
    v[str("history")] = table;
    v[str("inline")] = inline_flag(calls, format);
    v[str("total_calls")] = str(calls);
    v[str("total_inbound")] = str(inbound);
    v[str("total_outbound")] = str(outbound);
    v[str("total_duration")] = duration_text(duration);
    email_header_list headers;
    str subject;
    str body = render(tenant, "email_cdr.htm", v, headers, subject);
    str display = tenant > 0 ? domains::rows.get(tenant, domains::display) : str();
    // A tenant with a display name gets a subject such as "Acme (pbx.test): Calls"; otherwise the
    // title stands alone.
    if (!display.empty())
        subject = format_text("%s (%s): %s",
                              {format_arg_str(display), format_arg_str(domain_name(tenant)), format_arg_str(subject)});
    set_subject(subject, headers);
    send_report(tenant, recipient_addresses(recipients, true), "Sending CDR email to %s", subject, body, headers,
                format, table);
}

namespace {

// The days of an account report: the local day of 12 hours ago and the days before it.
std::vector<str> account_days(int days, const str& zone, str& first_date) {
    // Twelve hours back makes noon the turning point: a run at 00:05 starts with yesterday, a run
    // at 15:00 with today. The days then go backwards, newest first, unlike the domain report, and
    // first_date is the newest one.
    int64_t first = local_day(now_seconds() - 43200, zone);
    local_time_fields f = utc_time_fields(first * 86400);
    first_date = format_text("%04d/%02d/%02d", {format_arg_int(f.year), format_arg_int(f.month), format_arg_int(f.day)});
    std::vector<str> out;
    for (int k = 0; k < days; k++) out.push_back(day_text(first - k));
    return out;
}

// Common end of the extension and IVR reports. The account's address goes before the title, so
// that reports on several accounts can be told apart in one mailbox.
void send_account_mail(int tenant, int account, const char* file, std::map<str, str>& v, const str& recipients,
                       const str& format, const str& table) {
    email_header_list headers;
    str subject;
    str body = render(tenant, file, v, headers, subject);
    subject = format_text("%s: %s", {format_arg_str(account_address(account)), format_arg_str(subject)});
    set_subject(subject, headers);
    send_report(tenant, recipient_addresses(recipients, true), "Sending CDR email to %s", subject, body, headers,
                format, table);
}

// Works on the account's own legs and not on whole calls. Days and times follow the zone of the
// account, where the other reports built here use the tenant's.
void extension_report(int tenant, int account, const str& recipients, int days, const str& format) {
    str zone = timezone_of_account(account);
    bool twelve = twelve_hour(tenant), txt = format == "txt";
    str first_date;
    str lines;
    int calls = 0, in = 0, out = 0, connected = 0, connected_in = 0, connected_out = 0;
    int64_t duration = 0, idle = 0;
    for (const str& day : account_days(days, zone, first_date))
        for (int row : cdre::rows.find_all(cdre::sd, day, cdre::u, str(account))) {
            str c = cdre::rows.get(row, cdre::c);
            int64_t talk = c.empty() ? 0 : talk_seconds(c, cdre::rows.get(row, cdre::e));
            // "I" counts as a call the extension placed. This is the reverse of the trunk legs in
            // the domain report, where the same letter makes a call inbound.
            bool placed = cdre::rows.get(row, cdre::o) == "I";
            (placed ? out : in)++;
            // Judged by the rounded time: a leg that was up for less than half a second shows a
            // zero duration but does not count as connected.
            if (talk > 0) {
                connected++;
                (placed ? connected_out : connected_in)++;
            }
            lines += row_line({start_text(cdre::rows.get(row, cdre::s), zone, twelve),
                               cell(report_address_text(tenant, cdre::rows.get(row, cdre::f)), txt),
                               cell(report_address_text(tenant, cdre::rows.get(row, cdre::t)), txt),
                               c.empty() ? str() : duration_text(talk)},
                              txt) +
                     "\r\n";
            calls++;
            duration += talk;
            idle += cdre::rows.get(row, cdre::idle).to_int();
        }
    std::map<str, str> v;
    v[str("date")] = first_date;
    v[str("lang")] = account_web_language(account);
    v[str("history")] = table_frame(lines, format);
    v[str("inline")] = inline_flag(calls, format);
    v[str("acd")] = str("false");
    v[str("total_calls")] = str(calls);
    v[str("total_inbound")] = str(in);
    v[str("total_outbound")] = str(out);
    v[str("total_connected_calls")] = str(connected);
    v[str("total_connected_inbound")] = str(connected_in);
    v[str("total_connected_outbound")] = str(connected_out);
    v[str("total_duration")] = duration_text(duration);
    v[str("total_idle")] = duration_text(idle);
    // Copied before the map is handed on by reference for rendering, so the attachment is the
    // table exactly as built here.
    str table = v[str("history")];
    send_account_mail(tenant, account, "email_usr_cdr.htm", v, recipients, format, table);
}

}  // namespace

// The tenant is looked up from the account, and its zone sets both the day limits and the times
// shown.
void email_ivr_cdr_report(int account, const str& recipients, int days, const str& format) {
    int tenant = account_domain_id(account);
    str zone = timezone_of_domain(tenant);
    bool twelve = twelve_hour(tenant), txt = format == "txt";
    // Asked once for the whole tenant, so that the lookup of the call behind each row can be
    // skipped when no call is marked.
    bool hidden_calls = cdr::rows.count(cdr::d, str(tenant), cdr::n, str("true")) > 0;
    str first_date, lines;
    int calls = 0;
    int64_t seconds = 0;
    for (const str& day : account_days(days, zone, first_date))
        for (int row : cdri::rows.find_all(cdri::ds, day, cdri::u, str(account))) {
            if (hidden_calls) {
                // A row whose call cannot be found is still listed; only a call that is found and
                // marked drops it.
                int call = cdr::rows.find(cdr::i, cdri::rows.get(row, cdri::cid));
                if (call > 0 && cdr::rows.get(call, cdr::n) == "true") continue;
            }
            // Milliseconds rounded half up to seconds: 1499 gives 1, 1500 gives 2.
            int64_t talk = (cdri::rows.get(row, cdri::dt).to_int() + 500) / 1000;
            // The last cell stays empty unless the row holds a positive account number.
            int taker = cdri::rows.get(row, cdri::e).to_int();
            lines += row_line({start_text(cdri::rows.get(row, cdri::s), zone, twelve),
                               cell(report_address_text(tenant, cdri::rows.get(row, cdri::f)), txt),
                               cell(report_address_text(tenant, cdri::rows.get(row, cdri::t)), txt),
                               duration_text(talk), cell(taker > 0 ? account_name(taker) : str(), txt)},
                              txt) +
                     "\r\n";
            calls++;
            seconds += talk;
        }
    std::map<str, str> v;
    v[str("date")] = first_date;
    v[str("lang")] = domain_web_language(tenant);
    v[str("history")] = table_frame(lines, format);
    v[str("inline")] = inline_flag(calls, format);
    v[str("acd")] = str("false");
    v[str("total_calls")] = str(calls);
    v[str("total_duration")] = duration_text(seconds);
    str table = v[str("history")];
    send_account_mail(tenant, account, "email_ivr_cdr.htm", v, recipients, format, table);
}

// The queue test comes first, then the extension test; whatever is neither falls to the IVR
// report. The period matters to queues only, the other two reports ignore it.
void email_account_cdr_report(int tenant, int account, const str& recipients, int days, const str& period,
                              const str& format) {
    if (account == 0 || recipients.empty()) return;
    if (account_is_acd(account)) {
        int_set one;
        one.insert(account);
        email_queue_report(tenant, one, recipients, days, period, format);
        return;
    }
    if (!account_is_extension(account)) {
        email_ivr_cdr_report(account, recipients, days, format);
        return;
    }
    extension_report(tenant, account, recipients, days, format);
}

// A single queue fails the first shortcut and takes the same way as a set of queues.
void email_report_dispatch(int tenant, const int_set& accounts, const str& recipients, int days, const str& period,
                           const str& format) {
    if (accounts.empty() || recipients.empty()) return;
    if (accounts.size() == 1 && !account_is_acd(*accounts.begin())) {
        email_account_cdr_report(tenant, *accounts.begin(), recipients, days, period, format);
        return;
    }
    // The whole set is checked before anything is sent, so one account that is no queue stops the
    // mail for the queues beside it.
    for (int account : accounts)
        if (!account_is_acd(account)) return;
    email_queue_report(tenant, accounts, recipients, days, period, format);
}

// The period reaches only the script; the form rendered here goes by days alone. The charts branch
// leaves before any figures are gathered.
void email_queue_report(int tenant, const int_set& queues, const str& recipients, int days, const str& period,
                        const str& format) {
    if (recipients.empty() || queues.empty()) return;
    if (format == "charts") {
        js_send_acd_stat_email(tenant, queues, recipients, days, period);
        return;
    }
    std::vector<int> set;
    for (int q : queues) set.push_back(q);
    std::map<str, str> v;
    // Must run before the lines below, which read total_calls and calls back out of the map.
    acd_queue_report(set, v, days, format);
    v[str("lang")] = domain_web_language(tenant);
    // One queue appears under its display name, several under their short names with spaces
    // between them. Both fall back to the account name when the field is empty.
    if (set.size() == 1) {
        str display = account_display_name(set[0]);
        v[str("name")] = display.empty() ? account_name(set[0]) : display;
    } else {
        std::vector<str> names;
        for (int q : set) {
            str shortname = users::rows.get(q, users::shortname);
            names.push_back(shortname.empty() ? account_name(q) : shortname);
        }
        v[str("name")] = str_join(names, ' ');
    }
    // Reading a missing key of the map creates an empty entry, so the test for empty also covers a
    // report that set no total.
    v[str("inline")] = str(v[str("total_calls")] == "0" || v[str("total_calls")].empty() || format == "html" ||
                                   format == "txt"
                               ? "false"
                               : "true");
    email_header_list headers;
    str subject;
    str body = render(tenant, "email_queue.htm", v, headers, subject);
    str display = domains::rows.get(tenant, domains::display);
    if (!display.empty()) subject = format_text("%s: %s", {format_arg_str(display), format_arg_str(subject)});
    set_subject(subject, headers);
    str calls = v[str("calls")];
    // Only the attached copy gets the HTML frame; the template has been given the bare lines.
    str table = format == "html" ? str("<html>\r\n<table>\r\n") + calls + "</table>\r\n</html>\r\n" : calls;
    // Each recipient is trimmed as the account reports do: "a@x.test; b@x.test" reaches b too.
    send_report(tenant, recipient_addresses(recipients, true), "Sending queue email to %s", subject, body, headers,
                format, table);
}

// Builds the subject first, because the first line of the text repeats it. The counts are those of
// the moment of the call; the date is only printed.
str domain_status_text(int tenant, const str& date, str& subject) {
    // The first word of each pair is the account type searched for, the second the label printed.
    // The order here is the order in the mail.
    static const char* const types[][2] = {
        {"extensions", "Extensions"},     {"attendants", "Attendants"}, {"conferences", "Conferences"},
        {"orbits", "Park Orbits"},        {"hunts", "HuntGroups"},      {"acds", "ACDs"},
        {"callingcards", "CallingCards"}, {"hoots", "Paging"},          {"srvflags", "ServiceFlags"},
        {"ivrnodes", "IVRnodes"},         {"colines", "COlines"}};
    str t(tenant);
    str display = domains::rows.get(tenant, domains::display), name = domain_name(tenant);
    str domain = display.empty() ? name
                                 : format_text("%s (%s)", {format_arg_str(display), format_arg_str(name)});
    subject = format_text("Status of %s", {format_arg_str(domain)});
    str text = format_text("%s on %s\n\n", {format_arg_str(subject), format_arg_str(date)});
    text += format_text("Domain Name: %s\r\n\r\n", {format_arg_str(domain)});
    // Counted without a type, so accounts of a type missing from the table above are part of the
    // total but of no line below.
    text += format_text("Total: %d\r\n\r\n", {format_arg_int(int(accounts_find_active(users_domain, t).size()))});
    for (size_t i = 0; i < sizeof types / sizeof types[0]; i++) {
        int n = int(accounts_find_active(users_domain, t, users_type, str(types[i][0])).size());
        // The last type gets an extra blank line to set off the registrations. The end is worked
        // out from the size of the table, so a new type needs only its row there.
        text += format_text(i + 1 < sizeof types / sizeof types[0] ? "%s: %d\r\n" : "%s: %d\r\n\r\n",
                            {format_arg_cstr(types[i][1]), format_arg_int(n)});
    }
    text += format_text("Registrations: %d\r\n",
                        {format_arg_int(registrations::rows.count(registrations::domain, t, registrations::event,
                                                                   str()))});
    return text;
}

void email_domain_status(int tenant, const str& recipients) {
    // The date goes back twelve hours, so a status sent at 00:05 bears the date of the day just
    // ended, although the counts are taken now.
    local_time_fields f = time_to_local_fields(now_seconds() - 43200, timezone_of_domain(tenant));
    str date = format_text("%04d/%02d/%02d", {format_arg_int(f.year), format_arg_int(f.month), format_arg_int(f.day)});
    str subject;
    str text = domain_status_text(tenant, date, subject);
    str body = format_text("Please find the attached text file for the accounts & registration status on %s",
                           {format_arg_str(date)});
    for (const str& address : recipient_addresses(recipients, true)) {
        LOG_AT_WITH_DOMAIN(log_email, 6, tenant, format_text("Sending CDR email to %s", {format_arg_str(address)}));
        email_send_text(address, subject, body, text);
    }
}
