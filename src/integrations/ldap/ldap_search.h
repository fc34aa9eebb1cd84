// The SearchRequest: candidates from the bound tenant's accounts, the bound
// user's and the tenant's address books and synced contacts, kept when they
// pass the base name and the filter, merged by display name and answered as
// entries, within the size limit, the filter length limit and a time budget.
#pragma once
#include <cstdint>

class tcp_connection;
class str;
class usec_time;

void ldap_search(tcp_connection& connection, const str& message_id, const str& request);
// Counts one examined candidate; on every hundredth it reads the clock and
// allows going on only within 100 ms of the start.
bool ldap_search_in_time(int& counter, const usec_time& start);
// The display name as the value of "cn=%s" (RFC 4514 escapes).
str ldap_dn_escape(const str& name);
// Backslashes dropped, each keeping the byte after it; no hexadecimal forms.
str ldap_unescape(const str& text);
