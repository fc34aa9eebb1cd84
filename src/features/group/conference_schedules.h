// Booked conferences: a schedules row with its own PINs, time window, invited
// addresses and numbers to call at the start, created from the user's local
// date and time; and its announcement as an iCalendar event, downloaded,
// e-mailed to every invited address or published.
#pragma once
#include "clients/email_compose.h"
#include "core/registry.h"
#include "core/str.h"

// The new row id; 0 (logged) when the user, the room or a time is not usable
// or no free PIN could be drawn.
int conference_create(const str& user, const str& room, const str& date, const str& start_time,
                      const str& end_time, const str& name, const str& emails, const str& numbers,
                      const str& record, const str& mod_enter, const str& mod_exit, const str& initiate_call);
// Seconds since 1970 of the local date ("month/day/year", today when empty)
// and time ("h:m[:s]" with an optional AM/PM) in the zone; 0 when invalid.
long schedule_time_parse(const str& zone, const str& date, const str& time);
// N digits that no booking of the room uses as a PIN and that differ from the
// one given (the other PIN of the same booking); empty after 20 collisions.
str schedule_pin_generate(int digits, int conference, const str& avoid);
// Plans the booking's start calls: each of its numbers, normalized, called
// into the room at its start by its moderator's account.
void schedule_start_calls_plan(int schedule);
// Once at start-up: the start calls of the bookings that still wait.
void scheduled_conference_calls_restore();
// The provider scheduled_conference_delete: the recordings' cache entries go,
// then the row.
void scheduled_conference_delete_run(int row);

// ---- iCalendar ----
// "YYYYMMDDTHHMMSSZ" of the seconds text in GMT.
str ical_utc_time(const str& seconds);
// Commas escaped, CR and LF as "\r" and "\n", folded into pieces of 60.
str ical_escape_text(const str& text);
// A value that ends one calendar line: CR and LF removed.
str ical_line_value(const str& text);
// The first entry of the account's email_address that parses ("Name <a@b>"
// form as written, the bare address in address).
str account_first_email_address(int account, str& address);
str conference_invitation_ics(int schedule, bool for_moderator);
void conference_invitations_send(int schedule);
str conference_publish_ics(int schedule);

// How the invitations leave (set at start to the tenant's mail; tests record).
extern provider<bool(int tenant, const str& address, const str& body, const email_header_list& headers,
                     const email_attachment_list& attachments)>
    conference_email_send;
