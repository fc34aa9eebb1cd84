#include "config/account_refs.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/columns/domains.h"
#include "config/columns/groups.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

const str col_type("type");
const str col_flag("flag");
const str col_night("night");

bool in_names(const std::vector<str>& names, const str& word) {
    for (const str& n : names)
        if (n == word) return true;
    return false;
}

// The list without the references to the account through a lost name; false
// when nothing was dropped.
bool prune_list(int tenant, int account, const std::vector<str>& names, const str& text, str& out) {
    std::vector<str> kept;
    bool dropped = false;
    for (const str& w : str_split(text, ' ', -1)) {
        if (w.length() == 0) continue;
        if (account_find_by_alias(tenant, w) == account && !in_names(names, w)) {
            dropped = true;
            continue;
        }
        kept.push_back(w);
    }
    if (dropped) out = str_join(kept, ' ');
    return dropped;
}

struct holder_settings {
    const char* type;
    std::vector<const char*> lists;
    bool flag_night;
};

const holder_settings walked_types[] = {
    {"acds",
     {"all_agents", "pool1", "pool2", "pool3", "pool4", "pool5", "jump", "crm_account", "redirect", "rate_redirect",
      "wait_dest", "acd_anonymous_dest", "im", "announce", "key0", "key1", "key2", "key3", "key4", "key5", "key6",
      "key7", "key8", "key9", "keyf", "callback_flag"},
     true},
    {"orbits", {"destination", "groups"}, false},
    {"hoots", {"ext"}, false},
    {"hunts", {"st1_ext", "st2_ext", "st3_ext", "st4_ext", "announce", "crm_account", "hunt_anonymous_dest"}, true},
    {"attendants",
     {"announce", "anonymous_dest", "operator", "code_0", "code_1", "code_2", "code_3", "code_4", "code_5", "code_6",
      "code_7", "code_8", "code_9"},
     true},
    {"extensions",
     {"cfa", "cfb", "cfr", "cfd", "cfn", "super_number", "super_number2", "super_number3", "super_number4",
      "super_number5", "hunt", "pickups", "orbits", "mailbox_escape", "mailbox_group", "mailbox_access", "dndflag",
      "mb_groups"},
     false},
    {"doors", {"destination", "flag"}, false},
};

const char* const domain_lists[] = {"mailbox_escape", "defaa", "pickups", "orbits", "dndflag"};

}  // namespace

void account_list_setting_prune(int tenant, int holder, int account, const std::vector<str>& names,
                                const str& setting) {
    str out;
    if (prune_list(tenant, account, names, account_setting(holder, setting), out))
        account_set_setting(holder, setting, out);
}

void domain_list_setting_prune(int tenant, int account, const std::vector<str>& names, const str& column) {
    str out;
    if (prune_list(tenant, account, names, domains::rows.get(tenant, column_named(domains::rows, column)), out)) domains::rows.set(tenant, column_named(domains::rows, column), out, true, true);
}

void group_flag_rename(int tenant, int group, int account, const std::vector<str>& names) {
    str flag = groups::rows.get(group, groups::flag);
    if (flag.length() == 0 || account_find_by_alias(tenant, flag) != account || in_names(names, flag)) return;
    groups::rows.set(group, groups::flag, names.empty() ? str() : names[0], true, true);
}

void flag_night_lists_rename(int tenant, int account, const std::vector<str>& names, const str& flags,
                             const str& nights, str& new_flags, str& new_nights) {
    new_flags = flags;
    new_nights = nights;
    // Without names (a deletion) the pair keeps every word, cut or not.
    if (flags.length() == 0 || nights.length() == 0 || names.empty()) return;
    std::vector<str> f = str_split(flags, ' ', -1), n = str_split(nights, ' ', -1);
    size_t count = f.size() < n.size() ? f.size() : n.size();
    f.resize(count);
    n.resize(count);
    for (size_t i = 0; i < count; i++) {
        if (account_find_by_alias(tenant, n[i]) == account) n[i] = names[0];
        if (f[i].starts_with("#n")) {
            if (account_find_by_alias(tenant, f[i].substr(2)) == account) f[i] = str("#n") + names[0];
        } else if (!f[i].starts_with("#")) {
            if (account_find_by_alias(tenant, f[i]) == account) f[i] = names[0];
        }
    }
    new_flags = str_join(f, ' ');
    new_nights = str_join(n, ' ');
}

void account_flag_night_rename(int tenant, int holder, int account, const std::vector<str>& names,
                               const str& flag_setting, const str& night_setting) {
    str flags = account_setting(holder, flag_setting), nights = account_setting(holder, night_setting);
    str new_flags, new_nights;
    flag_night_lists_rename(tenant, account, names, flags, nights, new_flags, new_nights);
    if (new_flags == flags && new_nights == nights) return;
    account_set_setting(holder, flag_setting, new_flags);
    account_set_setting(holder, night_setting, new_nights);
}

void domain_flag_night_rename(int tenant, int account, const std::vector<str>& names, const str& flag_column,
                              const str& night_column) {
    str flags = domains::rows.get(tenant, column_named(domains::rows, flag_column)), nights = domains::rows.get(tenant, column_named(domains::rows, night_column));
    str new_flags, new_nights;
    flag_night_lists_rename(tenant, account, names, flags, nights, new_flags, new_nights);
    if (new_flags == flags && new_nights == nights) return;
    domains::rows.set(tenant, column_named(domains::rows, flag_column), new_flags, false, false);
    domains::rows.set(tenant, column_named(domains::rows, night_column), new_nights, true, true);
}

void account_references_update(int tenant, int account, const std::vector<str>& names) {
    if (tenant <= 0 || account <= 0) return;
    for (const holder_settings& h : walked_types) {
        for (int holder : users::rows.find_all(users::domain, str(tenant), users::type, str(h.type))) {
            for (const char* s : h.lists) account_list_setting_prune(tenant, holder, account, names, str(s));
            if (h.flag_night) account_flag_night_rename(tenant, holder, account, names, col_flag, col_night);
        }
    }
    for (const char* c : domain_lists) domain_list_setting_prune(tenant, account, names, str(c));
    domain_flag_night_rename(tenant, account, names, col_flag, col_night);
    for (int group : groups::rows.find_all(groups::domain, str(tenant))) group_flag_rename(tenant, group, account, names);
}
