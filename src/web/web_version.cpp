#include "web/web_version.h"
#include "config/columns/users.h"
#include "crypto/hash.h"
#include "storage/table.h"
#include "util/encoding.h"
#include <map>

namespace {

struct tokens {
    str system;
    std::map<int, str> tenants;
    std::map<int, str> accounts;
};

tokens& all() {
    static tokens t;
    return t;
}

str next_token(const str& base, const str& change) { return hex_encode(md5_digest(base + change).left(4), false); }

const str* tenant_token(int tenant) {
    auto it = all().tenants.find(tenant);
    return it == all().tenants.end() ? nullptr : &it->second;
}

const str* account_token(int account) {
    auto it = all().accounts.find(account);
    return it == all().accounts.end() ? nullptr : &it->second;
}

}  // namespace

void web_version_update_system(const str& change) {
    tokens& t = all();
    t.system = next_token(t.system, change);
    t.tenants.clear();
    t.accounts.clear();
}

void web_version_update_domain(int tenant, const str& change) {
    tokens& t = all();
    const str* own = tenant_token(tenant);
    t.tenants[tenant] = next_token(own ? *own : t.system, change);
    for (int account : users::rows.find_all(users::domain, str(tenant))) t.accounts.erase(account);
}

void web_version_update_account(int account, int tenant, const str& change) {
    tokens& t = all();
    const str* base = account_token(account);
    if (!base) base = tenant_token(tenant);
    t.accounts[account] = next_token(base ? *base : t.system, change);
}

str web_version_token(int tenant, int account) {
    if (account != 0)
        if (const str* own = account_token(account)) return *own;
    if (tenant != 0)
        if (const str* own = tenant_token(tenant)) return *own;
    return all().system;
}

void web_version_set_system(const str& token) { all().system = token; }

void web_version_clear() {
    all() = tokens();
}
