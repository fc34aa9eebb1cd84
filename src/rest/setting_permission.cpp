#include "rest/setting_permission.h"
#include "config/account_hooks.h"
#include "config/catalogue.h"
#include "config/lookup.h"
#include "core/int_set.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

const str col_domain("domain"), col_type("type");

// Whether the number (global form) is an entry of an ani list: entries apart
// by blanks, each a number or "label:number"; more than one ":" is no entry.
bool ani_list_has(int tenant, const str& list, const str& number) {
    for (const str& entry : str_split(list, ' ', -1)) {
        if (entry.empty()) continue;
        std::vector<str> parts = str_split(entry, ':', -1);
        if (parts.size() > 2) continue;
        if (account_normalize_phone_number(tenant, parts.back()) == number) return true;
    }
    return false;
}

bool ani_permitted(int tenant, int account, const str& value) {
    str number = account_normalize_phone_number(tenant, value);
    str policy = domains::rows.get(tenant, domains::anipolicy);
    if (policy == "ani") return true;
    if (policy == "nanpa") return number.starts_with("+1") && number.length() == 12;
    if (policy == "own") return ani_list_has(tenant, users::rows.get(account, users::ani), number);
    if (policy == "domain") {
        if (ani_list_has(tenant, domains::rows.get(tenant, domains::ani), number)) return true;
        for (int other : accounts_find_active(col_domain, str(tenant), col_type, str("extensions")))
            if (ani_list_has(tenant, users::rows.get(other, users::ani), number)) return true;
        return false;
    }
    return false;
}

}  // namespace

bool user_setting_permitted(int tenant, int account, const str& setting, const str& value) {
    if (setting == "ani") return ani_permitted(tenant, account, value);
    if (setting == "cfa" || setting == "cfb" || setting == "cfn" || setting == "cfd" || setting == "dnd_forward")
        return call_forward_permitted(tenant, account, value);
    return setting != "euse";
}
