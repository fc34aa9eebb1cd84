#include "config/lookup.h"
#include "config/tenant_create.h"
#include "core/pool.h"
#include "script/js_crypto_natives.h"
#include "script/js_png_natives.h"
#include "script/script_memory.h"
#include "script/script_share.h"
#include "tests/script/script_test_util.h"
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace script_memory_test {

using script_test::count_lines;
using script_test::eval;
using test_log::text;

namespace {

constexpr int64_t mb = 1024 * 1024;

const char* helpers = R"(
function image(w, h) {
    var m = {id: system.pngCreate(), size: system.pngSize, serialize: system.pngSerialize};
    if (w) m.size(w, h);
    return m;
}
function attempt(f) { try { return f(); } catch (e) { return e.message; } }
)";

// Tenants a and b, a context of each and one of the system's.
class script_memory_test : public script_engine_test {
protected:
    int a = 0, b = 0;
    duk_context* ctx_a = nullptr;
    duk_context* ctx_a2 = nullptr;
    duk_context* ctx_b = nullptr;
    duk_context* ctx_system = nullptr;

    duk_context* context_of(int tenant) {
        duk_context* ctx = js_new_context();
        if (tenant) {
            EXPECT_TRUE(js_context_take_owner(ctx, tenant));
        }
        eval(ctx, helpers);
        return ctx;
    }
    void SetUp() override {
        script_engine_test::SetUp();
        script_memory_clear();
        script_shares_clear();
        // As the start-up has it: what a heap kept goes with the heap.
        js_heap_destroyed.subscribe(js_png_drop_heap);
        js_heap_destroyed.subscribe(js_hash_drop_heap);
        ASSERT_EQ(text(domain_create({str("a.test")})), "ok");
        ASSERT_EQ(text(domain_create({str("b.test")})), "ok");
        a = domain_find_by_name_exact(str("a.test"));
        b = domain_find_by_name_exact(str("b.test"));
        ctx_a = context_of(a);
        ctx_a2 = context_of(a);
        ctx_b = context_of(b);
        ctx_system = context_of(0);
        log_clear();
    }
    void TearDown() override {
        for (duk_context* ctx : {ctx_a, ctx_a2, ctx_b, ctx_system})
            if (ctx) js_context_unref(ctx, "Context");
        script_engine_test::TearDown();
        js_heap_destroyed.unsubscribe(js_png_drop_heap);
        js_heap_destroyed.unsubscribe(js_hash_drop_heap);
        script_shares_clear();
    }
    void drop(duk_context*& ctx) {
        js_context_unref(ctx, "Context");
        ctx = nullptr;
    }
};

const std::string refused_16mb =
    "system.pngSize: 16777216 bytes more would pass the 64 MB its scripts may keep beside their heaps";

// Images of 16 MB: three fit a tenant's budget, the fourth is refused with a
// script error and a line in the tenant's log; the tenant's other context
// shares the budget, another tenant and the system have their own, and what
// an image or a heap held comes back when it goes.
TEST_F(script_memory_test, a_tenants_images_are_refused_at_its_budget) {
    EXPECT_EQ(eval(ctx_a, "var kept = [], n = 0; var why = attempt(function () {"
                          " for (;;) { var m = image(); kept.push(m); m.size(2048, 2048); n++; } }); n + ' ' + why"),
              "3 " + refused_16mb);
    EXPECT_EQ(script_memory_held(a), 3 * 16 * mb + 4 * 256);
    EXPECT_EQ(count_lines("Script of tenant a.test refused system.pngSize: 16777216 bytes more would pass"), 1);
    // The refused image stays empty; a small one still fits.
    EXPECT_EQ(eval(ctx_a, "kept[3].serialize().length > 0 && attempt(function () { kept[3].size(100, 100); return 'ok'; })"),
              "ok");
    EXPECT_EQ(eval(ctx_a2, "attempt(function () { image(2048, 2048); return 'made'; })"), refused_16mb);
    EXPECT_EQ(eval(ctx_b, "attempt(function () { image(2048, 2048); image(2048, 2048); return 'made'; })"), "made");
    EXPECT_EQ(eval(ctx_system, "attempt(function () { image(2048, 2048); return 'made'; })"), "made");
    // Given back by a destruct, by a smaller size, and when the heap goes.
    EXPECT_EQ(eval(ctx_a, "system.pngDestruct(kept[0].id); kept[1].size(1, 1);"
                          " attempt(function () { image(2048, 2048); return 'made'; })"),
              "made");
    drop(ctx_a);
    EXPECT_EQ(script_memory_held(a), 256);   // ctx_a2's refused image
    drop(ctx_a2);
    EXPECT_EQ(script_memory_held(a), 0);
    EXPECT_EQ(script_memory_held(b), 2 * (16 * mb + 256));
}

// Every kind of native object kept beside the heap meets the budget: with the
// budget all but taken by an image, each is refused by its own native.
TEST_F(script_memory_test, native_objects_beside_the_heap_are_refused_at_the_budget) {
    // 4096 by 4080 pixels: 63.75 MB, a quarter of a megabyte left.
    EXPECT_EQ(eval(ctx_a, "var big = image(4096, 4080); 'ok'"), "ok");
    struct row {
        const char* native;
        const char* loop;
    };
    const row rows[] = {
        {"pngCreate", "for (;;) kept.push(system.pngCreate());"},
        {"cryptoSha256Construct", "for (;;) kept.push(system.cryptoSha256Construct());"},
        {"setTimeout", "for (;;) kept.push(system.setTimeout(function () {}, 3600000));"},
        {"http", "system.http({url: 'http://192.0.2.1/', body: 'x'.repeat(300000)});"},
        {"saxWrite", "system.saxWrite({}, '<a>' + 'x'.repeat(300000) + '</a>');"},
    };
    for (const row& r : rows) {
        std::string code = std::string("var kept = []; attempt(function () { ") + r.loop + " })";
        std::string why = eval(ctx_a, code.c_str());
        EXPECT_EQ(why.rfind(std::string("system.") + r.native + ": ", 0), 0u) << r.native << ": " << why;
        EXPECT_NE(why.find("would pass the 64 MB its scripts may keep beside their heaps"), std::string::npos) << why;
        EXPECT_LE(script_memory_held(a), script_memory_budget) << r.native;
        // What the loop made goes again: timeouts cleared, contexts destructed.
        eval(ctx_a, "kept.forEach(function (k) { system.clearTimeout(k); system.cryptoSha256Destruct(k);"
                    " system.pngDestruct(k); }); kept = [];");
    }
    // The same objects for another tenant.
    EXPECT_EQ(eval(ctx_b, "system.setTimeout(function () {}, 1); system.cryptoMd5Construct(); image(64, 64); 'ok'"),
              "ok");
}

#ifndef QUILM_POOL_MALLOC
int64_t address_space_kb() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long long kb = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmSize: %lld kB", &kb) == 1) break;
    fclose(f);
    return kb;
}

// Within its budget but with no memory left on the machine, a script's image
// stays empty and its heap's allocation is the script's error: the process
// goes on. (The sanitizer trees reserve their own address space.)
TEST_F(script_memory_test, no_memory_left_is_the_scripts_error_not_the_daemons_end) {
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlim_t room = rlim_t(address_space_kb() + 24 * 1024) * 1024;
        rlimit limit{room, room};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        // What the pool still has of the size of the blocks below is taken
        // first: only the system's memory is at stake.
        while (str_pool_try_malloc(size_t(48) << 20)) {
        }
        std::string image = eval(ctx_system, "var m = image(4000, 4000); m.serialize().length < 100 ? 'empty' : 'made'");
        if (image != "empty") _exit(3);
        if (!test_log::logged("Image of 4000 by 4000 refused: no memory for it")) _exit(4);
        std::string heap = eval(ctx_system, "attempt(function () { return new Uint8Array(40000000).length; })");
        if (heap.find("alloc") == std::string::npos) _exit(5);
        if (eval(ctx_system, "1 + 1") != "2") _exit(6);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

struct run_args {
    const char* code;
};

int64_t monotonic_now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void run_body(duk_context* ctx, void* udata) {
    duk_peval_string_noresult(ctx, static_cast<run_args*>(udata)->code);
}

// A tenant's run ends where its share ends also inside the engine's long
// loops (a regular expression that would take a billion steps, the sort of a
// long array, JSON of many values) and inside a long saxWrite whose handler
// loops: each looks at the time between pieces of its work. The share has
// 20 ms left, far less than any of them takes.
TEST_F(script_memory_test, long_natives_end_with_the_tenants_run) {
    struct row {
        const char* data;
        const char* code;
        const char* check;
        const char* want;
    };
    const row rows[] = {
        {"", "try { /(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac'); } catch (e) { last = e.message; }", "last",
         "execution timeout"},
        {"var data = []; for (var i = 0; i < 300000; i++) data.push('k' + ((i * 7919) % 300000));",
         "try { data.sort(); } catch (e) { last = e.message; }", "last", "execution timeout"},
        {"var data = '[' + new Array(1500001).join('12345,') + '0]';",
         "try { JSON.parse(data); } catch (e) { last = e.message; }", "last", "execution timeout"},
        {"var data = []; for (var i = 0; i < 1500000; i++) data.push(i);",
         "try { JSON.stringify(data); } catch (e) { last = e.message; }", "last", "execution timeout"},
        // The handler's loop is cut by the engine, which then throws at every
        // statement: the catch block cannot run, but the parse stops.
        {"var data = new Array(100001).join('<a/>');",
         "try { system.saxWrite({}, data, function () { events++; for (;;) {} }); } catch (e) { last = e.message; }",
         "events > 0 && events < 100000", "true"},
    };
    for (const row& r : rows) {
        eval(ctx_a, "var last = '', events = 0, data = null;");
        eval(ctx_a, r.data);
        script_shares_clear();
        script_share_take(a, script_share_burst_us - 20000, monotonic_now_us());
        run_args args{r.code};
        EXPECT_EQ(js_protected_run(ctx_a, run_body, &args), js_run_end::cut) << r.code;
        EXPECT_EQ(eval(ctx_a, r.check), r.want) << r.code;
    }
    eval(ctx_a, "data = null;");
}

}  // namespace

}  // namespace script_memory_test
