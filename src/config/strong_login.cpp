/*
 * Decides whether an account's sign-in is strong: an apptokens row for one of three factors
 * settles it at once, otherwise the web password has to pass the character rule.
 */
#include "config/strong_login.h"
#include "config/account_settings.h"
#include "config/columns/apptokens.h"
#include "config/columns/extensions.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "core/str.h"
#include <bitset>

bool web_password_is_strong(const str& password) {
    if (password.length() != 16) return false;
    std::bitset<256> seen;
    for (int i = 0; i < password.length(); i++) {
        int c = password.at(i);
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       str("!$+#*_-").find(char(c)) >= 0;
        if (!allowed) return false;
        seen.set(size_t(c));
    }
    // Counts distinct characters, so "aaaaaaaabbbbbbbb" has 2 and fails, while 16 allowed
    // characters with 9 different ones pass.
    return seen.count() > 8;
}

bool account_has_strong_login(int account) {
    if (account <= 0) return false;
    str user(account);
    for (const char* factor : {"sms", "email", "totp"})
        if (apptokens::rows.find(apptokens::type, str("user"), apptokens::user, user, apptokens::factor, str(factor)) > 0) return true;
    return web_password_is_strong(account_setting(account, extensions::web_pass));
}
