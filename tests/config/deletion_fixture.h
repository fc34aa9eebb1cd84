// Shared by the deletion tests: the notice of changed media files (which never
// removes a file: the deletions remove theirs first) and every call the
// deletions make into the layers above, recorded in order.
#pragma once
#include "account_fixture.h"
#include "config/account_change.h"
#include "config/account_delete.h"
#include "config/adrbook_list.h"
#include "config/media_file_removal.h"
#include "config/settings_hooks.h"
#include "config/tenant_delete.h"
#include "config/trunk_activation.h"
#include "config/wipe_list.h"
#include "core/file.h"
#include "core/log.h"
#include "core/str.h"
#include <string>
#include <vector>

namespace deletion_test {

using account_test::s;
using account_test::t;

// A static inside an inline function gives one list for the whole program, however many test files
// include this header. It outlives the single test, so SetUp has to empty it.
inline std::vector<std::string>& calls() {
    static std::vector<std::string> list;
    return list;
}
inline void record(const std::string& line) { calls().push_back(line); }
inline std::string n(int v) { return std::to_string(v); }

// The quiet flag is not part of the recorded line, so tests built on this cannot tell a quiet
// notice from a loud one.
inline void on_invalidate(int tenant, const str& name, bool quiet) {
    (void)quiet;
    record("invalidate " + n(tenant) + " " + s(name));
}
inline void on_chat_remove(int tenant, int conversation, int64_t time) {
    record("chat " + n(tenant) + " " + n(conversation) + " " + std::to_string(time));
}
inline void on_account_deleted(int tenant, int account) { record("deleted " + n(tenant) + " " + n(account)); }
inline void on_apps_removed(int tenant, int account) { record("apps " + n(tenant) + " " + n(account)); }
inline void on_domain_deleted(int tenant) { record("domain_deleted " + n(tenant)); }
inline void on_group_cache(int tenant) { record("mailbox_groups " + n(tenant)); }
inline void on_trunk_remove(const str& trunk) { record("trunk_remove " + s(trunk)); }
// A whole batch makes one line: the names a and b give "acme_delete a b", and an empty batch gives
// just "acme_delete".
inline void on_acme_delete(const std::vector<str>& names) {
    std::string line = "acme_delete";
    for (const str& name : names) line += " " + s(name);
    record(line);
}

class deletion_dir_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        calls().clear();
        for (int category : {log_config, log_webserver, log_trunk, log_media, log_app}) log_set_level(category, str("9"));
        // This hook and the acme one may have a provider already, so it is kept and given back in
        // TearDown. The other provided hooks are simply emptied there.
        previous_invalidate = invalidate_media_file.current();
        invalidate_media_file.provide(on_invalidate);
        chat_index_remove.provide(on_chat_remove);
        mailbox_group_cache_clear.provide(on_group_cache);
        trunk_remove.provide(on_trunk_remove);
        js_hook_acme_delete_previous = js_hook_acme_delete.current();
        js_hook_acme_delete.provide(on_acme_delete);
        // Subscribers are added beside those already present instead of replacing them, so each of
        // the three needs its own unsubscribe in TearDown, or it would go on recording in later
        // tests.
        account_deleted.subscribe(on_account_deleted);
        account_apps_removed.subscribe(on_apps_removed);
        domain_deleted.subscribe(on_domain_deleted);
    }
    // The hooks and log levels are undone first and the base class last, in the reverse order of
    // SetUp.
    void TearDown() override {
        invalidate_media_file.provide(previous_invalidate);
        chat_index_remove.provide(nullptr);
        mailbox_group_cache_clear.provide(nullptr);
        trunk_remove.provide(nullptr);
        js_hook_acme_delete.provide(js_hook_acme_delete_previous);
        account_deleted.unsubscribe(on_account_deleted);
        account_apps_removed.unsubscribe(on_apps_removed);
        domain_deleted.unsubscribe(on_domain_deleted);
        for (int category : {log_config, log_webserver, log_trunk, log_media, log_app}) log_set_level(category, str("0"));
        account_test::account_dir_test::TearDown();
    }
    // Media files below the root directory, each holding its own name.
    static void media(const std::vector<std::string>& names) {
        // A failed ASSERT_TRUE leaves this helper but not the test that called it, which goes on
        // with the remaining files unwritten.
        for (const std::string& name : names) ASSERT_TRUE(write_file(t(name), t(name)));
    }
    // The line must match in full, but its place and how often it occurs do not matter. A test
    // that cares about order compares calls() itself.
    static bool called(const std::string& line) {
        for (const std::string& c : calls())
            if (c == line) return true;
        return false;
    }
    void (*previous_invalidate)(int, const str&, bool) = nullptr;
    void (*js_hook_acme_delete_previous)(const std::vector<str>&) = nullptr;
};

}  // namespace deletion_test
