/*
 * Keeps the phone rows of macs in step with the accounts that use them. An address is reduced to
 * one spelling before rows are matched, because the look-ups compare stored text. account_set_macs
 * then detaches and attaches phones by editing the space-separated id list in a row's user cell,
 * reporting additions and removals as it goes. Separately, the pairing functions keep a window's
 * end time in the row and its upper limit in memory.
 */
#include "config/mac_assign.h"
#include "config/accounts.h"
#include "config/columns/ipeis.h"
#include "config/columns/macs.h"
#include "config/lookup.h"
#include "config/phone_control.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/random.h"
#include "util/text.h"
#include <unordered_map>
#include <vector>

provider<void(int, const str&, bool)> rps_notify_macs("rps_notify_macs", provider_need::required);
named_event<int, const str&> phone_forgotten("phone_forgotten");

namespace {


// As a set, the list has no duplicates and does not keep the order of the cell.
std::set<str> user_list(int phone) { return str_split_set(macs::rows.get(phone, macs::user), ' '); }

str joined(const std::set<str>& ids) { return str_set_join(ids, ' '); }

void notify(int tenant, const str& address, bool add) {
    rps_notify_macs(tenant, address, add);
}

}  // namespace

// Drops separators wherever they stand and raises a-f, so "00-1a:2b.3c 4d5e" gives "001A2B3C4D5E".
// Another character, or a count other than twelve digits, gives the empty string.
str mac_address_normalise(const str& given) {
    str out;
    for (int i = 0; i < given.length(); i++) {
        int ch = given.at(i);
        if (ch == ':' || ch == '-' || ch == '.' || ch == ' ') continue;
        if (ch >= 'a' && ch <= 'f') ch -= 'a' - 'A';
        if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'))) return str();
        out += char(ch);
    }
    return out.length() == 12 ? out : str();
}

// Text that is no MAC address still yields a key, its upper-case form.
str mac_lookup_key(const str& given) {
    str mac = mac_address_normalise(given);
    return mac.empty() ? given.to_upper() : mac;
}

int macs_normalise_stored() {
    int changed = 0;
    for (int row : macs::rows.all_ids().to_ordered_set()) {
        str adr = macs::rows.get(row, macs::adr);
        str mac = mac_address_normalise(adr);
        if (mac.empty() || mac == adr) continue;
        // Two spellings of one address must not end as two equal rows. Once the first is
        // rewritten, the second finds it here and keeps its own spelling.
        int other = macs::rows.find(macs::adr, mac);
        if (other > 0 && other != row) {
            LOG_AT(log_general, 3, 0,
                   format_text("MAC %s is stored twice, as %s too: left as it is", {format_arg_str(mac), format_arg_str(adr)}));
            continue;
        }
        macs::rows.set(row, macs::adr, mac, true, false);
        changed++;
    }
    if (changed > 0)
        LOG_AT(log_general, 5, 0, format_text("Normalised %d stored MAC addresses", {format_arg_int(changed)}));
    return changed;
}

// Looks at the type alone, so a disabled extension stays in the list.
void account_ids_keep_extensions(std::set<str>& ids) {
    for (auto it = ids.begin(); it != ids.end();) {
        if (account_is_extension(it->to_int()))
            ++it;
        else
            it = ids.erase(it);
    }
}

int_set account_listed_phone_ids(int account) {
    int_set out;
    if (account <= 0) return out;
    str id(account);
    for (int phone : macs::rows.all_ids())
        if (user_list(phone).count(id)) out.insert(phone);
    return out;
}

// Joins two sources: bases reached through the account's handsets, and phones whose list names the
// account. account_set_macs detaches by the second only.
int_set account_phone_ids(int account) {
    int_set out;
    if (account <= 0) return out;
    for (int handset : ipeis::rows.find_all(ipeis::user, str(account))) {
        str base = ipeis::rows.get(handset, ipeis::mac);
        int phone = base.empty() ? 0 : macs::rows.find(macs::adr, base);
        if (phone > 0) out.insert(phone);
    }
    out.insert_all(account_listed_phone_ids(account));
    return out;
}

// The addresses are the complete wanted list: phones missing from it are detached, so an empty set
// detaches every phone listing the account. Entries that are no MAC address are skipped silently.
bool account_set_macs(int account, int tenant, const std::set<str>& addresses) {
    std::set<str> wanted;
    for (const str& a : addresses) {
        str n = mac_address_normalise(a);
        if (n.length() == 12) wanted.insert(n);
    }
    bool changed = false;
    str id(account);

    // Only the phones that list the account: a DECT base that serves it
    // through a handset is not the account's to detach.
    for (int phone : account_listed_phone_ids(account)) {
        str adr = macs::rows.get(phone, macs::adr);
        if (wanted.count(adr)) continue;
        changed = true;
        std::set<str> list = user_list(phone);
        list.erase(id);
        // The row goes only with its last account; otherwise the phone stays with the others and
        // no removal is notified.
        if (list.empty()) {
            notify(tenant, adr, false);
            macs::rows.delete_row(phone);
            phone_forgotten.emit(tenant, adr);
        } else {
            account_ids_keep_extensions(list);
            macs::rows.set(phone, macs::user, joined(list), true, true);
        }
    }

    for (const str& adr : wanted) {
        int phone = macs::rows.find(macs::adr, adr);
        std::set<str> list = phone ? user_list(phone) : std::set<str>();
        // Already attached: nothing is written or notified, and the result does not count it as a
        // change.
        if (list.count(id)) continue;
        // A phone of another tenant stays there, whoever is on it now: its row
        // says where it belongs, and its first account tells the same.
        if (phone && macs::rows.get(phone, macs::domain).length() > 0 && macs::rows.get(phone, macs::domain).to_int() != tenant)
            continue;
        if (!list.empty()) {
            int first = list.begin()->to_int();
            if (account_is_extension(first) && account_domain_id(first) != tenant) continue;
        }
        changed = true;
        if (phone) {
            list.insert(id);
            account_ids_keep_extensions(list);
            macs::rows.set(phone, macs::user, joined(list), true, true);
        } else {
            phone = macs::rows.new_row(false);
            macs::rows.set(phone, macs::adr, adr, false, false);
            macs::rows.set(phone, macs::pass, random_base36_string(16), false, false);
            macs::rows.set(phone, macs::domain, str(tenant), false, false);
            macs::rows.set(phone, macs::user, id, true, true);
        }
        notify(tenant, adr, true);
    }

    // Runs even when nothing changed.
    account_resync_phones(account);
    return changed;
}

namespace {

// The latest end each open window may reach, by row, with the MAC it was
// opened for: a row id taken by another phone later gives it no window. Kept
// in memory only; a window open across a restart keeps the end it has.
struct pairing_limit {
    str mac;
    uint64_t latest = 0;
};
std::unordered_map<int, pairing_limit>& pairing_limits() {
    static std::unordered_map<int, pairing_limit> m;
    return m;
}

}  // namespace

// Opens a window of the given seconds from now, or closes it for zero or less. The end is kept in
// microseconds, written as hex.
void device_pairing_set(int row, int64_t seconds) {
    if (seconds <= 0) {
        pairing_limits().erase(row);
        macs::rows.set(row, macs::pairing, str(), true, true);
        return;
    }
    uint64_t end = scheduler_now().value() + uint64_t(seconds) * 1000000u;
    pairing_limits()[row] = pairing_limit{macs::rows.get(row, macs::adr), end};
    macs::rows.set(row, macs::pairing, usec_time(end).to_hex(), true, true);
}

// Moves the end to the given seconds from now, but never past the limit set at opening. Opened for
// 3600 s, a call at second 10 with 300 brings the end forward to 310; one at 200 moves it to 500.
bool device_pairing_extend(int row, int64_t seconds) {
    if (!device_pairing_open(row)) return false;
    uint64_t current = usec_time::from_hex(macs::rows.get(row, macs::pairing)).value();
    // Without a matching entry the present end is the limit, so the window can shrink but not
    // grow.
    uint64_t latest = current;
    auto it = pairing_limits().find(row);
    if (it != pairing_limits().end() && it->second.mac == macs::rows.get(row, macs::adr) && it->second.latest >= current)
        latest = it->second.latest;
    uint64_t wanted = scheduler_now().value() + uint64_t(seconds > 0 ? seconds : 0) * 1000000u;
    uint64_t end = wanted < latest ? wanted : latest;
    if (end != current) macs::rows.set(row, macs::pairing, usec_time(end).to_hex(), true, false);
    return true;
}

// Not a pure read: an expired end is cleared from the row. A window whose end equals the present
// time is still open.
bool device_pairing_open(int row) {
    str end = macs::rows.get(row, macs::pairing);
    if (end.empty()) return false;
    if (usec_time::from_hex(end).value() < scheduler_now().value()) {
        macs::rows.set(row, macs::pairing, str(), true, false);
        return false;
    }
    return true;
}
