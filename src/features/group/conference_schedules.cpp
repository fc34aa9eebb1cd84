/*
 * Turns a conference booking into a schedules row with two PINs, mails its invitations, renders it
 * as iCalendar text and queues calls to its phone numbers. conference_create runs the whole chain:
 * check user and room, draw the PINs, parse the times, write the row, then mail and queue. The
 * other booking functions start from a row number and read its cells again, so the row must be
 * filled in before they run. Times stay in the row as decimal seconds since 1970 and become UTC
 * text when a calendar is written. The visible wording comes from a template whose "NAME: value"
 * lines template_line picks out.
 */
#include "features/group/conference_schedules.h"
#include "sip/caller_id_rules.h"
#include "calls/hand_over.h"
#include "clients/email_compose.h"
#include "clients/email_template.h"
#include "config/account_hooks.h"
#include "config/account_numbers.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/conferences.h"
#include "config/columns/extensions.h"
#include "config/columns/schedules.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/time_policy.h"
#include "config/wipe_list.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "core/version.h"
#include "crypto/hash.h"
#include "features/codes/scheduled_calls.h"
#include "features/group/conference_call.h"
#include "storage/table.h"
#include "util/address.h"
#include "util/random.h"
#include "util/text.h"
#include "util/timezone.h"
#include <vector>

// Optional: conference_invitations_send tests provided() before the call, so without a mail sender
// the invitations are rendered but nothing goes out.
provider<bool(int tenant, const str& address, const str& body, const email_header_list& headers,
              const email_attachment_list& attachments)>
    conference_email_send("conference_email_send", provider_need::optional);

namespace {

// Column names as text for conference_create, which looks each column up by name while writing the
// row; the readers below use the schedules:: columns directly.
const str col_id("id"), col_upin("upin"), col_mpin("mpin"), col_start("start"), col_end("end"), col_name("name"), col_moderator("moderator"), col_emails("emails"), col_numbers("numbers"), col_initiate("initiate_call");
const str blanks(" \t\r\n");

// Entries are trimmed and blank ones dropped: "41; ;42" split at ';' gives two entries. An empty
// result therefore means there is nothing to do.
std::vector<str> entries(const str& text, char sep) {
    std::vector<str> out;
    for (const str& e : str_split(text, sep, -1)) {
        str t = e.trim(blanks);
        if (!t.empty()) out.push_back(t);
    }
    return out;
}

// An account that is not a conference reads as an empty cell, so the callers' defaults apply, such
// as the tenant's language in conference_language.
str conference_row_cell(int conference, column setting) {
    if (!account_is_conference(conference)) return str();
    return account_setting(conference, setting);
}

void app_log(int level, int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_app, level, tenant, text); }

// Leading digits as an integer.
int leading_int(const str& text) {
    str t = text.trim(blanks);
    // At most nine digits are read, so the result stays at or below 999999999 and fits an int.
    // Reading stops at the first other character: "30PM" gives 30, while "PM" or an empty text
    // gives 0.
    int n = 0, i = 0;
    while (i < t.length() && t.at(i) >= '0' && t.at(i) <= '9' && i < 9) n = n * 10 + (t.at(i++) - '0');
    return n;
}

// Queues one call per number for the start time under the given account. The list is split at
// blanks, so a number must not contain one. scheduled_conference_delete_run removes the calls by
// the same account, "conf_join" and schedule row, so these must stay equal in both places.
void start_calls(int schedule, int tenant, int account, const str& numbers, uint64_t start) {
    for (const str& w : entries(numbers, ' ')) {
        str number = account_normalize_phone_number(tenant, w);
        // A number that normalizes to nothing is skipped; the others are still queued.
        if (number.empty()) continue;
        if (scheduled_call_add.provided())
            scheduled_call_add(usec_time::from_seconds(start), account, str("conf_join"), number, str(schedule));
    }
}

// The header lines of a rendered template.
str template_line(const str& text, const char* name) {
    // Carriage returns go first, so templates with CRLF and LF line ends give the same values. The
    // first line with a matching name wins, whatever its case, and a missing name gives an empty
    // text.
    for (const str& line : str_split(text.replace_all(str("\r"), str()), '\n', -1)) {
        int colon = line.find(':');
        // Skips lines without a colon and lines with nothing before it. Only the first colon
        // separates: "LOCATION: Room: 2" gives "Room: 2".
        if (colon <= 0) continue;
        if (line.substr(0, colon).trim(blanks).to_lower() == str(name).to_lower())
            return line.substr(colon + 1).trim(blanks);
    }
    return str();
}

// The header list is needed for the call but not handed back; callers take their fields, the mail
// subject included, from the returned text with template_line.
str render(int tenant, std::map<str, str>& variables) {
    email_header_list headers;
    str name("email_conference.txt");
    return email_render_template(load_domain_file(name, tenant), tenant, variables, name, headers);
}

// Start and end hold seconds since 1970 as text, straight from the row. The text fields are raw
// and get cleaned or escaped when written, whereas method, uid and the attendee lines are written
// as they stand.
struct calendar {
    str method, organizer;
    std::vector<str> attendees;   // whole lines
    str start, end, summary, description, location, uid, reminder;
};

str calendar_text(const calendar& c) {
    str out;
    // iCalendar ends its lines with CRLF, so each line goes through here. A break inside a value
    // would begin a new property, which is why free text first passes ical_line_value or
    // ical_escape_text.
    auto line = [&](const str& text) {
        out += text;
        out += "\r\n";
    };
    line(str("BEGIN:VCALENDAR"));
    line(str("VERSION:2.0"));
    line(str("METHOD:") + c.method);
    line(format_text("PRODID:-//PBX/%s//EN", {format_arg_str(version_string())}));
    line(str("BEGIN:VEVENT"));
    // Left out when empty: a published calendar sets no organizer, and a moderator may have no
    // usable address.
    if (!c.organizer.empty()) line(str("ORGANIZER:MAILTO:") + ical_line_value(c.organizer));
    for (const str& a : c.attendees) line(a);
    line(str("DTSTART:") + ical_utc_time(c.start));
    line(str("DTEND:") + ical_utc_time(c.end));
    // The stamp is the time of writing, so two renderings of one booking differ here while their
    // UID can stay the same.
    line(str("DTSTAMP:") + ical_utc_time(str(static_cast<unsigned long>(usec_time::now().seconds()))));
    line(str("SUMMARY:") + ical_line_value(c.summary));
    // The one field that keeps its line breaks, as escapes, and is folded when long.
    line(str("DESCRIPTION:") + ical_escape_text(c.description));
    line(str("LOCATION:") + ical_line_value(c.location));
    line(str("UID:") + c.uid);
    line(str("STATUS:CONFIRMED"));
    line(str("SEQUENCE:1"));
    line(str("TRANSP:OPAQUE"));
    line(str("CLASS:PUBLIC"));
    line(str("PRIORITY:5"));
    line(str("BEGIN:VALARM"));
    // A relative trigger counts from the start of the event, so the reminder comes 15 minutes
    // before DTSTART.
    line(str("TRIGGER:-PT15M"));
    line(str("ACTION:DISPLAY"));
    line(str("DESCRIPTION:") + ical_line_value(c.reminder));
    line(str("END:VALARM"));
    line(str("END:VEVENT"));
    line(str("END:VCALENDAR"));
    return out;
}

str attendee_line(bool chair, const str& address) {
    return str(chair ? "ATTENDEE;ROLE=CHAIR;RSVP=FALSE:MAILTO:" : "ATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=FALSE:MAILTO:") +
           ical_line_value(address);
}

// A cheap test: there must be an '@' with at least one character before it.
// conference_invitations_send also parses the entry before mailing to it.
bool looks_like_address(const str& text) { return text.find('@') > 0; }

// The same domain name, number and row give the same UID, which lets a calendar program match a
// repeated invitation to the entry it already holds. The number is part of the hash, so renderings
// match only when they pass the same one.
str schedule_uid(int tenant, const str& number, int schedule) {
    return md5_hex(domain_name(tenant) + ":" + number + ":" + str(schedule)).to_upper();
}

str conference_number(int conference, int tenant) {
    str number = domain_display_number(tenant, account_ani(conference));
    return number.empty() ? account_name(conference) : number;
}

str conference_language(int conference, int tenant) {
    str l = conference_row_cell(conference, conferences::language);
    return l.empty() ? domain_web_language(tenant) : l;
}

// The first entry of the account's list that parses, as the bare address.
str first_address(int account) {
    str bare;
    account_first_email_address(account, bare);
    return bare;
}

// Tells whether both ends of the booking are set, and logs the refusal, with the booking's name if
// it has one. conference_invitation_ics makes the same test without logging.
bool window_known(int schedule) {
    if (!schedules::rows.get(schedule, schedules::start).empty() && !schedules::rows.get(schedule, schedules::end).empty()) return true;
    str name = schedules::rows.get(schedule, schedules::name);
    app_log(5, 0, name.empty() ? str("Cannot send conference invitation because start/end is not clear")
                               : format_text("Cannot send conference invitation for %s because start/end is not clear",
                                             {format_arg_str(name)}));
    return false;
}

}  // namespace

// ---------------------------------------------------------------- bookings

long schedule_time_parse(const str& zone, const str& date, const str& time) {
    str d = date;
    // Today is taken in the caller's zone, since near midnight that date can differ from the UTC
    // date. It fills in an empty date and a missing year.
    local_time_fields today = time_to_local_fields(int64_t(usec_time::now().seconds()), zone);
    if (d.empty())
        d = format_text("%d/%d/%d", {format_arg_int(today.month), format_arg_int(today.day), format_arg_int(today.year)});
    // 0 is the failure value, and conference_create refuses the booking on it.
    if (time.empty()) {
        LOG_AT(log_app, 5, 0, format_text("Invalid time %s %s", {format_arg_str(date), format_arg_str(time)}));
        return 0;
    }
    std::vector<str> df = str_split(d, '/', -1);
    // Dates are month/day/year. A year of 25 becomes 2025, a missing or zero year becomes the
    // current one, and 100 or more is kept as typed.
    int year = df.size() > 2 ? leading_int(df[2]) : 0;
    if (year == 0) year = today.year;
    else if (year < 100) year += 2000;
    int month = 0, day = 0;
    if (df.size() > 1 && !df[1].empty()) {
        month = leading_int(df[0]);
        day = leading_int(df[1]);
    }
    std::vector<str> tf = str_split(time, ':', -1);
    int hour = leading_int(tf[0]);
    int minute = tf.size() > 1 ? leading_int(tf[1]) : 0;
    int second = tf.size() > 2 ? leading_int(tf[2]) : 0;
    // The suffix is looked for at the end of the whole text, with or without a blank before it.
    // For "3:30pm" the minute part is "30pm", of which leading_int takes 30, and the hour 3
    // becomes 15.
    str t = time.trim(blanks).to_upper();
    bool pm = t.ends_with("PM") || t.ends_with("P");
    bool am = t.ends_with("AM") || t.ends_with("A");
    // 12 AM is midnight and 12 PM noon, as in the wake-up times.
    if (pm && hour < 12) hour += 12;
    else if (am && hour == 12) hour = 0;
    return long(local_time_to_epoch(zone, year, month, day, hour, minute, second));
}

// Makes up to 20 draws and returns the first PIN that is neither the one to avoid nor a user or
// moderator PIN on a row of the same conference. Rows are compared whatever their status, so an
// expired booking holds its PINs until its row is deleted. Empty means that no draw succeeded.
str schedule_pin_generate(int digits, int conference, const str& avoid) {
    for (int attempt = 0; attempt < 20; attempt++) {
        str pin;
        // The cast keeps the remainder from going negative for a negative random number. A PIN may
        // begin with 0, so it must stay text: "0123" and "123" are different PINs.
        for (int i = 0; i < digits; i++) pin += char('0' + unsigned(random_int()) % 10);
        if (pin == avoid) continue;
        bool used = false;
        for (int row : schedules::rows.find_all(schedules::id, str(conference)))
            if (schedules::rows.get(row, schedules::upin) == pin || schedules::rows.get(row, schedules::mpin) == pin) used = true;
        if (!used) return pin;
    }
    return str();
}

// Each check that can refuse the booking comes before new_row, so a refusal returns 0 and leaves
// no half-filled row behind.
int conference_create(const str& user, const str& room, const str& date, const str& start_time,
                      const str& end_time, const str& name, const str& emails, const str& numbers,
                      const str& record, const str& mod_enter, const str& mod_exit, const str& initiate_call) {
    int u = user.to_int();
    if (u <= 0 || !users::rows.exists(u)) {
        app_log(5, 0, str("Creating conference: User not found"));
        return 0;
    }
    int tenant = account_domain_id(u);
    int k = account_find_by_alias(tenant, room);
    if (!k) {
        app_log(5, tenant, format_text("Conference room %s not found", {format_arg_str(room)}));
        return 0;
    }
    if (!account_is_conference(k)) {
        app_log(5, tenant, format_text("Account %s is not a conference", {format_arg_str(room)}));
        return 0;
    }
    // A length of 3 or less is replaced by 6, so 4 is the shortest length taken from the setting.
    int n = conference_row_cell(k, conferences::length).to_int();
    if (n <= 3) n = 6;
    str mpin = schedule_pin_generate(n, k, str());
    // The moderator PIN is not in the table yet, so the search for used PINs cannot see it;
    // passing it as the one to avoid keeps the two different.
    str upin = mpin.empty() ? str() : schedule_pin_generate(n, k, mpin);
    if (mpin.empty() || upin.empty()) {
        app_log(5, tenant, str("Setup conference: No free PIN"));
        return 0;
    }
    // The times are read in the zone of the booking user, not of the room.
    str zone = timezone_of_account(u);
    long start = schedule_time_parse(zone, date, start_time), end = schedule_time_parse(zone, date, end_time);
    if (start == 0 || end == 0) {
        app_log(5, tenant, str("Setup conference: Time specification not okay"));
        return 0;
    }
    int row = schedules::rows.new_row(false);
    auto put = [&](const str& column, const str& value) { schedules::rows.set(row, column_named(schedules::rows, column), value, false, false); };
    put(col_id, str(k));
    put(col_name, name);
    put(col_upin, upin);
    put(col_mpin, mpin);
    put(col_start, str(static_cast<unsigned long>(start)));
    put(col_end, str(static_cast<unsigned long>(end)));
    put(col_moderator, str(u));
    put(col_emails, emails);
    put(col_numbers, numbers);
    put(str("record"), record);
    put(str("mod_enter"), mod_enter);
    put(str("mod_exit"), mod_exit);
    put(col_initiate, initiate_call);
    // The status is written last, when the other cells are in place, and is the one write here
    // with both flags true.
    schedules::rows.set(row, schedules::status, str("pending"), true, true);
    // Must follow the writes above, because the invitations read the PINs, times and addresses
    // back from the row.
    conference_invitations_send(row);
    if (initiate_call == "true" && !start_time.empty() && conference_row_cell(k, conferences::type) != "call")
        start_calls(row, tenant, u, numbers, uint64_t(start));
    return row;
}

// Queues the calls from the row's cells alone. Neither initiate_call, the room's type nor the
// status is checked here, so that decision lies with the caller.
void schedule_start_calls_plan(int schedule) {
    int moderator = schedules::rows.get(schedule, schedules::moderator).to_int();
    start_calls(schedule, account_domain_id(moderator), moderator, schedules::rows.get(schedule, schedules::numbers),
                uint64_t(schedules::rows.get(schedule, schedules::start).to_long()));
}

// Queues the calls again for rows marked initiate_call, leaving out rooms of type "call" and
// expired bookings.
void scheduled_conference_calls_restore() {
    for (int row : schedules::rows.find_all(schedules::initiate_call, str("true"))) {
        int k = schedules::rows.get(row, schedules::id).to_int();
        // A booking whose room account no longer exists is deleted here rather than skipped.
        if (!users::rows.exists(k)) {
            schedules::rows.delete_row(row);
            continue;
        }
        if (conference_row_cell(k, conferences::type) == "call" || schedules::rows.get(row, schedules::status) == "expired") continue;
        int moderator = schedules::rows.get(row, schedules::moderator).to_int();
        start_calls(row, account_domain_id(moderator), moderator, schedules::rows.get(row, schedules::numbers),
                    uint64_t(schedules::rows.get(row, schedules::start).to_long()));
    }
}

// The row goes last: its moderator, initiate_call, room and PIN cells are needed to remove the
// queued calls and to find the tenant. A row that is already gone is ignored.
void scheduled_conference_delete_run(int row) {
    if (!schedules::rows.exists(row)) return;
    int k = schedules::rows.get(row, schedules::id).to_int();
    if (schedules::rows.get(row, schedules::initiate_call) == "true")
        scheduled_call_remove(schedules::rows.get(row, schedules::moderator).to_int(), str("conf_join"), row);
    // The path passed on is the tenant's conference recording location, not a path of this one
    // booking.
    if (!schedules::rows.get(row, schedules::mpin).empty()) {
        int tenant = account_domain_id(k);
        invalidate_media_file(tenant, conference_recording_location(tenant), true);
    }
    schedules::rows.delete_row(row);
}

// ---------------------------------------------------------------- iCalendar

str ical_utc_time(const str& seconds) {
    // iCalendar's fixed-width UTC form, where the final Z marks UTC: "86400" gives
    // 19700102T000000Z. No time zone definition is then needed in the calendar.
    local_time_fields t = utc_time_fields(seconds.to_long());
    return format_text("%s%s%sT%s%s%sZ", {format_arg_str(str(t.year, 4)), format_arg_str(str(t.month, 2)),
                                          format_arg_str(str(t.day, 2)), format_arg_str(str(t.hour, 2)),
                                          format_arg_str(str(t.minute, 2)), format_arg_str(str(t.second, 2))});
}

// Line breaks are removed, not replaced, so "Room\n2" becomes "Room2" and the value cannot spill
// into a property of its own.
str ical_line_value(const str& text) { return text.replace_all(str("\r"), str()).replace_all(str("\n"), str()); }

str ical_escape_text(const str& text) {
    // Escaping comes before folding, so the piece lengths count the text as written and the CRLFs
    // added by the folding are not escaped themselves.
    str escaped = text.replace_all(str(","), str("\\,")).replace_all(str("\n"), str("\\n")).replace_all(str("\r"), str("\\r"));
    str out, rest = escaped;
    // Every continuation starts with exactly one added blank, which unfolding
    // removes: the text comes back unchanged.
    while (rest.length() > 60) {
        int cut = -1;
        // Looks back for the last blank in reach. That blank stays at the head of the rest, behind
        // the added one: with 100 characters and a blank at 55, the pieces are 55 and 45 long.
        // Stopping at 2 matters, since a cut at that leading blank would take nothing off and the
        // loop would not end.
        for (int i = 59; i >= 2; i--)
            if (rest.at(i) == ' ') {
                cut = i;
                break;
            }
        // Without a usable blank, as in a long link, the text is cut hard at 60; the loop
        // condition guarantees more than that is left.
        if (cut < 0) cut = 60;
        out += rest.substr(0, cut);
        out += "\r\n ";
        rest = rest.substr(cut);
    }
    return out + rest;
}

// Returns the entry as written in the list and hands the bare address back through the reference;
// both are empty when no entry parses.
str account_first_email_address(int account, str& address) {
    address = str();
    for (const str& e : entries(account_setting(account, extensions::email_address), ';')) {
        str display;
        if (parse_email_address(e, display, address)) return e;
    }
    // Clears whatever a failed parse may have left, since first_address and its callers test the
    // address for being empty.
    address = str();
    return str();
}

// Builds one calendar with the whole attendee list, for the moderator or for a participant. Empty
// when the start, the end or the moderator is missing.
str conference_invitation_ics(int schedule, bool for_moderator) {
    int m = schedules::rows.get(schedule, schedules::moderator).to_int();
    if (schedules::rows.get(schedule, schedules::start).empty() || schedules::rows.get(schedule, schedules::end).empty() || m == 0) return str();
    int tenant = account_domain_id(m);
    int k = schedules::rows.get(schedule, schedules::id).to_int();
    str moderator_address = first_address(m);
    str number = conference_number(k, tenant);
    calendar c;
    c.method = str("REQUEST");
    c.organizer = moderator_address;
    for (const str& e : entries(schedules::rows.get(schedule, schedules::emails), ';')) {
        // An entry may be an alias in the moderator's tenant or a plain address, and the alias is
        // tried first. Accounts other than the moderator are left out when they have no usable
        // address.
        int a = account_find_by_alias(tenant, e);
        if (a) {
            str address = first_address(a);
            if (a == m) c.attendees.push_back(attendee_line(true, address));
            else if (looks_like_address(address)) c.attendees.push_back(attendee_line(false, address));
        } else if (looks_like_address(e)) {
            c.attendees.push_back(attendee_line(false, e));
        }
    }
    std::map<str, str> v;
    v[str("name")] = schedules::rows.get(schedule, schedules::name);
    v[str("room")] = conference_row_cell(k, conferences::name);
    v[str("number")] = number;
    // PIN and role must follow the same flag, or a participant's calendar would carry the
    // moderator PIN.
    v[str("pin")] = schedules::rows.get(schedule, for_moderator ? schedules::mpin : schedules::upin);
    v[str("role")] = str(for_moderator ? "moderator" : "user");
    v[str("lang")] = conference_language(k, tenant);
    email_set_sender_variables(tenant, v);
    str text = render(tenant, v);
    c.start = schedules::rows.get(schedule, schedules::start);
    c.end = schedules::rows.get(schedule, schedules::end);
    c.summary = template_line(text, "SUMMARY");
    c.description = template_line(text, "DESCRIPTION");
    c.location = template_line(text, "LOCATION");
    c.reminder = template_line(text, "REMINDER");
    c.uid = schedule_uid(tenant, number, schedule);
    return calendar_text(c);
}

// Works in two passes over the list: the first collects the attendee lines, so that each calendar
// names the whole party, and the second writes one mail per recipient with that person's PIN, role
// and language. An empty list ends it silently.
void conference_invitations_send(int schedule) {
    std::vector<str> list = entries(schedules::rows.get(schedule, schedules::emails), ';');
    if (list.empty()) return;
    if (!window_known(schedule)) return;
    int m = schedules::rows.get(schedule, schedules::moderator).to_int();
    if (m == 0) {
        app_log(5, 0, str("Cannot send conference invitation because there is no moderator"));
        return;
    }
    int tenant = account_domain_id(m);
    int k = schedules::rows.get(schedule, schedules::id).to_int();
    str moderator_address = first_address(m);
    str number = conference_number(k, tenant);
    str language = conference_language(k, tenant);
    calendar base;
    base.method = str("REQUEST");
    base.organizer = moderator_address;
    for (const str& e : list) {
        int a = account_find_by_alias(tenant, e);
        str address = e;
        if (a) {
            str first = first_address(a);
            if (!first.empty()) address = first;
        }
        base.attendees.push_back(attendee_line(!moderator_address.empty() && address == moderator_address, address));
    }
    base.start = schedules::rows.get(schedule, schedules::start);
    base.end = schedules::rows.get(schedule, schedules::end);
    base.reminder = str("Reminder");
    base.uid = schedule_uid(tenant, number, schedule);
    for (const str& e : list) {
        // The conference's language is the start value for outside addresses; an account's own web
        // language replaces it for the template.
        str l = language, address;
        int a = account_find_by_alias(tenant, e);
        if (a) {
            l = account_web_language(a);
            address = first_address(a);
            if (address.empty()) {
                LOG_AT_WITH_DOMAIN(log_email, 5, tenant,
                                   format_text("%s does not have a valid email address. Not sending the conf invitation",
                                               {format_arg_str(e)}));
                continue;
            }
        } else {
            // An entry that does not parse (a CR or LF in it, say) would
            // reach the mail headers as written.
            str display;
            if (!looks_like_address(e) || !parse_email_address(e, display, address)) {
                LOG_AT_WITH_DOMAIN(log_email, 5, tenant,
                                   format_text("%s is neither a user nor a valid email address. Not sending the conf invitation",
                                               {format_arg_str(ical_line_value(e))}));
                // Only this recipient is dropped; the loop goes on with the others.
                continue;
            }
        }
        // The moderator is recognized by address, so listing the alias or typing the address both
        // lead to the moderator PIN.
        bool chair = !moderator_address.empty() && address == moderator_address;
        std::map<str, str> v;
        v[str("name")] = schedules::rows.get(schedule, schedules::name);
        v[str("room")] = conference_row_cell(k, conferences::name);
        v[str("number")] = number;
        v[str("pin")] = schedules::rows.get(schedule, chair ? schedules::mpin : schedules::upin);
        v[str("role")] = str(chair ? "moderator" : "user");
        v[str("lang")] = l;
        v[str("narrow")] = str("true");
        email_set_sender_variables(tenant, v);
        str text = render(tenant, v);
        // A fresh copy for each recipient, because the rendered description can contain that
        // recipient's PIN.
        calendar c = base;
        c.summary = template_line(text, "SUMMARY");
        c.description = template_line(text, "DESCRIPTION");
        c.location = template_line(text, "LOCATION");
        // The method in the content type has to match the calendar's METHOD line, so change it
        // together with base.method.
        email_attachment_list attachments{
            email_attachment{calendar_text(c), str("calendar.ics"), str("text/calendar; method=REQUEST; charset=\"utf-8\"")}};
        str body = dict_translate.provided() ? dict_translate(str("dom_conf"), str("emailbody"), language) : str();
        // Replaces placeholders such as {name} and {pin}. The body is sent as HTML, so the values
        // are escaped and a booking name with an ampersand or angle bracket shows as typed.
        for (const auto& [name, value] : v) body = body.replace_all(str("{") + name + "}", xml_escape(value));
        email_header_list headers;
        email_headers_set(str("Content-Type"), str("text/html"), headers, true);
        email_headers_set(str("Subject"), template_line(text, "SUBJECT"), headers, false);
        if (conference_email_send.provided()) conference_email_send(tenant, address, body, headers, attachments);
    }
}

// Renders the booking for publishing: no organizer or attendees are set, and a missing window or
// moderator gives an empty text and a log line.
str conference_publish_ics(int schedule) {
    if (!window_known(schedule)) return str();
    int m = schedules::rows.get(schedule, schedules::moderator).to_int();
    if (m == 0) {
        app_log(5, 0, str("Cannot send conference invitation because there is no moderator"));
        return str();
    }
    int tenant = account_domain_id(m);
    int k = schedules::rows.get(schedule, schedules::id).to_int();
    // The number a caller sees when the room calls out: the outbound caller-ID rules'.
    outbound_ani_request request;
    request.tenant = tenant;
    request.account = k;
    str number, display;
    validate_outbound_ani(request, str(), number, display);
    // The account name stands in when the caller-ID rules yield no number. This has to happen
    // before the number goes into the template and the UID.
    if (number.empty()) number = account_name(k);
    std::map<str, str> v;
    v[str("name")] = schedules::rows.get(schedule, schedules::name);
    v[str("room")] = conference_row_cell(k, conferences::name);
    v[str("number")] = number;
    // No recipient is known here, so the text carries the participant PIN and role.
    v[str("pin")] = schedules::rows.get(schedule, schedules::upin);
    v[str("role")] = str("user");
    email_set_sender_variables(tenant, v);
    str text = render(tenant, v);
    calendar c;
    c.method = str("PUBLISH");
    c.start = schedules::rows.get(schedule, schedules::start);
    c.end = schedules::rows.get(schedule, schedules::end);
    c.summary = template_line(text, "SUMMARY");
    c.description = template_line(text, "DESCRIPTION");
    c.location = template_line(text, "LOCATION");
    c.reminder = str("Reminder");
    c.uid = schedule_uid(tenant, number, schedule);
    return calendar_text(c);
}
