// Which time zone and which clock and date forms apply, decided from the
// settings, the tenants and the accounts, and the loading of the zone file; the
// zone arithmetic itself is util's (util/timezone.h, util/date_format.h).
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <cstdint>

class web_session;
struct local_time_fields;
enum class clock_form : uint8_t;
enum class date_order : uint8_t;

// The content of a system file of the root directory, without a leading UTF-8
// byte-order mark; empty when it cannot be read. The web layer owns the
// system files and registers it.
extern provider<str(const str& name)> system_file_read;
// Web pages: the current value of a cell named "table:column[:attribute]" seen
// from a session. Filled by the web pages.
extern provider<str(const web_session* session, const str& name)> web_session_cell_value;

// Loads the system file "timezones.xml" into the zone table; once per process.
void timezones_load();

// Zone names: the system's (setting timezone), a tenant's (else the system's)
// and an account's (an extension's or service flag's own, else its tenant's).
// Empty or unknown names convert as "GMT".
str timezone_system();
str timezone_of_domain(int tenant);
str timezone_of_account(int account);
// The same, read through the users row (type and id) as the web pages see it.
str timezone_of_user_account(int account);

// The tenant's clock form: the setting timeformat, else by the country code
// (1: 12-hour); only "12" gives the 12-hour form.
clock_form domain_clock_form(int tenant);
// The tenant's date order: the setting dateformat ("us", "uk", anything else
// day.month), else by the country code (1 us; 44 and 61 uk).
date_order domain_date_order(int tenant);
// Time of day with seconds in the tenant's clock form.
str format_clock_time(const local_time_fields& fields, int tenant);
// Date in "us" (3/5/2024), "uk" (5/3/2024) or other (5.3.2024) order, as
// domain_date_order says.
str format_local_date(const local_time_fields& fields, int tenant);

// The choices of a zone field on a web page: JSON objects joined by "," (the
// caller adds the brackets), the empty choice first, then every zone with its
// current local time, the current value of the setting or cell marked selected.
str timezone_option_list(const web_session* session, const str& name, const str& label_item, const str& language);
