// The command line of quilmd: the process-wide option values it sets, the usage
// and version texts, and the parser. The recovery password never stays visible
// in the process's arguments, and reaches a respawned worker outside them.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <vector>

struct command_line_options {
    str program_path;                 // the first argument
    str pid_file;                     // --pidfile; empty: none
    bool detach = true;               // --no-daemon clears it
    bool respawn = false;
    bool show_dict = false;
    int http_port = 0;                // 0: leave the setting alone
    int https_port = 0;
    int ldap_port = 0;
    int log_level = -1;               // -1: leave the settings' levels alone
    str server_dir;                   // ends with "/" once given
    bool downloads_allowed = true;
    bool core_dumps = false;
    bool ipv4 = true;
    bool ipv6 = true;                 // also cleared when the IPv6 test socket fails
    str save_mongodb;
    str key_log_address;              // --key-log-address; empty: no datagrams
    int profiling_threshold = 1000;
    std::vector<str> admin_usernames;  // paired by position with the passwords
    std::vector<str> admin_passwords;
    bool corruption_check = true;
    // Directories of the file sources; empty: the built-in place.
    str admin_dir, user_dir, pnp_dir, js_dir, email_dir, integrations_dir;
};

extern command_line_options options;

enum class parse_outcome {
    run,          // start the server
    bad_option,   // the usage text was written; exit status 1
    version,      // the version lines were written; exit status 0
    bad_directory // --dir could not be entered; exit status 1
};

// Reads the arguments from the second on (see print_usage). Side effects that
// happen at once: --dir changes the directory, --paging false locks memory,
// --version prints; the diagnostic switches, the index check, the settings
// file name and the --save-mongodb address go to their owners. Each
// --admin-password value is wiped from argv after it was read, and passwords
// handed over by a respawn supervisor are taken from the environment.
parse_outcome parse_command_line(int argc, char** argv);
// Back to the defaults (tests).
void options_reset();

void print_usage();
void print_version();

// The environment entry through which a supervisor hands the recovery
// passwords to its workers; each password Base64, separated by blanks.
extern const char* const admin_password_environment;
str admin_passwords_encode(const std::vector<str>& passwords);
std::vector<str> admin_passwords_decode(const str& text);
