// Creating a tenant from its list of names with the starting values every new
// tenant gets, replacing an existing tenant's names, and the tenant's default
// group. The operations answer with short result words the callers turn into
// their own replies.
#pragma once
#include "core/registry.h"
#include <vector>

class str;

// What tenant creation reaches above the configuration layer, registered by
// those layers; without a dictionary the default group is named "default".
// The dictionary's word for "default" (part "g") in the tenant's web language.
// Filled by the dictionary.
extern provider<str(int tenant)> default_group_name;
// Certificate refresh of one tenant: new names created, the others renewed.
extern provider<void(int tenant)> domain_acme;
// After a tenant was made or its names replaced (the default certificate,
// which names the tenants, follows).
extern named_event<int> domain_names_changed;

// "empty", "name" (a name breaks the naming rule), "exists" (a name already
// belongs to a tenant) or "ok". The first name becomes the primary one. Names
// are lower-cased before they are checked and stored.
str domain_create(const std::vector<str>& names);
// True when no tenant holds the name, or the first row holding it belongs to
// the tenant.
bool domain_alias_is_free(int tenant, const str& name);
// Replaces every name of an existing tenant: "empty", "invalid" (nothing
// changed) or "ok".
str domain_set_names(int tenant, const std::vector<str>& names);
// Gives a tenant that has no group its default group, open to everyone, with
// the everyday permissions; rebuilds the tenant's group cache in every case.
void domain_default_group_create(int tenant);

// 16 characters of 0-9, a-z and A-Z, and 10 decimal digits, from the
// OS-seeded generator.
str random_alnum_string16();
str random_digit_string10();
