#include "rest/password_check.h"
#include "config/catalogue.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "crypto/hmac.h"
#include "rest/rest_auth.h"
#include "util/encoding.h"
#include "util/text.h"
#include <algorithm>
#include "web/http_connections.h"

namespace {

const str blanks(" \t\r\n");
const str col_name("name"), col_domain("domain"), col_password("password"), col_adr("adr");

bool usable_password(const str& p) { return !p.empty() && !p.starts_with("http://"); }

// The system administrator row of the name whose password is set and whose
// address list lets the client in; 0 when none.
int admin_row_for(http_request& c, const str& name, const str& tenant) {
    for (int row : admins.find_all(col_name, name, col_domain, tenant))
        if (!admins.get(row, col_password).empty() && client_adr_allowed(c, admins.get(row, col_adr))) return row;
    return 0;
}

bool web_user(int tenant, int account) {
    return account > 0 && account_is_extension(account) && group_permission(tenant, account, str("web"));
}

}  // namespace

std::vector<str>& recovery_names() {
    static std::vector<str> names;
    return names;
}

std::vector<str>& recovery_passwords() {
    static std::vector<str> passwords;
    return passwords;
}

void recovery_credentials_set(const std::vector<str>& names, const std::vector<str>& passwords) {
    recovery_names().clear();
    recovery_passwords().clear();
    for (const str& n : names)
        if (!n.empty()) recovery_names().push_back(n);
    for (const str& p : passwords)
        if (!p.empty()) recovery_passwords().push_back(p);
}

str recovery_password_for(const str& name) {
    str found;
    size_t n = std::min(recovery_names().size(), recovery_passwords().size());
    for (size_t i = 0; i < n; i++) {
        const str& p = recovery_passwords()[i];
        if (recovery_names()[i] == name && usable_password(p) && !p.starts_with("https://")) found = p;
    }
    return found;
}

bool recovery_name_known(const str& name) {
    for (const str& n : recovery_names())
        if (n == name) return true;
    return false;
}

void login_name_identify(http_request& c, const str& name, str& level, int& owner, int& tenant) {
    level.clear();
    owner = 0;
    tenant = 0;
    if (name.empty()) return;
    std::vector<str> pieces = str_split(name, '@', -1);
    str host = c.head.header_value(str("Host"), ':', blanks);
    if (pieces.size() == 1) {
        if (recovery_name_known(name)) {
            level = str("root");
            return;
        }
        str sys = setting_value(setting_sys_adr);
        if (sys.empty() || sys == host) {
            if (name == setting_value(setting_pw_user) && client_adr_allowed(c, setting_value(setting_pw_adr))) {
                level = str("root");
                return;
            }
            if (int row = admin_row_for(c, name, str())) {
                level = str("admin");
                owner = row;
                return;
            }
        }
    }
    str tenant_name = pieces.size() >= 2 ? pieces[1] : host;
    int t = domain_find_by_name(tenant_name);
    if (t <= 0) return;
    const str& first = pieces[0];
    if (int row = admin_row_for(c, first, str(t))) {
        level = str("domain");
        owner = row;
        tenant = t;
        return;
    }
    if (first == setting_value(setting_pw_user) && client_adr_allowed(c, setting_value(setting_pw_adr))) {
        level = str("root");
        return;
    }
    if (int row = admin_row_for(c, first, str())) {
        level = str("admin");
        owner = row;
        return;
    }
    int account = account_find_by_alias(t, first);
    if (web_user(t, account)) {
        level = str("user");
        owner = account;
        tenant = t;
    }
}

uint32_t totp_value(const str& key, uint64_t step) {
    unsigned char counter[8];
    for (int i = 7; i >= 0; i--) {
        counter[i] = static_cast<unsigned char>(step & 0xFF);
        step >>= 8;
    }
    str digest = hmac_sha1(key, str(reinterpret_cast<const char*>(counter), 8));
    int offset = digest.at(digest.length() - 1) & 0x0F;
    uint32_t value = (uint32_t(digest.at(offset) & 0x7F) << 24) | (uint32_t(digest.at(offset + 1)) << 16) |
                     (uint32_t(digest.at(offset + 2)) << 8) | uint32_t(digest.at(offset + 3));
    return value % 1000000u;
}

bool totp_check(const str& secret, const str& code, uint64_t now_seconds, uint64_t last_step, uint64_t& matched_step) {
    str digits = code.trim(blanks);
    if (digits.empty() || digits.length() > 6) return false;
    uint32_t presented = 0;
    for (int i = 0; i < digits.length(); i++) {
        int ch = digits.at(i);
        if (ch < '0' || ch > '9') return false;
        presented = presented * 10 + uint32_t(ch - '0');
    }
    str key = base32_decode(secret);
    if (key.empty()) return false;
    uint64_t step = uint32_t(now_seconds / 30);
    for (uint64_t s : {step, step - 1}) {
        if (s <= last_step) continue;
        if (constant_time_equal(str(long(totp_value(key, s))), str(long(presented)))) {
            matched_step = s;
            return true;
        }
    }
    return false;
}
