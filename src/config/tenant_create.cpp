/*
 * Creates tenants, replaces their names and gives them a default group. Both name operations
 * lower-case the list, check the whole of it and only then touch the tables, so a refusal leaves
 * the rows as they were. The first name is stored in the tenant's own row, and the whole list,
 * first name included, in the alias table. The certificate provider and domain_names_changed run
 * after those rows are written. A new tenant also gets its default group before the event goes
 * out.
 */
#include "config/tenant_create.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/feature_codes.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings_hooks.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/random.h"

// Optional, so domain_default_group_create tests provided() first; domain_acme below is required,
// and domain_set_names calls it without a test.
provider<str(int)> default_group_name("default_group_name", provider_need::optional);
provider<void(int)> domain_acme("domain_acme", provider_need::required);
named_event<int> domain_names_changed("domain_names_changed");

namespace {

// The quotes are part of the value: the cell holds a JSON string and not the bare word.
const str public_json("\"public\"");

// The everyday rights every member of a new tenant gets.
const char* const default_permissions[] = {"cell", "blf", "pickup", "web", "app", "ahrec", "page", "flag"};

struct starting_value {
    column field;
    const char* value;
};
const starting_value starting_values[] = {
    {domains::prov_user, "admin"}, {domains::cfn_timeout, "10"}, {domains::noa_timeout, "30"}, {domains::mb_timeout, "30"}, {domains::mb_prefix, "8"},
};

std::vector<str> lowered(const std::vector<str>& names) {
    std::vector<str> out;
    out.reserve(names.size());
    for (const str& n : names) out.push_back(n.to_lower());
    return out;
}

void add_alias_rows(int tenant, const std::vector<str>& names) {
    for (const str& n : names) {
        int row = domain_alias::rows.new_row(false);
        domain_alias::rows.set(row, domain_alias::domain, str(tenant), false, false);
        domain_alias::rows.set(row, domain_alias::name, n, true, false);
    }
}

}  // namespace

str random_alnum_string16() {
    return random_string_from_alphabet(16, str("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
}

str random_digit_string10() { return random_string_from_alphabet(10, str("0123456789")); }

str domain_create(const std::vector<str>& given) {
    if (given.empty()) return str("empty");
    std::vector<str> names = lowered(given);
    for (const str& n : names)
        if (!domain_name_is_valid(n)) return str("name");
    for (const str& n : names)
        if (domain_find_by_name_exact(n) != 0) return str("exists");

    int tenant = domains::rows.new_row(false);
    domain_set_default_codes(tenant);
    for (const starting_value& v : starting_values) domains::rows.set(tenant, v.field, str(v.value), false, false);
    domains::rows.set(tenant, domains::prov_pass, str("a:") + random_alnum_string16(), false, false);
    domains::rows.set(tenant, domains::prov_pin, str("a:") + random_digit_string10(), false, false);
    // Taken from the lowered list so that it matches its alias row exactly: domain_alias_delete
    // compares the two to recognise the primary name.
    domains::rows.set(tenant, domains::name, names[0], false, false);
    domains::rows.set(tenant, domains::orbits, str("*"), true, false);
    add_alias_rows(tenant, names);

    js_hook_acme_create(names);
    domain_default_group_create(tenant);
    domain_names_changed.emit(tenant);
    return str("ok");
}

bool domain_alias_is_free(int tenant, const str& name) {
    int row = domain_alias::rows.find_first(domain_alias::name, name);
    return row == 0 || domain_alias::rows.get(row, domain_alias::domain).to_int() == tenant;
}

str domain_set_names(int tenant, const std::vector<str>& given) {
    if (given.empty()) return str("empty");
    std::vector<str> names = lowered(given);
    for (const str& n : names)
        if (!domain_name_is_valid(n) || !domain_alias_is_free(tenant, n)) return str("invalid");
    // The old rows go first, or a kept name would stand twice. If tenant 3 holds alpha and beta
    // and is given beta and gamma, beta passes the check as its own and gamma as unused; both old
    // rows go, two new ones come, and beta becomes primary.
    domain_alias::rows.delete_rows(domain_alias::domain, str(tenant));
    add_alias_rows(tenant, names);
    domains::rows.set(tenant, domains::name, names[0], true, false);
    domain_acme(tenant);
    domain_names_changed.emit(tenant);
    return str("ok");
}

void domain_default_group_create(int tenant) {
    if (tenant <= 0) return;
    // The cache is rebuilt either way: the start-up relies on it for every tenant.
    if (groups::rows.find(groups::domain, str(tenant)) != 0) {
        group_cache_rebuild(tenant);
        return;
    }
    str name = default_group_name.provided() ? default_group_name(tenant) : str("default");
    int group = groups::rows.new_row(false);
    groups::rows.set(group, groups::name, name, false, false);
    groups::rows.set(group, groups::domain, str(tenant), false, false);
    groups::rows.set(group, groups::members, public_json, true, false);
    // Eight rows, tied to the group by its row number in ref, with the same public value as the
    // members cell for their scope.
    for (const char* p : default_permissions) {
        int row = group_permissions::rows.new_row(false);
        group_permissions::rows.set(row, group_permissions::ref, str(group), false, false);
        group_permissions::rows.set(row, group_permissions::name, str(p), false, false);
        group_permissions::rows.set(row, group_permissions::scope, public_json, true, false);
    }
    // Done last, once the group and its permissions are stored, so that a rebuild reading them
    // finds the complete set.
    group_cache_rebuild(tenant);
}
