// The SOAP management requests on scheduled conferences: a meeting booked in
// a conference room for a moderator, changed (times, room, participants and
// the calls placed at the start) and cancelled.
#pragma once

class str;

str soap_schedule_conference(const str& content);
str soap_modify_conference(const str& content);
str soap_delete_conference(const str& content);
