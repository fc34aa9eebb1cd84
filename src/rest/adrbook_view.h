// The merged address book of one account: the tenant's shared entries, the
// account's personal entries and the tenant's accounts in one name-sorted list,
// built once per account and kept until something it depends on drops it.
// Only the control thread builds, renders and drops views, so there is no lock.
#pragma once
#include "core/str.h"
#include <vector>

enum class adrbook_item_kind : int { entry = 0, account = 1 };

struct adrbook_view_item {
    adrbook_item_kind kind = adrbook_item_kind::entry;
    int id = 0;            // the adrbook row or the account
    bool write = false;    // the viewing account may change the entry
    bool group = false;    // a shared entry of the tenant
    std::vector<str> search_keys;   // non-empty, lower-cased
    // The keys again, each followed by a zero byte: a filter without one is
    // found in a key exactly when it is found here, in one search.
    str search_text;
};

struct adrbook_view {
    int account = 0;
    int tenant = 0;
    std::vector<adrbook_view_item> items;
};

// ---- the cache ----
// Builds the account's view unless one is cached already.
void adrbook_cache_load(int account);
// The cached view; nullptr when there is none. Valid until the next drop.
const adrbook_view* adrbook_cache_find(int account);
// Drops the account's view (what the adrbook_cache_invalidate provider runs).
void adrbook_view_drop(int account);
// Drops the views of every enabled extension of the tenant; views of disabled
// extensions and of other account types stay (adrbook_cache_invalidate_domain).
void adrbook_view_drop_domain(int tenant);
// Empties the whole cache (tests and a configuration reload).
void adrbook_cache_clear();

// ---- rendering ----
// {"total":N,"data":[...]} of one page (page from 0, size at least 1) of the
// account's view, loaded first.
str adrbook_page_for_account(int account, int page, int size, const str& filter);
str adrbook_view_page(const adrbook_view& view, int page, int size, const str& filter);
str adrbook_view_item_json(const adrbook_view& view, int index);
// One adrbook row as JSON; group is true for a shared entry.
str adrbook_entry_json(int entry, bool write);

// ---- access and lookup ----
struct adrbook_access {
    bool visible = false;
    bool writable = false;
};
adrbook_access adrbook_entry_access(int entry, int account, int tenant, bool may_edit_shared, bool sees_shared);
// The address-book name of the number as the account sees it, else fallback.
str adrbook_name_for_number(int tenant, int account, const str& number, const str& fallback);

// Registers the two invalidation providers of the configuration layer.
void adrbook_view_start();
