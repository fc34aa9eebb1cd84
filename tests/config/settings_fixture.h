// Shared by the settings tests: a fresh working directory per test, the
// registry back at its start state, and hooks that record what the settings
// code asked of the layers above it, the records for the RTP thread's mirror
// among them.
#pragma once
#include "tests/common/work_dir.h"
#include <memory>
#include "config/settings.h"
#include "config/settings_file.h"
#include "config/settings_hooks.h"
#include "core/file.h"
#include "core/log.h"
#include "core/mutex_debug_levels.h"
#include "core/str.h"
#include "storage/storage_config.h"
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace settings_test {

// Built from pointer and length, so a zero byte inside a value does not cut the text a test
// compares.
inline std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
inline str t(const std::string& v) { return str(v.data(), int(v.size())); }

// Every hook call as one line, in order; the pipe items apart.
inline std::vector<std::string>& calls() {
    // One list for the whole program, which outlives each test; SetUp empties it.
    static std::vector<std::string> list;
    return list;
}
inline std::vector<str>& pipe_items() {
    static std::vector<str> list;
    return list;
}
// Two items a and b give "[a,b]", an empty list "[]", so a call with no names still leaves a
// distinct line.
inline std::string joined(const std::vector<str>& list) {
    std::string r = "[";
    for (size_t i = 0; i < list.size(); i++) r += (i ? "," : "") + s(list[i]);
    return r + "]";
}

inline void record_dns(const str& v) { calls().push_back("dns:" + s(v)); }
inline void record_routing(const str& v) { calls().push_back("routing:" + s(v)); }
inline void record_tunnel() { calls().push_back("tunnel"); }
inline void record_codecs(const str& v) { calls().push_back("codecs:" + s(v)); }
inline void record_acme_create(const std::vector<str>& l) { calls().push_back("acme_create:" + joined(l)); }
inline void record_acme_delete(const std::vector<str>& l) { calls().push_back("acme_delete:" + joined(l)); }
inline void record_default_address() { calls().push_back("default_address"); }
inline void record_cloud(int tenant, const str& pub, const str& priv) {
    calls().push_back("cloud:" + std::to_string(tenant) + ":" + s(pub) + ":" + s(priv));
}
inline void record_domain_log(int tenant, const str& v) {
    calls().push_back("domain_log:" + std::to_string(tenant) + ":" + s(v));
}
// Kept outside calls(), so a test can check the order among pipe items but not their order
// relative to the other hooks.
inline void record_pipe(const str& item) { pipe_items().push_back(item); }
// The names of the settings handed to the RTP thread's mirror, in order.
inline std::vector<std::string>& mirrored() {
    static std::vector<std::string> list;
    return list;
}
inline void record_mirror(int index) { mirrored().push_back(s(setting_name(index))); }
inline void record_multicast() { calls().push_back("multicast"); }

// Returns a reference, so a test switches standby by assignment. The state is static because the
// failover hooks take a plain function, which can carry none of its own.
inline bool& standby_flag() {
    static bool on = false;
    return on;
}
inline bool standby_reader() { return standby_flag(); }

// The effects other areas register, recorded instead, and the certificate
// scripts. The configuration's own watchers stay as config_start left them.
inline void watch_dns(int, const str&, const str& v) { record_dns(v); }
inline void watch_routing(int, const str&, const str& v) { record_routing(v); }
inline void watch_tunnel(int, const str&, const str&) { record_tunnel(); }
inline void watch_codecs(int, const str&, const str& v) { record_codecs(v); }
// Watches both cloud settings: whichever one triggers it, the line holds the pair as read from the
// registry, under tenant 0, as in "cloud:0:pub:priv".
inline void watch_cloud(int, const str&, const str&) {
    record_cloud(0, setting_value(setting_cloud_provider_public), setting_value(setting_cloud_provider_private));
}
struct recorded_watch {
    int index;
    setting_watcher fn;
};
// Installing and removing both walk this table, so a watch added here is also taken away again.
inline const recorded_watch recorded_watches[] = {
    {setting_dns_server, watch_dns},
    {setting_ip_routing_list, watch_routing},
    {setting_tunnel_server, watch_tunnel},
    {setting_codec_preference, watch_codecs},
    {setting_cloud_provider_public, watch_cloud},
    {setting_cloud_provider_private, watch_cloud},
};
// SetUp calls this after settings_clear, so resetting the registry adds nothing to the lists it
// has just emptied.
inline void install_recorders() {
    codec_preference_set.provide(record_codecs);
    domain_log_settings_store.provide(record_domain_log);
    rtp_pipe_send.provide(record_pipe);
    setup_multicast_ports.provide(record_multicast);
    setting_written.subscribe(record_mirror);
    js_hook_acme_create.provide(record_acme_create);
    js_hook_acme_delete.provide(record_acme_delete);
    js_hook_create_default_address.provide(record_default_address);
    for (const recorded_watch& w : recorded_watches) setting_watch(w.index, w.fn);
}
// Leaves the provided hooks empty instead of restoring an earlier function, unlike the two
// failover hooks, whose previous functions TearDown puts back.
inline void remove_recorders() {
    codec_preference_set.provide(nullptr);
    domain_log_settings_store.provide(nullptr);
    rtp_pipe_send.provide(nullptr);
    setup_multicast_ports.provide(nullptr);
    setting_written.unsubscribe(record_mirror);
    js_hook_acme_create.provide(nullptr);
    js_hook_acme_delete.provide(nullptr);
    js_hook_create_default_address.provide(nullptr);
    for (const recorded_watch& w : recorded_watches) setting_unwatch(w.index, w.fn);
}

// SetUp loads no settings: a test first puts its files in place, then calls settings_load itself.
class settings_dir_test : public ::testing::Test {
protected:
    // Held by pointer so that the directory begins in SetUp and ends at a chosen point in
    // TearDown.
    std::unique_ptr<scoped_work_dir> work;
    std::string dir;
    // What the failover hooks held before the test, put back afterwards so that later tests do not
    // go on reading standby_flag.
    bool (*previous_checking)() = nullptr;
    bool (*previous_waiting)() = nullptr;

    void SetUp() override {
        work = std::make_unique<scoped_work_dir>("quilm_settings_test");
        dir = work->path;
        calls().clear();
        pipe_items().clear();
        mirrored().clear();
        // A test that stops at a failed ASSERT may leave standby on, so it is reset here and not
        // left to the test.
        standby_flag() = false;
        previous_checking = storage_failover_checking.current();
        previous_waiting = storage_failover_waiting.current();
        storage_failover_checking.provide(standby_reader);
        storage_failover_waiting.provide(standby_reader);
        settings_clear();
        install_recorders();
        // Relative, so it lands in the test's own directory. Tests that switch to another name may
        // end without switching back.
        settings_file_name = str("pbx.xml");
        // These legacy values are globals beside the registry, filled by a load; without the
        // reset, a test could see what an earlier one read.
        legacy_record_start.clear();
        legacy_record_end.clear();
        legacy_mailbox_call.clear();
        legacy_record_times_read = false;
        log_start();
        log_set_stderr(false);
        log_set_length(-1);
        log_set_level(log_general, str("9"));
        // Comes last, so that logged() finds no line written during the setup.
        log_clear();
    }
    void TearDown() override {
        remove_recorders();
        storage_failover_checking.provide(previous_checking);
        storage_failover_waiting.provide(previous_waiting);
        mutex_debug_levels_set(str());
        log_set_filename(str());
        log_set_duration(str());
        // Resets every category, not just the general one raised in SetUp, since a test may have
        // changed others.
        for (int c = 0; c < log_category_count; c++) log_set_level(c, str("0"));
        log_end();
        // Released last, once the log has ended, so none of the steps above runs without the
        // directory.
        work.reset();
    }

    static std::string file(const std::string& path) { return s(load_file(t(path), true)); }
    // A failed ASSERT leaves only this helper: the test is marked failed but runs on with the file
    // not written.
    static void put(const std::string& path, const std::string& text) { ASSERT_TRUE(write_file(t(text), t(path))); }
    // Matches a part of any record still in the buffer, so a test expecting a line to be absent
    // must call log_clear before the step it checks.
    static bool logged(const std::string& needle) {
        for (const auto& r : log_buffer_global().records)
            if (s(r.text).find(needle) != std::string::npos) return true;
        return false;
    }
    static std::string value(int index) { return s(setting_raw_value(index)); }
};

}  // namespace settings_test
