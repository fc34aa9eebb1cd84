// What account administration reaches in the layers above the configuration:
// voicemail caches, scripts, the registrar, phone notification and the feature
// follow-ups of changed settings. The start-up installs them; a hook that is not
// installed does the least the caller can live with, as noted per hook.
#pragma once
#include <cstdint>

class str;

struct account_admin_hooks {
    // Voicemail: drops the tenant's mailbox-group reachability cache. Without
    // it there is no cache to drop.
    void (*mailbox_group_cache_clear)(int tenant) = nullptr;

    // Scripts: the EPID the emergency-location script computes; "found" false
    // keeps the account's own epid setting. Without it the setting counts.
    str (*epid_from_script)(int tenant, int account, bool& found) = nullptr;
    // Scripts: "endpoint-create" or "endpoint-delete" for the account.
    void (*location_event)(int account, const str& event) = nullptr;
    // Scripts: the Event text a phone with this user agent needs to restart or
    // resync. Without it nothing is sent.
    str (*check_sync_event)(const str& user_agent, bool reboot) = nullptr;

    // Registrar and phones: tells one registration (SIP NOTIFY in its dialog,
    // or an HTTP POST for an http(s) contact).
    void (*subscription_send_notify)(int tenant, int registration, const str& event, const str& content_type,
                                     const str& body) = nullptr;
    // Registrar: the registration-lost report at the account's log level.
    void (*registration_event_report)(int account, const str& text) = nullptr;
    // Registrar: appends an ended binding to the account's history.
    void (*registration_history_add)(int tenant, int account, int64_t wall_seconds, const str& user_agent,
                                     const str& address, const str& contact, int remaining) = nullptr;
    // Housekeeping: counts one removed binding (system, tenant, account) and
    // refreshes the registration statistics.
    void (*registration_removed)(int tenant, int account) = nullptr;
    // Call records: the extension's last call time becomes now.
    void (*extension_touch_lastcall)(int account) = nullptr;
    // Media engine: drops a file from the audio caches and deletes it.
    void (*media_file_invalidate)(int tenant, const str& path, bool keep) = nullptr;

    // Registrar: the credential lists of the account's live registrations.
    void (*registrations_update_credentials)(int account) = nullptr;
    // Service flags: recomputes and reports the flag's state now.
    void (*service_flag_evaluate)(int account) = nullptr;
    // Call queues: logs the agent in to (or out of) every queue of its tenant.
    void (*acd_agent_login_all)(int account, bool login) = nullptr;
    // Scheduled calls: the account's wake-up call at the next local hour:minute,
    // and its removal.
    void (*wakeup_schedule)(int account, int hour, int minute) = nullptr;
    void (*wakeup_cancel)(int account) = nullptr;

    // Features: the follow-up of a stored setting that belongs to the layers
    // above (call forwarding states, hot-desk targets, wake-up schedule, agent
    // log-in, service flags, MWI, CSTA and BLF watchers, e-mail index...).
    void (*setting_changed)(int account, const str& name, const str& old_value, const str& new_value) = nullptr;
};

void account_admin_hooks_install(const account_admin_hooks& hooks);
const account_admin_hooks& account_admin_hooks_installed();
