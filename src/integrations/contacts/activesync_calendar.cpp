/*
 * Picks from a calendar answer the meetings meant for the PBX and turns each into a conference in
 * the extension's room. activesync_read_calendar filters the items by location and organizer,
 * converts their times to the tenant's zone and translates mail addresses into extension names. It
 * passes each remaining item to activesync_schedule_meeting, which deletes the rows of a cancelled
 * meeting or creates a conference unless an identical row exists. The state it relies on is in the
 * configuration tables; the account record is just read.
 */
#include "integrations/contacts/activesync_calendar.h"
#include "config/accounts.h"
#include "config/columns/extensions.h"
#include "config/columns/schedules.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/time_policy.h"
#include "core/format.h"
#include "features/group/conference_schedules.h"
#include "integrations/contacts/activesync_account.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/timezone.h"
#include "util/xml.h"

namespace {

const str blanks(" \t\r\n");

str own_address(int account) {
    // Two steps: the account's row in users holds in its id column the row of the extension, and
    // that row holds the address.
    return extensions::rows.get(users::rows.get(account, users::id).to_int(), extensions::email_address);
}

void add_participant(const activesync_account& record, const str& address, str& list) {
    // Addresses that belong to no active extension of the tenant add nothing, so outside guests
    // drop out. The list reads "101; 102;", and an address shared by two extensions adds both.
    for (int account : accounts_find_active(str("domain"), record.tenant, str("type"), str("extensions"))) {
        if (own_address(account) != address) continue;
        if (!list.empty()) list += " ";
        list += format_text("%s;", {format_arg_str(account_name(account))});
    }
}

int64_t utc_seconds(const str& date, const str& time) {
    // Cuts fixed positions out of the compact form, so a time of "143000Z" gives 14 and 30; the
    // seconds are dropped and passed as 0.
    return local_time_to_epoch(str(), date.substr(0, 4).to_int(), date.substr(4, 2).to_int(),
                               date.substr(6, 2).to_int(), time.substr(0, 2).to_int(), time.substr(2, 2).to_int(), 0);
}

// "hour:minute" of a "year month day time weekday" text.
str clock_of(const str& numeric) {
    // Words count from 0, so word 3 is the time; "14:30:00" comes back as "14:30".
    str time = numeric.word(3, str(" "));
    return format_text("%s:%s", {format_arg_str(time.field(0, ':')), format_arg_str(time.field(1, ':'))});
}

}  // namespace

void activesync_read_calendar(activesync_account& record, const str& commands) {
    str rest = commands;
    while (!rest.trim(blanks).empty()) {
        xml_element command(xml_next_element(rest), 0);
        // An element without a name means the rest holds no further markup, which ends the loop.
        if (command.tag_name().empty()) break;
        str data;
        command.child_contents_raw(str("ApplicationData"), data);
        str start_time, subject, organizer_name, organizer_email, location, end_time, attendees;
        // Values are XML text, their entities resolved: a subject holding
        // markup stays the subject.
        while (!data.trim(blanks).empty()) {
            xml_element field(xml_next_element(data), 0);
            str name = field.tag_name();
            if (name.empty()) break;
            // Attendees is kept raw because it is parsed again below: with its entities resolved,
            // a name holding "<" would be taken for markup.
            if (name == "StartTime") start_time = field.content();
            else if (name == "Subject") subject = field.content();
            else if (name == "OrganizerName") organizer_name = field.content();
            else if (name == "OrganizerEmail") organizer_email = field.content();
            else if (name == "Location") location = field.content();
            else if (name == "EndTime") end_time = field.content();
            else if (name == "Attendees") attendees = field.content_raw();
        }
        // The texts are declared anew for each command, so one without ApplicationData has an
        // empty location and is skipped here. The word must be exactly "PBX", in capitals.
        if (location.word(0, str(" ")) != "PBX") continue;
        if (organizer_email != own_address(record.account.to_int())) continue;
        str auto_call = location.word(1, str(" ")) == "AUTOCALL" ? str("true") : str("false");
        // The suffix becomes part of the name that activesync_schedule_meeting compares with
        // stored rows, so changing it would cut the link to conferences already scheduled.
        str name = format_text("%s %s", {format_arg_str(subject), format_arg_cstr("(Synched)")});
        str participants;
        add_participant(record, organizer_email, participants);
        while (!attendees.trim(blanks).empty()) {
            xml_element attendee(xml_next_element(attendees), 0);
            if (attendee.tag_name().empty()) break;
            str email, attendee_name;
            attendee.child_contents(str("Email"), email, str("Name"), attendee_name);
            add_participant(record, email, participants);
        }
        str day = start_time.field(0, 'T');
        int64_t start = utc_seconds(day, start_time.fields_from(1, 'T'));
        int64_t end = utc_seconds(day, end_time.fields_from(1, 'T'));
        str zone = timezone_of_domain(record.tenant.to_int());
        str start_text = format_time_numeric_weekday(start, zone);
        str end_text = format_time_numeric_weekday(end, zone);
        // The numeric text begins year, month, day, while the schedule functions are given
        // month/day/year, hence words 1, 2 and 0.
        str date = format_text("%s/%s/%s", {format_arg_str(start_text.word(1, str(" "))),
                                            format_arg_str(start_text.word(2, str(" "))),
                                            format_arg_str(start_text.word(0, str(" ")))});
        str start_clock = clock_of(start_text), end_clock = clock_of(end_text);
        // The room must be a number and at least one participant must be a known extension.
        // Cancelled items pass the same test before their rows are removed.
        if (!record.room.empty() && record.room.is_integer() && !start_time.empty() && !subject.empty() &&
            !participants.empty())
            activesync_schedule_meeting(record, date, start_clock, end_clock, name, participants, auto_call);
    }
}

void activesync_schedule_meeting(activesync_account& record, const str& date, const str& start, const str& end,
                                 const str& subject, const str& participants, const str& auto_call) {
    int account = record.account.to_int();
    if (subject.word(0, str(" ")) == "Canceled:") {
        // Dropping the first word leaves the name used at scheduling: "Canceled: Standup
        // (Synched)" becomes "Standup (Synched)". Each row of this moderator with that name goes,
        // whatever its time.
        str name = subject.words_from(1, str(" "));
        for (int row : schedules::rows.find_all(schedules::moderator, record.account))
            if (schedules::rows.get(row, schedules::name) == name) schedules::rows.delete_row(row);
        return;
    }
    // Schedule rows are compared by the room's account id, whereas the setting holds its alias, so
    // the alias is resolved first; conference_create below is given the alias itself.
    int room = account_find_by_alias(account_domain_id(account), record.room);
    str room_text(room);
    str zone = timezone_of_account(account);
    // Start and end are brought to seconds as text, the form the rows are compared in.
    str start_seconds(static_cast<unsigned long>(schedule_time_parse(zone, date, start)));
    str end_seconds(static_cast<unsigned long>(schedule_time_parse(zone, date, end)));
    // Every run starts from sync key "0" and receives the same meetings again; without this
    // comparison each run would schedule them once more. Room, name, start and end must all agree.
    for (int row : schedules::rows.find_all(schedules::moderator, record.account)) {
        if (schedules::rows.get(row, schedules::id) == room_text && schedules::rows.get(row, schedules::name) == subject &&
            schedules::rows.get(row, schedules::start) == start_seconds && schedules::rows.get(row, schedules::end) == end_seconds)
            return;
    }
    conference_create(record.account, record.room, date, start, end, subject, participants, str(), str("false"),
                      str("no_mod"), str("no_change"), auto_call);
}
