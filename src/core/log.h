// The one logging facility: categories with level thresholds, the system log and
// tenants' own logs. The text of a message is built only after log_enabled (or
// log_enabled_for_domain) said that some log wants it.
#pragma once

class str;

enum log_category {
    log_general = 0, log_sip = 1, log_media = 2, log_app = 3, log_email = 4, log_webserver = 5,
    log_register = 6, log_snmp = 7, log_trunk = 8, log_soap = 9, log_prov = 10, log_webclient = 11,
    log_pstn = 12, log_tls = 13, log_ldap = 14, log_packets = 15, log_config = 16, log_acme = 17,
    log_dns = 18, log_bill = 19, log_script = 20, log_csta = 21, log_crm = 22, log_rps = 23,
    log_mongodb = 24
};
constexpr int log_category_count = 25;

bool log_enabled(int category, int level);
bool log_enabled_for_domain(int category, int level, int domain_id);
void log_message(int category, int level, int domain_id, const str& text, const str& attachment);
void log_message_for_domain(int category, int level, int domain_id, const str& text, const str& attachment);
int log_level(int category);
int log_level_for_domain(int category, int domain_id);
