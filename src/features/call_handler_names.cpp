// Dial by name: the extensions whose first or last name begins with the typed
// keypad digits, and the caller's keys while searching and choosing.
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/attendants.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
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
#include <algorithm>
#include <map>
#include <vector>

namespace {

// Typed keypad digits are turned into extensions through a per-tenant index of name words, and the
// caller's keys drive that search. Each digit in on_name_key is added to keys and handed to
// match_name_digits, whose short result code decides the next phase: choose one account, offer a
// selection, or wait for more digits. The chosen account travels in target, and a selection
// travels in selection as blank-separated account ids. The index is built on first use and again
// when a table's change count moved.
constinit const table_column ext_first(extensions::rows, extensions::first_name), ext_last(extensions::rows, extensions::display_name),
    user_visible(users::rows, users::visible), user_row(users::rows, users::id);

bool is_start_trigger(int attendant) { return attendant_cell(attendant, attendants::name_trigger).equals_nocase("start"); }

// Reads back the list that dial_by_name_ids writes, so both must keep the blank as separator.
std::vector<str> selection_ids(const str& selection) { return str_split(selection, ' ', -1); }

// One name word of an active, visible extension of the tenant, in the order
// the words are met (accounts ascending, words left to right).
struct name_word {
    // On a standard keypad "Smith" gives 76484.
    str keys;   // keypad digits of the word
    // The same for each word of one extension; dial_by_name_matches groups its hits by it.
    str name;   // the lower-cased full name
    int account;
    int order;
};

// The tenant's name words sorted by keypad digits: a search reads only the
// words that begin with the typed digits. Made again when the users or the
// extensions table changed since.
struct name_index {
    // The all-ones start values differ from the change count of a freshly used table, so the first
    // lookup builds the index.
    uint64_t users_changes = ~uint64_t(0), extensions_changes = ~uint64_t(0);
    std::vector<name_word> words;
};

void build_name_index(int domain, name_index& index) {
    index.words.clear();
    int order = 0;
    for (int candidate : accounts_find_active(users_domain, str(domain), users_type, str("extensions")).to_ordered_set()) {
        // Just the exact text "false" hides an extension; an empty value leaves it listed.
        if (user_visible.of(candidate) == "false") continue;
        int row = user_row.of(candidate).to_int();
        const str &first = ext_first.of(row), &last = ext_last.of(row);
        if (first.empty() && last.empty()) continue;
        str full = first + " " + last;
        // The last trim takes blanks that the earlier ones uncover: "Ann" with a last name of one
        // tab is "Ann", blank, tab, and becomes "Ann" only after the tab is gone.
        full = full.trim(' ').trim('\t').trim('\r').trim('\n').trim(' ');
        str lower = full.to_lower();
        // Words at single blanks.
        int n = full.length(), start = 0;
        // Runs one step past the end so that the last word is closed too. "Ann Lee" has n = 7: the
        // blank at 3 stores "Ann", and i = 7 stores "Lee" from start 4.
        for (int i = 0; i <= n; i++) {
            if (i < n && full.at(i) != ' ') continue;
            // Two blanks in a row give i == start, so no empty word is stored.
            if (i > start) index.words.push_back(name_word{keypad_digits(full.substr(start, i - start)), lower, candidate, order++});
            start = i + 1;
        }
    }
    std::stable_sort(index.words.begin(), index.words.end(),
                     [](const name_word& a, const name_word& b) { return a.keys < b.keys; });
}

const name_index& tenant_name_index(int domain) {
    static std::map<int, name_index> indexes;
    // Read before the build, so a change made while building leaves an older count behind and
    // causes another build. The counts cover whole tables: a change for one tenant outdates the
    // indexes of the others too.
    uint64_t u = users::rows.change_count(), e = extensions::rows.change_count();
    name_index& index = indexes[domain];
    if (index.users_changes != u || index.extensions_changes != e) {
        build_name_index(domain, index);
        index.users_changes = u;
        index.extensions_changes = e;
    }
    return index;
}

}  // namespace

std::vector<dial_by_name_match> dial_by_name_matches(int account, int domain, const str& digits) {
    std::vector<dial_by_name_match> out;
    // Either permission gives an empty list, which match_name_digits treats like a name that does
    // not exist.
    if (group_permission(domain, account, str("blockout")) || group_permission(domain, account, str("nolist")))
        return out;
    const std::vector<name_word>& words = tenant_name_index(domain).words;
    // Every word whose digits begin with the typed ones sorts at or after
    // them and before the first word that does not.
    auto at = std::lower_bound(words.begin(), words.end(), digits,
                               [](const name_word& w, const str& d) { return w.keys < d; });
    std::vector<const name_word*> hits;
    for (; at != words.end() && at->keys.starts_with(digits); ++at) hits.push_back(&*at);
    // A later word of the same name replaces an earlier one, as met in order.
    std::sort(hits.begin(), hits.end(), [](const name_word* a, const name_word* b) { return a->order < b->order; });
    // One entry per full name, so two accounts with the same name leave the one met last. For "Ann
    // Anders" and "26" both words hit, and the entry keeps 263377, the digits of "Anders".
    std::map<str, dial_by_name_match> by_name;
    for (const name_word* w : hits) by_name[w->name] = dial_by_name_match{w->account, w->keys};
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

// Returns "c" when target is decided (0 for no match), "s" when selection is filled, an empty text
// to wait for more digits, or whatever a key definition gave.
str call_handler::match_name_digits(const str& key) {
    if (is_start_trigger(attendant)) {
        str before = entered;
        // The key definitions are matched against entered, so it holds the typed keys for the
        // loop. The old value comes back only when no definition matched.
        entered = keys;
        bool partial = false;
        for (int n = 0; n <= 9; n++) {
            str result;
            if (match_key_definition(n, key, partial, result)) return result;
        }
        entered = before;
    }
    if (keys.length() < attendant_cell(attendant, attendants::min_digits).to_int()) return str();
    std::vector<dial_by_name_match> matches = dial_by_name_matches(account, domain, keys);
    if (matches.empty()) {
        target = 0;
        return str("c");
    }
    if (matches.size() == 1 && attendant_cell(attendant, attendants::name_confirm) != "true") {
        target = matches[0].account;
        return str("c");
    }
    // While the matched words differ, another digit may still separate them: "5" with Lee (533)
    // and Kim (546) waits. A single match that needs confirming passes the loop and is offered as
    // a selection.
    for (const dial_by_name_match& m : matches)
        if (m.digits != matches[0].digits) return str();
    selection = dial_by_name_ids(matches);
    return str("s");
}

bool call_handler::on_name_key(const str& key) {
    using p = call_handler_phase;
    int c = key.at(0);
    if (state() == p::select_name) {
        std::vector<str> ids = selection_ids(selection);
        if (c >= '1' && c <= '9') {
            // Key 1 is the first id. A key past the end sets target to 0 and changes nothing else.
            size_t at = size_t(c - '1');
            target = at < ids.size() ? ids[at].to_int() : 0;
            if (target) {
                entered = account_name(target);
                extension_selected();
            }
        } else if (c == '0') {
            // Up to nine ids are all reachable with keys 1 to 9, so there is no further page and 0
            // can only lead back to the search.
            if (ids.size() < 10) {
                if (is_start_trigger(attendant)) {
                    selection = str();
                    keys = str();
                    set_state(p::search_name);
                }
            } else {
                // Drops the page just offered: of 12 ids three remain, and key 1 now picks the
                // tenth.
                ids.erase(ids.begin(), ids.begin() + 9);
                selection = str_join(ids, ' ');
                set_state(p::select_name);
            }
        } else {
            set_state(p::ask_extension);
        }
        return true;
    }
    if (c >= '0' && c <= '9') {
        if (state() == p::name_not_existing) keys = str();
        if (keys.length() >= call_handler_max_keys) return false;
        // Must come before the key is added, since empty keys mark the first digit.
        if (keys.empty()) answer();
        keys += key;
        str result = match_name_digits(key);
        if (result == "c") {
            if (target) {
                entered = account_name(target);
                extension_selected();
            } else {
                keys = str();
                set_state(p::name_not_existing);
            }
        } else if (result == "s") {
            set_state(p::select_name);
        } else if (result == "r") {
            transfer_to_entered();
        } else if (result == "l") {
            keys = str();
            set_state(p::search_name);
        }
    } else if (c == '*') {
        if (keys.empty() && !is_start_trigger(attendant)) {
            entered = str();
            set_state(p::ask_extension);
        } else {
            keys = str();
            set_state(p::search_name);
        }
    } else if (c == '#') {
        if (!keys.empty()) {
            // The caller ends the typing early, so neither the minimum length nor differing words
            // hold the selection back.
            selection = dial_by_name_ids(dial_by_name_matches(account, domain, keys));
            set_state(p::select_name);
        }
    }
    return true;
}
