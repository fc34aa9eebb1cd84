// What the settings code reaches in the layers above it: the immediate effects
// of written settings (DNS, routing, tunnel, codecs, certificate scripts, cloud
// storage) and the pipe to the RTP thread. The start-up installs them; a hook
// that is not installed does nothing.
#pragma once
#include <vector>

class str;

struct settings_hooks {
    // Network layer: the DNS server list, the address-routing list, the tunnel client.
    void (*set_dns_servers)(const str& list) = nullptr;
    void (*update_ip_routing_list)(const str& list) = nullptr;
    void (*tunnel_server_connect)() = nullptr;
    // Codec registry: the preference list, names or payload numbers.
    void (*codec_preference_set)(const str& list) = nullptr;
    // Certificate and start-up scripts.
    void (*js_hook_acme_create)(const std::vector<str>& names) = nullptr;
    void (*js_hook_acme_delete)(const std::vector<str>& names) = nullptr;
    void (*js_hook_create_default_address)() = nullptr;
    // Cloud-storage providers of a tenant (0: the system's own).
    void (*cloud_providers_load)(int tenant, const str& public_json, const str& private_json) = nullptr;
    // The SIP packet log's filter of a tenant, from its log_level cell.
    void (*domain_log_settings_store)(int tenant, const str& log_level) = nullptr;
    // Control thread: posts one complete pipe item to the RTP thread.
    void (*rtp_pipe_send)(const str& item) = nullptr;
    // RTP thread: reopens the multicast sockets from its copy of the settings.
    void (*setup_multicast_ports)() = nullptr;
};

// Replaces every hook at once; a default-constructed value removes them all.
void settings_hooks_install(const settings_hooks& hooks);
const settings_hooks& settings_hooks_installed();
