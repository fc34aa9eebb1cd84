// The global script context for the tests of the areas that call into the
// scripts: the named script files are served in place of the installation's,
// a fresh global context is made with them, and both go at the end of the
// scope, so that a test sees what the script of the running daemon would do.
#pragma once
#include "config/time_policy.h"
#include "core/str.h"
#include "script/js_engine.h"
#include <duktape.h>
#include <map>
#include <string>

class global_script {
public:
    // The script files by name.
    using script_files = std::map<std::string, std::string>;
    global_script() : global_script(script_files()) {}
    explicit global_script(const script_files& scripts) {
        files() = scripts;
        previous_ = system_file_read.current();
        system_file_read.provide(read);
        if (js_global_context) js_context_unref(js_global_context, "Global");
        js_init_global();
    }
    ~global_script() {
        if (js_global_context) js_context_unref(js_global_context, "Global");
        system_file_read.provide(previous_);
        files().clear();
    }
    global_script(const global_script&) = delete;
    global_script& operator=(const global_script&) = delete;

    // The string form of an expression evaluated in the context.
    std::string eval(const char* code) const {
        if (!js_global_context) return "no context";
        duk_context* ctx = js_global_context;
        duk_idx_t top = duk_get_top(ctx);
        std::string out;
        if (duk_peval_string(ctx, code) != 0) out = std::string("error: ") + duk_safe_to_string(ctx, -1);
        else out = duk_safe_to_string(ctx, -1);
        duk_set_top(ctx, top);
        return out;
    }

private:
    decltype(system_file_read.current()) previous_ = nullptr;

    static std::map<std::string, std::string>& files() {
        static std::map<std::string, std::string> m;
        return m;
    }
    static str read(const str& name) {
        auto it = files().find(std::string(name.data(), size_t(name.length())));
        return it == files().end() ? str() : str(it->second.data(), int(it->second.size()));
    }
};
