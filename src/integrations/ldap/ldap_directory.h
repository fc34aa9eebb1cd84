// What the LDAP directory shows of its candidates (the tenant's accounts,
// address-book entries and synced contacts): names, display names and the
// value of every attribute a filter may test or a search return, computed
// afresh from the tables; and LDAP filters evaluated against one candidate.
#pragma once
#include <cstdint>

class tcp_connection;
class str;

// kind 0: an account (users row); 1: an adrbook row; 2: a syncedcontacts row.
struct directory_candidate {
    int32_t kind = 0;
    int32_t row = 0;
};
constexpr int32_t candidate_account = 0, candidate_adrbook = 1, candidate_synced = 2;

enum ldap_match_kind : int {
    ldap_match_prefix = 0,
    ldap_match_contains = 1,
    ldap_match_suffix = 2,
    ldap_match_equal = 3,
    ldap_match_greater_or_equal = 4,
    ldap_match_less_or_equal = 5,
    ldap_match_present = 6,
};

// The filter element (tag and value) against the candidate, for the
// connection's tenant.
bool ldap_filter_match(tcp_connection& connection, unsigned char tag, const str& value,
                       const directory_candidate& candidate);
// False when the attribute is not defined for the candidate's kind.
bool ldap_attribute_match(tcp_connection& connection, ldap_match_kind kind, const str& attribute,
                          const str& filter_value, const directory_candidate& candidate);
bool ldap_compare_value(ldap_match_kind kind, const str& candidate_value, const str& filter_value);
// The filter as text, for the log only.
str ldap_filter_text(tcp_connection& connection, unsigned char tag, const str& value);

void adrbook_entry_names(int row, str& first, str& last);
void extension_names(int row, str& first, str& last);
void account_names(int account, str& first, str& last);
str adrbook_display_name(int tenant, int row);
str synced_contact_display_name(int tenant, int row);
// From an extensions row's first and family name alone (the tree's
// extension_display_name takes an account and falls back to its number).
str ldap_extension_display_name(int tenant, int row);
str ldap_account_display_name(int tenant, int account);
// The display name by the candidate's kind; empty means not shown.
str candidate_display_name(int tenant, const directory_candidate& candidate);
// The lower-cased address of the first of the ";"-separated addresses that
// parses; empty when none does.
str first_email_address(const str& text);
// The value a search returns for the lower-cased attribute name ("cn" and
// "commonname" excepted: they give the entry's name); empty for none.
str ldap_entry_value(int tenant, const str& attribute, const directory_candidate& candidate);
