// Whether an account may sign in with its web password alone: it has a second
// factor, or its web password is long and varied enough to stand by itself.
#pragma once

class str;

bool account_has_strong_login(int account);
// The password rule on its own: exactly 16 characters of letters, digits and
// "!$+#*_-" with more than 8 different ones.
bool web_password_is_strong(const str& password);
