// The software update: fetches a list of new files (or a program data file, or
// one stored page) over HTTPS, downloads each file, checks it against the
// SHA-256 fingerprint of the list and puts it in place beside the old one. Two
// flags report a finished and successful update, for which the planned stop
// "update" waits. Nothing unverified is ever written: a plain-HTTP address, a
// file without a SHA-256 fingerprint or a name outside the root fails the item
// and with it the update.
#pragma once
#include "clients/webclient.h"
#include "core/str.h"
#include <cstdint>
#include <deque>

struct software_update_item {
    str tag;      // "file" or "delete"
    str link;     // the https URL of a file
    str hash;     // SHA-256 of the file, 64 lower-case hexadecimal characters
    str name;     // relative to the root
    str rename;   // where an existing file at name is kept; empty: not kept
    str type;     // "executable": made executable
};

struct software_update_status {
    int total = 0;
    int done = 0;
    bool initiated = false;
    bool finished = false;
    bool success = false;
    bool list_success = false;
    str reboot_text;
};

software_update_status& software_update_state();
const std::deque<software_update_item>& software_update_queue();

void software_update_start(const str& url);
// The HTTP responses: the list, and one file.
void software_update_list_received(const str& key, const str& host, const str& path, int code, const str& body,
                                   const http_headers& headers);
void software_update_file_received(const str& key, const str& host, const str& path, int code, const str& body,
                                   const http_headers& headers);
// Handles the queue up to the next download or its end.
void software_update_next();
// finished and success set; a reboot text is written to reboot_event.
void software_update_succeeded();
// finished set, success cleared.
void software_update_failed();

// A relative path inside the root: not empty, not absolute, no ".." and no
// backslash, and not a symbolic link where it ends.
bool software_update_path_safe(const str& path);
// The start name of a former edition of the program, which file items take
// like "quilmd".
extern const char* const former_program_name;

// What the update asks of the machine and the network, replaceable by tests:
// the mode change of a new executable (0 or -1 like chmod), the bytes free to
// unprivileged users in the root's file system (false when unknown), and the
// HTTP GET (webclient_get_url_timeouts; false when not sent).
struct software_update_ops {
    int (*change_mode)(const char* path, unsigned mode);
    bool (*free_space)(uint64_t& bytes);
    bool (*get)(const str& url, webclient_callback response, int connect_ms, int read_ms);
};
// Null members keep the real operation.
void software_update_install_ops(const software_update_ops& ops);
// Back to the state at start, with the real operations (tests).
void software_update_reset();
