/*
 * Describes a call as a map of named text variables and hands that map, with a URL, to
 * send_action_url. Both notifications start from the same base set read from the call's record and
 * then add their own: trunk, extension, source and target for a new call, the original addresses,
 * group and member for a connected one. Each address goes in under a prefix, which keeps several
 * addresses apart in one map.
 */
#include "calls/action_urls.h"
#include "clients/action_url.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "core/str.h"
#include "sip/address_texts.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {

str global_form(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

str local_number(int tenant, const str& number) {
    return phone_number_forms::domain_local_number(tenant, number);
}

// The notations of a number, under the prefix; the raw one only where asked.
void add_number_variables(std::map<str, str>& v, int tenant, const str& prefix, const str& number) {
    str g = global_form(tenant, number);
    str rest = g.empty() ? str() : g.substr(1);
    // Derived from the global form, not from the number as given, so spellings with the same
    // global form also give the same local one.
    v[prefix + str("-ani")] = local_number(tenant, g);
    v[prefix + str("-ani-e164")] = g.starts_with("+") ? rest : g;
    // +14155550100 gives 4155550100 here, while +4930123456 gives 0114930123456, with the prefix
    // dialled from North America for other countries.
    v[prefix + str("-ani-nanpa")] = g.starts_with("+1") ? g.substr(2) : str("011") + rest;
    v[prefix + str("-ani-plus")] = g;
    v[prefix + str("-ani-row")] = str("00") + rest;
}

// The variables both notifications share.
std::map<str, str> call_variables(int call_object, int tenant) {
    std::map<str, str> v;
    v[str("id")] = str(call_object);
    add_address_variables(v, tenant, str("from"), cobjs.get(call_object, cobj_col::from));
    add_address_variables(v, tenant, str("to"), cobjs.get(call_object, cobj_col::to));
    v[str("callid")] = cobjs.get(call_object, cobj_col::call_id);
    v[str("domain")] = domain_name(tenant);
    v[str("lang")] = cobjs.get(call_object, cobj_col::language);
    v[str("clip")] = cobjs.get(call_object, cobj_col::anonymous);
    return v;
}

}  // namespace

void add_address_variables(std::map<str, str>& v, int tenant, const str& prefix, const str& address) {
    name_addr a = name_addr::from_text(address);
    str n = a.uri.get_user();
    v[prefix] = address;
    v[prefix + str("-ani-raw")] = n;
    add_number_variables(v, tenant, prefix, n);
    v[prefix + str("-display")] = a.display_name;
}

void send_new_call_action_url(int call_object, int leg, int tenant, const str& url, const str& target, bool loopback,
                              int trunk, int account) {
    if (url.empty()) return;
    std::map<str, str> v = call_variables(call_object, tenant);
    // Loopback wins over a trunk id. With neither, the variable is still set, to an empty text.
    v[str("trunk")] = loopback ? str("lo") : trunk > 0 ? trunks::rows.get(trunk, trunks::name) : str();
    v[str("extension")] = account > 0 ? account_name(account) : str();
    v[str("source")] = legs.get(leg, leg_col::remote_address);
    v[str("target")] = global_form(tenant, target);
    // The target is a bare number and not an address, so it gets the notations but no "-ani-raw"
    // or "-display".
    add_number_variables(v, tenant, str("target"), target);
    send_action_url(tenant, url, v);
}

void send_connect_action_url(int call_object, int tenant, int group, int member) {
    std::map<str, str> v = call_variables(call_object, tenant);
    add_address_variables(v, tenant, str("orig-from"), cobjs.get(call_object, cobj_col::original_from));
    add_address_variables(v, tenant, str("orig-to"), cobjs.get(call_object, cobj_col::original_to));
    v[str("group")] = account_name(group);
    v[str("extension")] = account_name(member);
    // The member's URL and the tenant's are independent: with both set, both are sent the same
    // variables, the member's first.
    str member_url = users::rows.get(member, users::acturl_connect);
    if (!member_url.empty()) send_action_url(tenant, member_url, v);
    str tenant_url = domains::rows.get(tenant, domains::acturl_connect);
    if (!tenant_url.empty()) send_action_url(tenant, tenant_url, v);
}
