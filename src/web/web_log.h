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

// A line that a client can cause with any request is LOG_LIMITED_WITH_DOMAIN's
// (core/log.h): limited per site and client address.

inline void web_log_write(int category, int level, int tenant, bool system, bool domain, const str& text,
                          const str& detail = empty_str) {
    if (system) log_message(category, level, tenant, text, detail);
    if (domain) log_message_for_domain(category, level, tenant, text, detail);
}
