// An extension's mirror of its provider address book: the sync record of each
// extension, the OAuth 2.0 token requests that authorise it (RFC 6749), and the
// timers that refresh the token and start the listing and the change poll.
#pragma once
#include "core/str.h"
#include "core/timer.h"
#include <map>

class http_headers;

// What the sync remembers of one address-book member, by href.
struct carddav_card {
    str href, etag, first, last, work, cell;
};

struct carddav_account {
    carddav_account();
    ~carddav_account();
    carddav_account(const carddav_account&) = delete;
    carddav_account& operator=(const carddav_account&) = delete;

    str domain_id;
    str account_id;
    str access_token;
    str refresh_token;
    str expires_in;
    str token_type;
    str principals_url;
    str email;
    str sync_token;
    str ctag;
    str display_name;
    str scope;
    str client_id;
    str client_secret;
    str redirect_uri;
    timer initial_sync_timer;
    timer sync_timer;
    timer refresh_timer;
    // Keyed by the percent-decoded href, so that a server writing one member's
    // href in two spellings still names one member.
    std::map<str, carddav_card> cards;
};

// Control thread only.
std::map<int, carddav_account>& carddav_accounts();
carddav_account* carddav_account_find(int account);

// The installation's provider addresses and OAuth client, read from
// "carddav.json" in the root directory ("token_url", "principals_url",
// "discovery_url", "scope", "client_id", "client_secret"): no client and no
// address ships with the system, so without the file every request meets an
// empty host and fails.
struct carddav_installation {
    str token_url, principals_url, discovery_url, scope, client_id, client_secret;
};
carddav_installation carddav_installation_values();
// The scope, client id and redirect URI the consent page needs (the secret
// never leaves): the system settings when "cdav_scope" is set, else the
// installation's with the out-of-band redirect.
void carddav_client_values(str& scope, str& client_id, str& redirect_uri);

// The user-settings entries: "carddav_authcode" (an empty code polls at once)
// and "carddav_logout" with "logout".
void carddav_authcode_entered(int tenant, int account, const str& code);
void carddav_logout_entered(int account, const str& value);

void carddav_request_token(carddav_account& record, int tenant, int account, const str& code);
void carddav_token_response(const str& key, const str& host, const str& path, int code, const str& body,
                            const http_headers& headers);
void carddav_refresh_token(carddav_account& record);
void carddav_refresh_response(const str& key, const str& host, const str& path, int code, const str& body,
                              const http_headers& headers);
void carddav_timer_token_refresh(const str& account);
void carddav_timer_initial_sync(const str& account);
void carddav_timer_sync(const str& account);

// Seconds until the refresh: the lifetime less 10, or 60 when that leaves
// nothing.
int carddav_refresh_delay(const str& expires_in);
// The "Authorization: Bearer" line of the record's token, CR and LF removed
// so that no token adds a header line.
str carddav_bearer_line(const carddav_account& record);

// Registers the user-settings entries and the timer callbacks' names.
void carddav_start();
