// What the settings code reaches in the layers above it, as providers: the pipe
// to the RTP thread, the codec registry, the SIP packet log's tenant filters,
// the multicast sockets and the certificate scripts. The effects of written
// settings are watchers (setting_watch in config/settings.h), not providers.
#pragma once
#include "core/registry.h"
#include <vector>

class str;

// Control thread: posts one complete pipe item to the RTP thread.
extern provider<void(const str& item)> rtp_pipe_send;
// Codec registry: the preference list, names or payload numbers.
extern provider<void(const str& list)> codec_preference_set;
// The SIP packet log's filter of a tenant, from its log_level cell.
extern provider<void(int tenant, const str& log_level)> domain_log_settings_store;
// RTP thread: reopens the multicast sockets from its copy of the settings.
// Filled by the media engine's multicast sockets.
extern provider<void()> setup_multicast_ports;
// Certificate and start-up scripts: certificates for new names, the removal of
// a name's certificate, and the default system address.
// Filled by the JavaScript hooks.
extern provider<void(const std::vector<str>& names)> js_hook_acme_create;
// Filled by the JavaScript hooks.
extern provider<void(const std::vector<str>& names)> js_hook_acme_delete;
// The renewal of the names' certificates, once per name: a renewal request
// does nothing without it.
// Filled by the JavaScript hooks.
extern provider<void(const std::vector<str>& names)> js_hook_acme_renew;
// Filled by the JavaScript hooks.
extern provider<void()> js_hook_create_default_address;
