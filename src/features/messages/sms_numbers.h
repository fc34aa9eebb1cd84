// The sending number of outgoing SMS by the tenant's SMS mode, the users'
// and tenants' ANIs and the numbers' sender lists, and the automatic SMS of
// notifications to an account's cell phones and to lists of numbers.
#pragma once
#include "clients/email_template.h"

class str;

// "false", "true", "domain" (or another text, meaning not enabled).
str domain_sms_mode(int tenant);
bool sms_number_allows_user(int row, int tenant, int user);
// Whether the account may send SMS at all: under the tenant's own numbers a
// number open to all or listing the account, else the system's provider.
bool sms_user_allowed(int tenant, int account);
str sms_automatic_ani(int tenant);
str sms_interactive_ani(int tenant, int user);
bool sms_ani_allowed(int tenant, int user, const str& number);
// Each non-empty ("sms", text) part goes to every cell phone and leaves the list.
void sms_notify_account_cells(int account, email_header_list& parts, const str& wav);
void sms_send_to_numbers(int tenant, const str& numbers, const str& text);
void sms_numbers_start();
