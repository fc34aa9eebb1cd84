// The plug-and-play definitions: which files phones may fetch over HTTP and
// HTTPS and how each is produced (file-name patterns, user agents, where the
// MAC stands, credentials, protocols, encoding, post-processing), read from
// the file the setting pnp_description names (and the files it includes), for
// the system and for each tenant with its own copy; beside them the vendor
// parameters that templates read, the user agents served from the TFTP folder
// and those that get message-waiting notices unasked.
#pragma once
#include "core/int_set.h"
#include "core/str.h"
#include "rest/vendor_parameters.h"
#include <map>
#include <set>
#include <vector>

// One "file" element of the definitions.
struct pnp_definition {
    str encoding;     // "tar", "image", "ulaw", "linear", "binary", "xml"; anything else is a text template
    str resolution;
    str category;
    std::map<str, int> patterns;   // pattern text -> MAC position (-1: no MAC in the name)
    str vendor;
    std::vector<str> user_agents;  // regular expressions; none: every user agent
    bool tftp = true;
    bool http = true;
    bool https = true;
    bool anonymous = false;
    bool log = false;       // the request body goes into the history instead of a file
    int uamac = 0;          // not 0: the MAC is read from the user agent
    bool digest = false;    // Digest instead of Basic when credentials are asked
    str uri_username;       // request parameters carrying an account's credentials
    str uri_password;
    str postprocess;        // lower case
};

using pnp_definition_map = std::multimap<str, pnp_definition>;

// The defined vendor parameters by name (from the system's definitions only).
std::map<str, vendor_parameter>& pnp_parameter_definitions();
// Replaces the tenant's definitions (0: the system's) by those of the text; a
// text whose root is not "plug-and-play" changes nothing.
void pnp_load_definitions(int tenant, const str& text);
// The parser: rows holds the pnp_parms rows still to be deleted at the end of
// a load (reset on); included files are parsed with reset off.
void pnp_parse_definitions(int tenant, const str& text, bool reset, int_set& rows);
// Whether the name is the setting pnp_description or a file it included.
bool pnp_is_definitions_file(const str& name);
// The tenant's own definitions; nullptr when the tenant has none loaded.
const pnp_definition_map* pnp_definitions_of(int tenant);
// The tenant's definitions when it has its own, else the system's; nullptr
// when neither is loaded.
const pnp_definition_map* pnp_definitions_for(int tenant);

// '?' any character (captured), '#' a hexadecimal digit, '*' the rest up to
// the pattern's suffix (captured), letters compared without case.
bool pnp_pattern_match(const str& file_name, const str& pattern, str& captured);
// The part of the path with as many '/' as the pattern has.
str path_tail_for_pattern(const str& path, const str& pattern);
// True for an empty list or a case-insensitive non-empty match of an entry.
bool pnp_user_agent_match(const str& user_agent, const std::vector<str>& expressions);
bool pnp_definition_matches(const pnp_definition& definition, const str& file_name, const str& user_agent);
// The tenant's MWI-notify user agents (else the system's) match.
bool pnp_mwi_notify_match(int tenant, const str& user_agent);
bool is_hex_digit(int c);

// The lower-cased prefix user agents, sorted.
std::vector<str> pnp_prefix_user_agents_sorted();
// The request parameters that carry a password in any definition (uri
// password names): their values are masked wherever a request is logged.
std::set<str> pnp_uri_password_names();

// For the memory report.
int pnp_definition_tenant_count();
int pnp_prefix_user_agent_count();
// {"pnp_mwi_notify":N}, or {} while no tenant has MWI-notify user agents.
str pnp_statistics_json();
// Everything back to the state at start (tests).
void pnp_definitions_clear();
