// The table apptokens: every credential the sign-in code hands out or checks
// that is not a password (challenges, codes, second-factor secrets, reset and
// app tokens), with the operations the sign-in flows use on it.
#pragma once
#include "core/clock.h"
#include "core/str.h"

// The wall clock of the sign-in code; tests pin it (nullptr restores it).
usec_time rest_now();
void rest_set_wall_clock(usec_time (*now)());
// A time cell: decimal seconds, a point and six digits of microseconds.
str rest_time_text(usec_time t);
usec_time rest_time_of(const str& text);

void token_create(const str& type, int user, int tenant, const str& token, int lifetime, const str& factor,
                  const str& adr, const str& ua, const str& ip);
// The row of the presented token and factor. Persistent factors ("passkey",
// "apptoken") give their row id; every other factor is used up by the check
// and gives 0 with the out values filled. An unknown or expired token gives 0
// and leaves the out values as they were.
int token_check(const str& token, const str& factor, const str& ip, const str& ua, str& type, int& user, int& tenant,
                str& adr);
void token_purge_expired(int user, const str& type, usec_time now);
bool token_row_valid(int row);
int totp_token_row(const str& level, int owner);
// The first row with these four values, else a new one holding them.
int apptokens_find_or_add(const str& user, const str& tenant, const str& type, const str& factor, bool save);
// A new app token (10 characters of 0-9 and a-z, not yet in use) of the
// account, valid the seconds (0 or less: no expiry), in the account's one
// "app" row; the features' app_token_create.
str app_token_new(int tenant, int account, int seconds);
