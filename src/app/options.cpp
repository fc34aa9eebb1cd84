/*
 * Turns the argument vector into the process-wide options and a few settings owned by other
 * modules. parse_command_line walks the arguments once from left to right; apply_valued handles
 * the options with a value, the loop itself the bare switches, and each takes effect as soon as it
 * is read. Recovery passwords get special care: they are wiped from argv, and those handed over in
 * the environment are added after a complete pass. The encode and decode functions are the two
 * sides of that handover.
 */
#include "app/options.h"
#include "app/platform.h"
#include "core/version.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/resource_scope.h"
#include "storage/disk_table.h"
#include "storage/storage_config.h"
#include "util/encoding.h"
#include "util/text.h"
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

command_line_options options;

const char* const admin_password_environment = "QUILM_ADMIN_PASSWORDS";

namespace {

// This text only informs; the parser does not read it. A new option also needs an entry in
// valued_options and a branch in apply_valued, or a branch in parse_command_line if it is a bare
// switch.
const char* const usage_lines[] = {
    "usage: quilmd",
    "--http-port <n>: set http port",
    "--https-port <n>: set https port",
    "--ldap-port <n>: set ldap port",
    "--admin-dir <dir>: Set directory for administrator web files",
    "--user-dir <dir>: Set directory for user web files",
    "--pnp-dir <dir>: Set directory for PnP files",
    "--js-dir <dir>: Set directory for JS files",
    "--email-dir <dir>: Set directory for email files",
    "--integrations-dir <dir>: Set directory for integration files",
    "--log: Set log level",
    "--config <f>: read configuration from file f",
    "--log-memory: Set threshold for logging memory (in KB)",
    "--log-time: Set threshold for logging time (in ms)",
    "--log-location: Log last location",
    "--log-path: Log internal stack paths",
    "--pidfile <f>: Write PID to file f",
    "--dir <dir>: Set root directory",
    "--serverdir <dir>: Set server-instance directory",
    "--no-daemon: Do not detach from tty",
    "--admin-username <username>: Set a recovery username for the admin account",
    "--admin-password <password>: Set a recovery password for the admin account",
    "--profiling-threshold: Set the profiling threshold (0..100)",
    "--respawn: Automatically respawn process after exit",
    "--paging <true|false>: Enable or disable paging",
    "--core: Enable core dumps",
    "--ignore-corrupt: Ignore corrupted files during start",
    "--check-index: Check the index files",
    "--disable-downloads: Disable downloading of configuration data",
    "--ipv4 <true|false>: Use IPv4",
    "--ipv6 <true|false>: Use IPv6",
    "--version: report version",
    "--key-log-address <ip-adr:port>: Set IP address for logging TLS keys",
};

void write_stderr(const str& text) {
    if (!text.empty()) fwrite(text.data(), 1, size_t(text.length()), stderr);
}

str directory_error(const char* dir) {
    str line("Cannot change to directory ");
    line += str(dir);
    line += '\n';
    return line;
}

// Any word other than true_str, compared without regard to letter case, counts as false and is not
// reported, so a mistyped value for --ipv4 switches IPv4 off.
bool is_true_word(const char* text) { return str(text).equals_nocase(true_str); }

// The options that take a value; the value is the next argument.
const char* const valued_options[] = {
    "--http-port", "--https-port", "--ldap-port", "--admin-dir", "--user-dir", "--pnp-dir", "--js-dir",
    "--email-dir", "--integrations-dir", "--log", "--config", "--log-memory", "--log-time", "--log-location",
    "--pidfile", "--dir", "--serverdir", "--paging", "--ipv4", "--ipv6", "--save-mongodb",
    "--profiling-threshold", "--admin-username", "--admin-password", "--key-log-address",
};

// The whole argument has to match: the form --http-port=80 is not known here and ends as a parse
// error.
bool takes_value(const char* arg) {
    for (const char* o : valued_options)
        if (strcmp(arg, o) == 0) return true;
    return false;
}

// Overwrites the text in place so that /proc/<pid>/cmdline no longer shows it.
void wipe(char* text) {
    if (text) memset(text, 0, strlen(text));
}

// Passwords handed over here are added behind those from the command line. The text is decoded
// before it is wiped, since getenv returns a pointer into the environment itself and not a copy.
void take_passwords_from_environment() {
    char* value = getenv(admin_password_environment);
    if (!value) return;
    for (const str& p : admin_passwords_decode(str(value)))
        if (!p.empty()) options.admin_passwords.push_back(p);
    // The environment block stays readable in /proc/<pid>/environ after
    // unsetenv, so the text itself is wiped first.
    wipe(value);
    unsetenv(admin_password_environment);
}

// One option with its value; false when the directory of --dir cannot be entered.
bool apply_valued(const char* name, char* value_text) {
    str value(value_text);
    // The chain must have a branch for each name in valued_options, because a name without one
    // would be swallowed together with its value and without an error. Numbers are converted here:
    // --log-memory 512 sets a threshold of 512 * 1024 = 524288 bytes.
    if (strcmp(name, "--http-port") == 0) options.http_port = value.to_int();
    else if (strcmp(name, "--https-port") == 0) options.https_port = value.to_int();
    else if (strcmp(name, "--ldap-port") == 0) options.ldap_port = value.to_int();
    else if (strcmp(name, "--admin-dir") == 0) options.admin_dir = value;
    else if (strcmp(name, "--user-dir") == 0) options.user_dir = value;
    else if (strcmp(name, "--pnp-dir") == 0) options.pnp_dir = value;
    else if (strcmp(name, "--js-dir") == 0) options.js_dir = value;
    else if (strcmp(name, "--email-dir") == 0) options.email_dir = value;
    else if (strcmp(name, "--integrations-dir") == 0) options.integrations_dir = value;
    else if (strcmp(name, "--log") == 0) options.log_level = value.to_int();
    else if (strcmp(name, "--config") == 0) settings_file_name = value;
    else if (strcmp(name, "--log-memory") == 0) resource_scope_set_memory_threshold(value.to_long() * 1024);
    else if (strcmp(name, "--log-time") == 0) resource_scope_set_time_threshold(value.to_int());
    else if (strcmp(name, "--log-location") == 0) resource_scope_set_crash_location(is_true_word(value_text));
    else if (strcmp(name, "--pidfile") == 0) options.pid_file = value;
    else if (strcmp(name, "--dir") == 0) {
        // Going on in the wrong directory would make a fresh installation there.
        if (!value.empty() && chdir(value_text) != 0) return false;
    } else if (strcmp(name, "--serverdir") == 0) {
        options.server_dir = value;
        // File names can then be appended directly: /srv/pbx becomes /srv/pbx/, and a path that
        // already ends in a slash stays as it is.
        if (!options.server_dir.ends_with("/")) options.server_dir += '/';
    } else if (strcmp(name, "--paging") == 0) {
        // Paging stays on unless it is refused: only false_str locks the memory, and any other
        // word does nothing.
        if (value.equals_nocase(false_str)) platform().lock_all_memory();
    } else if (strcmp(name, "--ipv4") == 0) options.ipv4 = is_true_word(value_text);
    else if (strcmp(name, "--ipv6") == 0) options.ipv6 = is_true_word(value_text);
    else if (strcmp(name, "--save-mongodb") == 0) {
        options.save_mongodb = value;
        storage_set_save_mongodb_url(value);
    } else if (strcmp(name, "--key-log-address") == 0) {
        options.key_log_address = value;
    } else if (strcmp(name, "--profiling-threshold") == 0) options.profiling_threshold = value.to_int();
    else if (strcmp(name, "--admin-username") == 0) {
        if (!value.empty()) options.admin_usernames.push_back(value);
    } else if (strcmp(name, "--admin-password") == 0) {
        if (!value.empty()) options.admin_passwords.push_back(value);
        wipe(value_text);
    }
    return true;
}

}  // namespace

// Returns at the first argument that fails, at --version, or after the last one; what earlier
// arguments set stays in force. An option that needs a value but comes last fails the bounds
// check, falls through the switches and is reported as an error. The value is taken whatever it
// looks like, so in --pidfile --core the second word becomes the file name. A lone -- is skipped
// and does not end the options.
parse_outcome parse_command_line(int argc, char** argv) {
    if (argc > 0 && argv[0]) {
        options.program_path = str(argv[0]);
        program_file_name = options.program_path;
    }
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (takes_value(arg) && i + 1 < argc) {
            if (!apply_valued(arg, argv[i + 1])) {
                write_stderr(directory_error(argv[i + 1]));
                return parse_outcome::bad_directory;
            }
            i++;
        } else if (strcmp(arg, "--") == 0) {
        } else if (strcmp(arg, "--log-path") == 0) {
            stack_monitor_set_recording(true);
        } else if (strcmp(arg, "--no-daemon") == 0) {
            options.detach = false;
        } else if (strcmp(arg, "--respawn") == 0) {
            options.respawn = true;
        } else if (strcmp(arg, "--disable-downloads") == 0) {
            options.downloads_allowed = false;
        } else if (strcmp(arg, "--core") == 0) {
            options.core_dumps = true;
        } else if (strcmp(arg, "--show-dict") == 0) {
            options.show_dict = true;
        } else if (strcmp(arg, "--ignore-corrupt") == 0) {
            options.corruption_check = false;
        } else if (strcmp(arg, "--check-index") == 0) {
            set_index_verification(true);
        } else if (strcmp(arg, "--version") == 0) {
            print_version();
            return parse_outcome::version;
        } else {
            str line("Error parsing ");
            line += str(arg);
            line += '\n';
            write_stderr(line);
            print_usage();
            return parse_outcome::bad_option;
        }
    }
    // Reached only when every argument was accepted; after a bad option or --version the
    // environment entry stays as it was.
    take_passwords_from_environment();
    return parse_outcome::run;
}

// Options live partly in other modules, so resetting the struct is not enough: a setter the parser
// calls needs its counterpart here. A changed working directory, locked memory and a removed
// environment entry are not brought back.
void options_reset() {
    options = command_line_options();
    settings_file_name = str("pbx.xml");
    resource_scope_set_memory_threshold(0);
    resource_scope_set_time_threshold(0);
    resource_scope_set_crash_location(false);
    stack_monitor_set_recording(false);
    set_index_verification(false);
    storage_set_save_mongodb_url(str());
}

void print_usage() {
    str text;
    for (const char* line : usage_lines) {
        text += str(line);
        text += crlf_str;
    }
    write_stderr(text);
}

// Goes to standard error like the usage text, so a script has to read that stream to get the
// version.
void print_version() {
    str text("Version: ");
    text += version_string();
    text += " Linux64\nDate: ";
    text += build_date_string();
    text += ' ';
    text += build_time_string();
    text += '\n';
    write_stderr(text);
}

// Base64 contains no blank, so a blank can separate the passwords whatever characters they hold:
// abc and de become YWJj ZGU=.
str admin_passwords_encode(const std::vector<str>& passwords) {
    std::vector<str> parts;
    for (const str& p : passwords) parts.push_back(base64_encode(p, -1));
    return str_join(parts, ' ');
}

std::vector<str> admin_passwords_decode(const str& text) {
    std::vector<str> out;
    // Empty parts, as from an empty text or two blanks in a row, are skipped and give no empty
    // password.
    for (const str& part : str_split(text, ' ', -1))
        if (!part.empty()) out.push_back(base64_decode(part));
    return out;
}
