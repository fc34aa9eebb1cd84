/*
 * Rewrites stored cells that mention an account by name, in the holders' own type tables, the
 * tenant's domains row and the groups rows. account_references_update drives the walk: plain lists
 * lose words through prune_list, flag and night lists are rewritten as a pair by
 * flag_night_lists_rename, and a group's flag gets the new first name. Stored words are matched by
 * resolving them with account_find_by_alias, not by comparing them with a list of old names. A
 * name whose alias row has already gone would therefore no longer match and would stay in the
 * cells.
 */
#include "config/account_refs.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/columns/acds.h"
#include "config/columns/attendants.h"
#include "config/columns/domains.h"
#include "config/columns/doors.h"
#include "config/columns/extensions.h"
#include "config/columns/groups.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/orbits.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

bool in_names(const std::vector<str>& names, const str& word) {
    for (const str& n : names)
        if (n == word) return true;
    return false;
}

// The list without the references to the account through a lost name; false
// when nothing was dropped.
bool prune_list(int tenant, int account, const std::vector<str>& names, const str& text, str& out) {
    // Collects the words to keep. A word is dropped on two conditions together: it resolves to
    // this account and the new list lacks it. With an account moving from "100 200" to "200", the
    // text "100 200 300" becomes "200 300", provided 300 does not resolve to the account.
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
    // out is filled only when a word was dropped, so callers must test the result before using it.
    // Empty words are skipped above without counting as a change, so stray blanks alone never
    // cause a write.
    if (dropped) out = str_join(kept, ' ');
    return dropped;
}

// No flag and night lists.
constexpr column none{"", 0, -1};

// One account type and its settings that can name other accounts. The night column is looked at
// only when flag has a length, so none in flag switches the paired handling off for that type.
struct holder_settings {
    const char* type;
    std::vector<column> lists;
    column flag, night;
};

// The type text is compared with users::type, and the columns are read through account_setting. A
// new setting that can hold account names needs an entry here, or its references outlive the name.
// Flag columns placed among the lists, such as acds::callback_flag, doors::flag and
// extensions::dndflag, are pruned: a lost name disappears from them and is not replaced by the new
// one.
const holder_settings walked_types[] = {
    {"acds",
     {acds::all_agents, acds::pool1, acds::pool2, acds::pool3, acds::pool4, acds::pool5, acds::jump,
      acds::crm_account, acds::redirect, acds::rate_redirect, acds::wait_dest, acds::acd_anonymous_dest, acds::im,
      acds::announce, acds::key0, acds::key1, acds::key2, acds::key3, acds::key4, acds::key5, acds::key6, acds::key7,
      acds::key8, acds::key9, acds::keyf, acds::callback_flag},
     acds::flag,
     acds::night},
    {"orbits", {orbits::destination, orbits::groups}, none, none},
    {"hoots", {hoots::ext}, none, none},
    {"hunts",
     {hunts::st1_ext, hunts::st2_ext, hunts::st3_ext, hunts::st4_ext, hunts::announce, hunts::crm_account,
      hunts::hunt_anonymous_dest},
     hunts::flag,
     hunts::night},
    {"attendants",
     {attendants::announce, attendants::anonymous_dest, attendants::operator_, attendants::code_0, attendants::code_1,
      attendants::code_2, attendants::code_3, attendants::code_4, attendants::code_5, attendants::code_6,
      attendants::code_7, attendants::code_8, attendants::code_9},
     attendants::flag,
     attendants::night},
    {"extensions",
     {extensions::cfa, extensions::cfb, extensions::cfr, extensions::cfd, extensions::cfn, extensions::super_number,
      extensions::super_number2, extensions::super_number3, extensions::super_number4, extensions::super_number5,
      extensions::hunt, extensions::pickups, extensions::orbits, extensions::mailbox_escape, extensions::mailbox_group,
      extensions::mailbox_access, extensions::dndflag, extensions::mb_groups},
     none,
     none},
    {"doors", {doors::destination, doors::flag}, none, none},
};

// Cells of the tenant's own domains row that are pruned word by word. domains::flag and
// domains::night are not listed because their words belong together by position and go through
// domain_flag_night_rename.
const column domain_lists[] = {domains::mailbox_escape, domains::defaa, domains::pickups, domains::orbits,
                               domains::dndflag};

}  // namespace

void account_list_setting_prune(int tenant, int holder, int account, const std::vector<str>& names,
                                column setting) {
    str out;
    if (prune_list(tenant, account, names, account_setting(holder, setting), out))
        account_set_setting(holder, setting, out);
}

void domain_list_setting_prune(int tenant, int account, const std::vector<str>& names, column setting) {
    str out;
    if (prune_list(tenant, account, names, domains::rows.get(tenant, setting), out))
        domains::rows.set(tenant, setting, out, true, true);
}

void group_flag_rename(int tenant, int group, int account, const std::vector<str>& names) {
    str flag = groups::rows.get(group, groups::flag);
    // A flag that uses a name the account keeps is left alone, even when that name is not the
    // first. With the new names "200 201", a flag "201" stays, while a flag "100" that still
    // resolves to the account becomes "200".
    if (flag.length() == 0 || account_find_by_alias(tenant, flag) != account || in_names(names, flag)) return;
    groups::rows.set(group, groups::flag, names.empty() ? str() : names[0], true, true);
}

void flag_night_lists_rename(int tenant, int account, const std::vector<str>& names, const str& flags,
                             const str& nights, str& new_flags, str& new_nights) {
    new_flags = flags;
    new_nights = nights;
    // Without names (a deletion) the pair keeps every word, cut or not.
    if (flags.length() == 0 || nights.length() == 0 || names.empty()) return;
    // Word i of one list belongs to word i of the other, so nothing may be removed from one side
    // alone. For an account found by 100 whose new first name is 200, flags "100 #n100 #x" and
    // nights "300 100" are cut to two words and become "200 #n200" and "300 200".
    std::vector<str> f = str_split(flags, ' ', -1), n = str_split(nights, ' ', -1);
    size_t count = f.size() < n.size() ? f.size() : n.size();
    f.resize(count);
    n.resize(count);
    for (size_t i = 0; i < count; i++) {
        // There is no in_names check here, unlike in prune_list: a secondary name the account
        // keeps is also replaced by the first name.
        if (account_find_by_alias(tenant, n[i]) == account) n[i] = names[0];
        // The "#n" prefix is taken off for the look-up and put back afterwards. Other words
        // beginning with "#" are never resolved and pass through as they are.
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
                               column flag_setting, column night_setting) {
    str flags = account_setting(holder, flag_setting), nights = account_setting(holder, night_setting);
    str new_flags, new_nights;
    flag_night_lists_rename(tenant, account, names, flags, nights, new_flags, new_nights);
    // A cut counts as a change too. Flags "1 2" beside the single night word "300" are written
    // back as "1" and "300" even if no word names the account. Both cells are then written, so the
    // pair keeps equal lengths.
    if (new_flags == flags && new_nights == nights) return;
    account_set_setting(holder, flag_setting, new_flags);
    account_set_setting(holder, night_setting, new_nights);
}

void domain_flag_night_rename(int tenant, int account, const std::vector<str>& names, column flag_column,
                              column night_column) {
    str flags = domains::rows.get(tenant, flag_column), nights = domains::rows.get(tenant, night_column);
    str new_flags, new_nights;
    flag_night_lists_rename(tenant, account, names, flags, nights, new_flags, new_nights);
    if (new_flags == flags && new_nights == nights) return;
    domains::rows.set(tenant, flag_column, new_flags, false, false);
    domains::rows.set(tenant, night_column, new_nights, true, true);
}

void account_references_update(int tenant, int account, const std::vector<str>& names) {
    if (tenant <= 0 || account <= 0) return;
    for (const holder_settings& h : walked_types) {
        // The holders found may include the account itself, so references it makes to its own lost
        // names are updated as well.
        for (int holder : users::rows.find_all(users::domain, str(tenant), users::type, str(h.type))) {
            for (column s : h.lists) account_list_setting_prune(tenant, holder, account, names, s);
            if (h.flag.length > 0) account_flag_night_rename(tenant, holder, account, names, h.flag, h.night);
        }
    }
    for (column c : domain_lists) domain_list_setting_prune(tenant, account, names, c);
    domain_flag_night_rename(tenant, account, names, domains::flag, domains::night);
    for (int group : groups::rows.find_all(groups::domain, str(tenant))) group_flag_rename(tenant, group, account, names);
}
