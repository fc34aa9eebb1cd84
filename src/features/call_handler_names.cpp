// Dial by name: the extensions whose first or last name begins with the typed
// keypad digits, and the caller's keys while searching and choosing.
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/table_column.h"
#include "core/format.h"
#include "features/call_handler.h"
#include "features/call_handler_internal.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include "util/keypad_digits.h"
#include "util/text.h"
#include <cstdio>
#include <map>

namespace {

constinit const table_column ext_first(extensions::rows, extensions::first_name), ext_last(extensions::rows, extensions::display_name),
    user_visible(users::rows, users::visible), user_row(users::rows, users::id);

bool is_start_trigger(int attendant) { return attendant_cell(attendant, "name_trigger").equals_nocase("start"); }

// Whether the keypad digits of the word begin with the digits, reading no
// more of the word than needed.
bool keypad_prefix_matches(const str& word, const str& digits) {
    int need = digits.length();
    // A character takes at most four bytes; the prefix of a word holds no more.
    str head = word.length() > need * 4 ? word.left(need * 4) : word;
    str keys = keypad_digits(head);
    return keys.length() >= need && keys.starts_with(digits);
}

std::vector<str> selection_ids(const str& selection) { return str_split(selection, ' ', -1); }

}  // namespace

std::vector<dial_by_name_match> dial_by_name_matches(int account, int domain, const str& digits) {
    std::vector<dial_by_name_match> out;
    if (group_permission(domain, account, str("blockout")) || group_permission(domain, account, str("nolist")))
        return out;
    std::map<str, dial_by_name_match> by_name;
    for (int candidate : accounts_find_active(users_domain, str(domain), users_type, str("extensions")).to_ordered_set()) {
        if (user_visible.of(candidate) == "false") continue;
        int row = user_row.of(candidate).to_int();
        const str &first = ext_first.of(row), &last = ext_last.of(row);
        if (first.empty() && last.empty()) continue;
        str full = first + " " + last;
        full = full.trim(' ').trim('\t').trim('\r').trim('\n').trim(' ');
        // Words at single blanks; most names match no typed digits, so the
        // keypad form is made only as far as the digits reach.
        int n = full.length(), start = 0;
        for (int i = 0; i <= n; i++) {
            if (i < n && full.at(i) != ' ') continue;
            if (i > start && keypad_prefix_matches(full.substr(start, i - start), digits)) {
                by_name[full.to_lower()] = dial_by_name_match{candidate, keypad_digits(full.substr(start, i - start))};
            }
            start = i + 1;
        }
    }
    for (auto& [name, match] : by_name) out.push_back(match);
    return out;
}

str dial_by_name_ids(const std::vector<dial_by_name_match>& matches) {
    str out;
    for (const dial_by_name_match& m : matches) {
        if (!out.empty()) out += " ";
        out += str(m.account);
    }
    return out;
}

str call_handler::match_name_digits(const str& key) {
    if (is_start_trigger(attendant)) {
        str before = entered;
        entered = keys;
        bool partial = false;
        char in[16], pr[16], co[16];
        for (int n = 0; n <= 9; n++) {
            snprintf(in, sizeof in, "input_%d", n);
            snprintf(pr, sizeof pr, "prompt_%d", n);
            snprintf(co, sizeof co, "code_%d", n);
            str result;
            if (match_key_definition(in, pr, co, key, partial, result)) return result;
        }
        entered = before;
    }
    if (keys.length() < attendant_cell(attendant, "min_digits").to_int()) return str();
    std::vector<dial_by_name_match> matches = dial_by_name_matches(account, domain, keys);
    if (matches.empty()) {
        target = 0;
        return str("c");
    }
    if (matches.size() == 1 && attendant_cell(attendant, "name_confirm") != "true") {
        target = matches[0].account;
        return str("c");
    }
    for (const dial_by_name_match& m : matches)
        if (m.digits != matches[0].digits) return str();
    selection = dial_by_name_ids(matches);
    return str("s");
}

bool call_handler::on_name_key(const str& key) {
    int c = key.at(0);
    if (state == "select_name") {
        std::vector<str> ids = selection_ids(selection);
        if (c >= '1' && c <= '9') {
            size_t at = size_t(c - '1');
            target = at < ids.size() ? ids[at].to_int() : 0;
            if (target) {
                entered = account_name(target);
                extension_selected();
            }
        } else if (c == '0') {
            if (ids.size() < 10) {
                if (is_start_trigger(attendant)) {
                    selection = str();
                    keys = str();
                    set_state(str("search_name"));
                }
            } else {
                ids.erase(ids.begin(), ids.begin() + 9);
                selection = str_join(ids, ' ');
                set_state(str("select_name"));
            }
        } else {
            set_state(str("ask_extension"));
        }
        return true;
    }
    if (c >= '0' && c <= '9') {
        if (state == "name_not_existing") keys = str();
        if (keys.length() >= call_handler_max_keys) return false;
        if (keys.empty()) answer();
        keys += key;
        str result = match_name_digits(key);
        if (result == "c") {
            if (target) {
                entered = account_name(target);
                extension_selected();
            } else {
                keys = str();
                set_state(str("name_not_existing"));
            }
        } else if (result == "s") {
            set_state(str("select_name"));
        } else if (result == "r") {
            transfer_to_entered();
        } else if (result == "l") {
            keys = str();
            set_state(str("search_name"));
        }
    } else if (c == '*') {
        if (keys.empty() && !is_start_trigger(attendant)) {
            entered = str();
            set_state(str("ask_extension"));
        } else {
            keys = str();
            set_state(str("search_name"));
        }
    } else if (c == '#') {
        if (!keys.empty()) {
            selection = dial_by_name_ids(dial_by_name_matches(account, domain, keys));
            set_state(str("select_name"));
        }
    }
    return true;
}
