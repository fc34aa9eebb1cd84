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

inline std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
inline str t(const std::string& v) { return str(v.data(), int(v.size())); }

// Every hook call as one line, in order; the pipe items apart.
inline std::vector<std::string>& calls() {
    static std::vector<std::string> list;
    return list;
}
inline std::vector<str>& pipe_items() {
    static std::vector<str> list;
    return list;
}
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
inline void record_pipe(const str& item) { pipe_items().push_back(item); }
// The names of the settings handed to the RTP thread's mirror, in order.
inline std::vector<std::string>& mirrored() {
    static std::vector<std::string> list;
    return list;
}
inline void record_mirror(const str& name, const str&, bool) { mirrored().push_back(s(name)); }
inline void record_multicast() { calls().push_back("multicast"); }

inline bool& standby_flag() {
    static bool on = false;
    return on;
}
inline bool standby_reader() { return standby_flag(); }

inline settings_hooks recording_hooks() {
    settings_hooks h;
    h.set_dns_servers = record_dns;
    h.update_ip_routing_list = record_routing;
    h.tunnel_server_connect = record_tunnel;
    h.codec_preference_set = record_codecs;
    h.js_hook_acme_create = record_acme_create;
    h.js_hook_acme_delete = record_acme_delete;
    h.js_hook_create_default_address = record_default_address;
    h.cloud_providers_load = record_cloud;
    h.domain_log_settings_store = record_domain_log;
    h.rtp_pipe_send = record_pipe;
    h.setup_multicast_ports = record_multicast;
    return h;
}

class settings_dir_test : public ::testing::Test {
protected:
    std::unique_ptr<scoped_work_dir> work;
    std::string dir;

    void SetUp() override {
        work = std::make_unique<scoped_work_dir>("quilm_settings_test");
        dir = work->path;
        calls().clear();
        pipe_items().clear();
        mirrored().clear();
        standby_flag() = false;
        storage_set_failover_readers(standby_reader, standby_reader);
        settings_clear();
        settings_hooks_install(recording_hooks());
        saved_mirror = media_setting_send.current();
        media_setting_send.provide(record_mirror);
        settings_file_name = str("pbx.xml");
        legacy_record_start.clear();
        legacy_record_end.clear();
        legacy_mailbox_call.clear();
        legacy_record_times_read = false;
        log_start();
        log_set_stderr(false);
        log_set_length(-1);
        log_set_level(log_general, str("9"));
        log_clear();
    }
    void TearDown() override {
        settings_hooks_install(settings_hooks());
        media_setting_send.provide(saved_mirror);
        storage_set_failover_readers(nullptr, nullptr);
        storage_set_setting_reader(nullptr);
        mutex_debug_levels_set(str());
        log_set_filename(str());
        log_set_duration(str());
        for (int c = 0; c < log_category_count; c++) log_set_level(c, str("0"));
        log_end();
        work.reset();
    }

    static std::string file(const std::string& path) { return s(load_file(t(path), true)); }
    static void put(const std::string& path, const std::string& text) { ASSERT_TRUE(write_file(t(text), t(path))); }
    static bool logged(const std::string& needle) {
        for (const auto& r : log_buffer_global().records)
            if (s(r.text).find(needle) != std::string::npos) return true;
        return false;
    }
    static std::string value(int index) { return s(setting_raw_value(index)); }

private:
    decltype(media_setting_send)::function saved_mirror = nullptr;
};

}  // namespace settings_test
