// The web server's log statement: a line about a tenant goes to the system
// log and, for a tenant id above 0, to the tenant's own log too. As with
// LOG_AT, the text (and detail) are built only when one of the logs takes the
// line.
#pragma once
#include "core/log.h"

#define LOG_WEB(category, level, tenant, ...)                                                            \
    do {                                                                                                 \
        const int web_log_tenant_ = (tenant);                                                            \
        const bool web_log_system_ = log_enabled(category, level);                                       \
        const bool web_log_domain_ = web_log_tenant_ > 0 && log_enabled_for_domain(category, level, web_log_tenant_); \
        if (web_log_system_ || web_log_domain_)                                                          \
            web_log_write(category, level, web_log_tenant_, web_log_system_, web_log_domain_, __VA_ARGS__); \
    } while (0)

// The same for a line that a client can cause with any request: limited per
// site and client address (core/log.h); `source` is the address text.
#define LOG_WEB_LIMITED(category, level, tenant, source, ...)                                            \
    do {                                                                                                 \
        static const log_limit_site web_log_site_{};                                                     \
        const int web_log_tenant_ = (tenant);                                                            \
        const int web_log_sinks_ =                                                                       \
            (log_enabled(category, level) ? log_limit_system : 0) |                                      \
            (web_log_tenant_ > 0 && log_enabled_for_domain(category, level, web_log_tenant_) ? log_limit_tenant : 0); \
        if (web_log_sinks_)                                                                              \
            log_limited_message(web_log_site_, source, web_log_sinks_, category, level, web_log_tenant_, __VA_ARGS__); \
    } while (0)

inline void web_log_write(int category, int level, int tenant, bool system, bool domain, const str& text,
                          const str& detail = empty_str) {
    if (system) log_message(category, level, tenant, text, detail);
    if (domain) log_message_for_domain(category, level, tenant, text, detail);
}
