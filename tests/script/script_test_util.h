// Shared by the script tests: loaded tables and settings, script files served
// from a map instead of the web-file store, a fresh global context per test,
// and counting of log lines.
#pragma once
#include "calls/call_objects.h"
#include "config/account_create.h"
#include "config/catalogue.h"
#include "config/time_policy.h"
#include "storage/table.h"
#include "core/timer.h"
#include "script/call_contexts.h"
#include "script/js_engine.h"
#include "tests/common/loaded_dir.h"
#include <duktape.h>
#include <map>
#include <string>

namespace script_test {

inline std::map<str, str>& files() {
    static std::map<str, str> m;
    return m;
}

inline str read_file(const str& name) {
    auto it = files().find(name);
    return it == files().end() ? str() : it->second;
}

inline int count_lines(const std::string& prefix) {
    int n = 0;
    for (const std::string& t : test_log::texts())
        if (t.rfind(prefix, 0) == 0) n++;
    return n;
}

// Evaluates an expression in the context and gives its string form.
inline std::string eval(duk_context* ctx, const char* code) {
    duk_idx_t top = duk_get_top(ctx);
    std::string out;
    if (duk_peval_string(ctx, code) != 0) out = std::string("error: ") + duk_safe_to_string(ctx, -1);
    else out = duk_safe_to_string(ctx, -1);
    duk_set_top(ctx, top);
    return out;
}

// An account of the type with its type row, as the account operations make
// it; its id.
inline int make_account(int tenant, const char* name, const char* type = "extensions") {
    int account = account_create(tenant, 0, {str(name)}, str(type), true, false).to_int();
    if (account <= 0) return 0;
    int row = table_by_name(str(type)).new_row(true);
    account_init_type_defaults(account, row, str(type));
    return account;
}

// Fires every armed timer of the control queue.
inline void fire_timers() { control_timer_queue.run_due(usec_time(~uint64_t(0) >> 1)); }

}  // namespace script_test

class script_engine_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        // Calls and legs live in memory only: an earlier test's legs would
        // answer for port keys this test reuses.
        cobjs.clear();
        legs.clear();
        script_test::files().clear();
        system_file_read.provide(script_test::read_file);
    }
    void TearDown() override {
        for (int call = 1; call < 100; call++) js_call_context_remove(call);
        js_call_contexts_reap();
        script_test::fire_timers();
        if (js_global_context) js_context_unref(js_global_context, "Global");
        system_file_read.provide(nullptr);
        loaded_dir_test::TearDown();
    }
    void start_global() {
        js_init_global();
        log_clear();
    }
};
