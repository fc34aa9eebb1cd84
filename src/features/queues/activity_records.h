// How many seconds of each local quarter hour an account spent in an activity
// ("available", "talk", "dnd"), per day: a running period opened with its
// local start and spread over the quarter hours of the days it touched when
// it closes, kept for the account's number of days.
#pragma once
#include "core/str.h"
#include "sip/registration_contacts.h"
#include "util/timezone.h"

// Opens a period unless one runs. group 0: the account-wide records.
void activity_begin(int tenant, int account, int group, const str& activity, const local_time_fields& now);
// Closes the running period and adds its seconds; false when none ran.
bool activity_end(int tenant, int account, int group, const str& activity, const local_time_fields& now);
// The days up to today as the availability resource lists them, oldest first;
// a running period is counted up to now and goes on running.
str availability_days(int tenant, int account, int group, const str& activity, int days,
                      const local_time_fields& now);
// The most days one request may ask for; each is one lookup on the control thread.
constexpr int availability_days_most = 366;
// The 96 quarter-hour values of a stored day and the stored form of them.
void availability_values_read(const str& text, int values[96]);
str availability_values_text(const int values[96]);
// The registered set, the app-backed browser registrations among them and
// the app tokens without such a registration (first, third and fourth sets).
registration_sets account_registration_sets(int account);
// The "available" period opens while the account can be reached, else closes.
void account_record_available(int tenant, int account, const local_time_fields& now);
// The same at the account's local time now.
void acd_agent_record_available(int tenant, int account);
