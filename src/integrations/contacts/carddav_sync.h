// The CardDAV side of an extension's contacts sync (RFC 6352, RFC 6578): the
// listing, card fetch, sync-token and change-poll requests, the reading of
// their multistatus answers, and the contacts they write into the personal
// address book.
#pragma once
#include "core/str.h"
#include <vector>

class http_headers;
struct carddav_account;

void carddav_initial_sync(carddav_account& record);
void carddav_get_contacts(carddav_account& record, const std::vector<str>& hrefs);
void carddav_get_sync_token(carddav_account& record);
void carddav_sync_collection(carddav_account& record);
// Started by no step of the sync; kept for an installation that needs them.
void carddav_get_ctag(carddav_account& record);
void carddav_get_all_contacts(carddav_account& record);
void carddav_discover(carddav_account& record);

void carddav_initial_sync_response(const str& key, const str& host, const str& path, int code, const str& body,
                                   const http_headers& headers);
void carddav_contacts_response(const str& key, const str& host, const str& path, int code, const str& body,
                               const http_headers& headers);
void carddav_sync_token_response(const str& key, const str& host, const str& path, int code, const str& body,
                                 const http_headers& headers);
void carddav_sync_collection_response(const str& key, const str& host, const str& path, int code, const str& body,
                                      const http_headers& headers);
void carddav_getctag_response(const str& key, const str& host, const str& path, int code, const str& body,
                              const http_headers& headers);
void carddav_all_contacts_response(const str& key, const str& host, const str& path, int code, const str& body,
                                   const http_headers& headers);
void carddav_discovery_response(const str& key, const str& host, const str& path, int code, const str& body,
                                const http_headers& headers);

// The address book's URL and its collection href (slash at the end).
str carddav_addressbook_url(const carddav_account& record);
str carddav_collection_href(const carddav_account& record);
// Reads one multistatus answer into the record, its card map and the address
// book, appending the hrefs of members to fetch. Elements are known by
// namespace and local name, whatever prefixes and line layout the server uses.
void carddav_read_multistatus(carddav_account& record, const str& body, std::vector<str>& fetch);
// The value of a card line by name ("VERSION", "N", "TEL;TYPE=WORK"), folded
// continuation lines included; empty when absent.
str carddav_card_value(const str& card, const str& name);
str carddav_percent_decode(const str& text);
