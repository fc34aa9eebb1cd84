// The account operations of the account-list page: one account with its
// personal details, many accounts from CSV text or changes to existing ones
// from CSV text, and a phone's plug-and-play pairing window.
#pragma once
#include "core/str.h"
#include <map>
#include <vector>

class http_request;
struct event_origin;

// The fields of the add form, as the page and the REST interface send them.
struct account_form {
    str account_ext, account, type, first_name, last_name, position, department, building, room, password,
        web_pass, mb_pin, cell, email, mac, vendor, model, pnp, dialplan, location, csv, csv1;
};

// Acts for the connection's tenant at the level of its session. "extensions":
// one extension named by account_ext (names and numbers separated by "/")
// with the details; an empty type imports csv; "modify" changes accounts from
// csv1; any other type makes one account of that type per blank-separated
// piece of account. The word of the first refusal of the account code
// ("user_exists", "no_username", "invalid_user_type"...) or of a CSV line
// the limits table refuses (its column in refused_field); empty when none.
// The activity notes name the writer by the origin the caller found (a
// session's, or that of the request's Basic credentials).
str account_add_from_form(http_request& connection, const account_form& form, const event_origin& origin,
                          str* refused_field = nullptr);

// The rows of a CSV text: the first line names the columns. The separator is
// the first tab, "," or ";" of the text (after a quoted first field, the
// character after its closing quote), ";" when there is none; a field may be
// quoted, a doubled quote standing for one; a line ends at a line feed
// outside quotes (a CR before it is dropped).
std::vector<std::map<str, str>> csv_rows(const str& text);

// Who acts, for the account code and the activity notes.
struct account_actor {
    int tenant = 0;
    int level = 4;
    event_origin* origin = nullptr;
};
// One account per line: "type" and "alias" (blank-separated names) are
// required; the other columns are written to the account. The columns that
// tie an account to its tenant, type row and names (domain, id, type, alias)
// are never taken from the text. A line with a value the limits table
// refuses ("too_long", "invalid_text") makes no account and is logged.
// The word of the first refused line, empty when none; the column of a value
// past its limit goes to refused_field.
str accounts_import_csv(const str& text, const account_actor& actor, str* refused_field = nullptr);
// The accounts named by "alias" in the actor's tenant get the other columns;
// an unknown name is logged. A line with a value the limits table refuses
// changes nothing: its word is returned (the first one), its column in
// refused_field; empty when every line fitted.
str accounts_update_csv(const str& text, const account_actor& actor, str* refused_field = nullptr);

// The selection actions of the account-list page ("delete_selected",
// "enable_selected", "disable_selected") on the entries of the selection map
// ("accounts": names, "trunk": trunk ids, "adrbook": entry ids,
// "dialplan_<id>": dial plans) that belong to the tenant.
void domain_selection_action(int tenant, const str& type, const str& action, const std::map<str, str>& selection);
// One bulk action word of the account-list page on each blank-separated
// account name of selected in the tenant. The welcome e-mail links to the
// tenant's web address whatever host the request named. The activity notes
// name the writer by the origin given.
void accounts_bulk_action(const event_origin& origin, int tenant, const str& action, const str& selected);

// Opens the phone's pairing window for the minutes from now (0 or less
// closes it) and notes it with each of the phone's extensions.
void mac_set_pairing_window(const str& mac, int minutes, const event_origin& origin);
