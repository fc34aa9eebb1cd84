// The one logging facility: categories with level thresholds, the system log and
// tenants' own logs. The text of a message is built only after log_enabled (or
// log_enabled_for_domain) said that some log wants it.
#pragma once
#include "core/clock.h"
#include "core/log_limit.h"   // the limited forms of the log statements (LOG_LIMITED)
#include "core/str.h"
#include <cstdint>
#include <deque>

enum log_category {
    log_general = 0, log_sip = 1, log_media = 2, log_app = 3, log_email = 4, log_webserver = 5,
    log_register = 6, log_snmp = 7, log_trunk = 8, log_soap = 9, log_prov = 10, log_webclient = 11,
    log_pstn = 12, log_tls = 13, log_ldap = 14, log_packets = 15, log_config = 16, log_acme = 17,
    log_dns = 18, log_bill = 19, log_script = 20, log_csta = 21, log_crm = 22, log_rps = 23,
    log_mongodb = 24
};
constexpr int log_category_count = 25;

// One logged message.
struct log_record {
    int32_t level = 0;
    int32_t category = 0;
    int32_t tenant = 0;       // domain id; 0 for the system
    usec_time time;           // wall clock
    str text;
    str attachment;           // shown below the text (a packet, a body); usually empty
};

// The state of one log: the system's, or one tenant's.
struct log_buffer {
    std::deque<log_record> records;   // oldest first
    usec_time stop_time;              // when set, the first later record stops the log
    bool stopped = false;
    int32_t thresholds[log_category_count] = {};
    int32_t length_limit = 0;         // most records kept; negative keeps all, 0 keeps none
    str last_text;
    str last_attachment;
    int32_t repeat_count = 0;         // repetitions of the last message not yet recorded
    usec_time repeat_start;           // scheduler clock: when the first of them came
    int32_t last_level = 0;
    int32_t last_category = 0;
    int32_t last_tenant = 0;
};

// ---- log statements ----
// Pattern at every log site: E = log_enabled(C, L), D = T > 0 && log_enabled_for_domain(C, L, T);
// only when E or D is the text formatted, then handed to log_message (E) and
// log_message_for_domain (D). Both tests answer false off the control thread,
// before log_start and after log_end.
bool log_enabled(int category, int level);
bool log_enabled_for_domain(int category, int level, int domain_id);
// Record with folding of identical consecutive messages; secrets in the text and
// the attachment are masked first. No level test of their own. A count of
// repeats is written when another message comes, and at the latest
// log_fold_seconds after its first repeat (a timer of the control thread),
// which ends the run: the message's next occurrence is written in full.
constexpr int log_fold_seconds = 60;
void log_message(int category, int level, int domain_id, const str& text, const str& attachment = empty_str);
void log_message_for_domain(int category, int level, int domain_id, const str& text,
                            const str& attachment = empty_str);
// A record's text is at most log_text_bytes once escaped (a longer one is
// cut, saying how much), so that a line of the log, its level and time
// before the text, is at most log_line_bytes; an attachment is shown below
// it as it came.
constexpr int log_line_bytes = 4096;
constexpr int log_text_bytes = log_line_bytes - 32;
// A peer's text (a header, a token, a Call-ID) as a line quotes it: its
// first log_quote_bytes (whole characters), then " ... (N bytes more)".
constexpr int log_quote_bytes = 256;
str log_quote(const str& peer_text);
// The one form of a system-log statement: the text (and attachment) arguments
// are evaluated only when the category's level lets the line through.
#define LOG_AT(category, level, domain_id, ...)                                   \
    do {                                                                          \
        if (log_enabled(category, level)) log_message(category, level, domain_id, __VA_ARGS__); \
    } while (0)
// The same for a line that concerns a tenant: it also goes to the tenant's own log
// when that admits it (domain_id above 0). The text is evaluated once, and only
// when one of the two logs wants the line.
#define LOG_AT_WITH_DOMAIN(category, level, domain_id, text)                                       \
    do {                                                                                           \
        int log_domain_ = (domain_id);                                                             \
        bool log_system_ = log_enabled(category, level);                                           \
        bool log_own_ = log_domain_ > 0 && log_enabled_for_domain(category, level, log_domain_);   \
        if (log_system_ || log_own_) {                                                             \
            str log_text_ = (text);                                                                \
            if (log_system_) log_message(category, level, log_domain_, log_text_);                 \
            if (log_own_) log_message_for_domain(category, level, log_domain_, log_text_);         \
        }                                                                                          \
    } while (0)

// What every log_event_* setting is at first: lines up to it are written.
constexpr int log_default_level = 5;

// Thresholds, for components that decide how much detail to produce; 0 for an
// unknown category. The domain form is the larger of the system's and the tenant's.
int log_level(int category);
int log_level_for_domain(int category, int domain_id);

// ---- life cycle (start-up code) ----
// Makes the calling thread the control thread and lets logging run; the
// limited lines (below) begin without counts.
void log_start();
// Stops all logging; called before every exit of the process.
void log_end();
// A line that may come before log_start and must reach the operator even
// then (a registration that refuses the start while the areas start):
// written to standard error at once and kept, and recorded when log_start
// lets logging run, if its level passes then (level 0 always does). Once
// logging runs it is LOG_AT's line.
void log_start_line(int category, int level, const str& text);

// ---- configuration (settings and start-up code) ----
// Threshold from a setting text: an integer text gives its value, "true" in any
// case gives 5, anything else 0. Unknown categories are ignored.
void log_set_level(int category, const str& text);
void log_set_level_for_domain(int domain_id, int category, const str& text);
void log_set_length(int limit);
void log_set_length_for_domain(int domain_id, int limit);
// Empty or "never" lets the log run without end; a number of seconds lets it run
// that long from now and then stop. Start-up and later changes both call it, so a
// restart begins a new period rather than leaving the log silent.
void log_set_duration(const str& text);
void log_set_duration_for_domain(int domain_id, const str& text);
// Log file name; a "$" in it stands for the local date YYYY-MM-DD (one file per day).
void log_set_filename(const str& pattern);
// Days of daily log files kept (setting log_keep, default 3); 0 or less keeps all.
void log_set_keep(const str& days);
void log_set_stderr(bool on);
void log_set_syslog(const str& destination);
// A tenant's log settings: blank-separated key=value items (length, duration and
// the category keys general, sip, media, app, ...).
void log_apply_domain_settings(int domain_id, const str& settings);
// Name of the system setting holding the category's threshold ("log_event_sip");
// empty for PACKETS, which has none, and for an unknown category.
const char* log_level_setting_name(int category);

// ---- access for the web interface and tenant management ----
log_buffer& log_buffer_global();
log_buffer& log_buffer_for_domain(int domain_id);   // created empty when absent
void log_clear();
void log_clear_for_domain(int domain_id);
void log_remove_domain(int domain_id);
// Display name of a category ("SIP"); an unknown category gives entry 0.
const str& log_category_names(int category);
// "[level] YYYYMMDDhhmmss: text" in local time, then a line feed and the
// attachment when there is one.
str log_format_line(const log_record& record);

// Passwords, SIP Authorization and Proxy-Authorization values and SDP crypto
// keys replaced by "********"; the same value back when there is nothing to mask.
str log_mask_secrets(const str& text);
// The copy of a SIP message sent over a stream connection that the packet log
// shows: over TLS, a transfer NOTIFY ("Event: refer") with its sipfrag body
// shown as "SIP/2.0 200 Ok" and a length of 16; anything else as it went out.
str packet_log_text(bool tls, const str& message);

// Tests pin the wall clock of new records; nullptr restores the real clock.
void log_set_time_source(usec_time (*now)());
