/*
 * Scripts run in a fresh Duktape heap call system.http, system.dns and system.setTimeout, and the
 * tests check what the callbacks received. A thread on loopback accepts one connection and writes
 * a fixed reply, while the test's own thread polls and serves the webclient sockets, so HTTP
 * callbacks run between two evals. DNS answers come from rows of the dnsentries table and need
 * both dispatch hooks provided first. Results come back through script globals such as got, and
 * the statistics and pending counters show that finished callbacks are released.
 */
#include "clients/dns_dispatch.h"
#include "clients/webclient.h"
#include "core/named_mutex.h"
#include "config/columns/dnsentries.h"
#include "net/dns_resolver.h"
#include "storage/table.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include "script/js_http_natives.h"
#include "script/js_natives.h"
#include "script/script_statistics.h"
#include "tests/common/loopback.h"
#include "tests/common/second_thread_locks.h"
#include "tests/script/script_test_util.h"
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace js_http_natives_test {

using script_test::eval;

namespace {

// The poll set is built anew in each round, so a socket opened or closed while serving the last
// round is seen in the next. A wait that reports nothing ready serves nothing.
void serve_client(int rounds) {
    for (int i = 0; i < rounds; i++) {
        poll_set set;
        descriptor_table_poll_add(set, group_bit(service_group::webclient));
        if (set.wait(100) > 0) descriptor_table_serve(set, group_bit(service_group::webclient));
    }
}

class js_http_test : public script_engine_test {
protected:
    duk_context* ctx = nullptr;
    void SetUp() override {
        script_engine_test::SetUp();
        ctx = js_new_heap();
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override {
        // Requests go before the heap, because one left over from a failed test can still hold a
        // callback in it.
        webclient_reset_all();
        webclients_remove_idle();
        if (ctx) js_context_unref(ctx, "Context");
        script_engine_test::TearDown();
    }
};

TEST_F(js_http_test, a_request_reaches_the_server_and_its_answer_the_callback) {
    int port = 0;
    int fd = test_loopback::bound_socket("127.0.0.1", SOCK_STREAM, port);
    ASSERT_GE(fd, 0);
    // Listening before the script runs lets the kernel queue the connection, whichever of accept
    // and connect comes first.
    ASSERT_EQ(listen(fd, 1), 0);
    std::string request;
    second_thread_locks locks;
    std::thread server([&] {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        // TCP may deliver headers and body in separate pieces, so reading goes on until both have
        // arrived. End of stream or an error leaves a partial request, which the checks below then
        // print.
        while (request.find("\r\n\r\n") == std::string::npos || request.find("{\"a\":1}") == std::string::npos) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, size_t(n));
        }
        // The two Link lines must reach the script as one value, "<a>, <b>", and Replay-Nonce
        // under its lower-case name.
        const char* reply = "HTTP/1.1 201 Created\r\nReplay-Nonce: n1\r\nLink: <a>\r\nLink: <b>\r\n"
                            "Content-Length: 2\r\n\r\nok";
        ssize_t ignored = write(c, reply, strlen(reply));
        (void)ignored;
        close(c);
    });
    std::string code = "var got = ''; system.http({url: 'http://127.0.0.1:" + std::to_string(port) +
                       "/new-acct?x=1', method: 'POST', headers: {'Content-Type': 'application/jose+json'}, "
                       "body: '{\"a\":1}', callback: function (code, body, headers) { got = code + ' ' + body + ' ' + "
                       "headers['replay-nonce'] + ' ' + headers.link; } })";
    // The value is what system.http returns: true means the request was started. The callback is
    // still outstanding, as the count of 1 in the statistics shows.
    EXPECT_EQ(eval(ctx, code.c_str()), "true");
    EXPECT_NE(js_statistics_json().find(str("\"http_callback_ctx\":1")), -1);
    for (int i = 0; i < 50 && eval(ctx, "got").empty(); i++) serve_client(1);
    // The thread writes request without a lock, so it may be read here only after the join.
    server.join();
    close(fd);
    EXPECT_EQ(eval(ctx, "got"), "201 ok n1 <a>, <b>");
    EXPECT_EQ(request.rfind("POST /new-acct?x=1 HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Content-Type: application/jose+json\r\n"), std::string::npos) << request;
    EXPECT_EQ(js_statistics_json().find(str("http_callback_ctx")), -1);
}

TEST_F(js_http_test, refused_and_unusable_urls) {
    int port = 0;
    // The socket is bound but does not listen, so connecting is refused, and holding it open keeps
    // the port from being taken by another server. The script sees the refusal as code 500.
    int fd = test_loopback::bound_socket("127.0.0.1", SOCK_STREAM, port);
    ASSERT_GE(fd, 0);
    std::string code = "var got = ''; system.http({url: 'http://127.0.0.1:" + std::to_string(port) +
                       "/', callback: function (code) { got = 'code ' + code; throw 'ignored'; } })";
    // The callback sets got before it throws, so the exception must neither lose the result nor
    // keep the callback registered.
    EXPECT_EQ(eval(ctx, code.c_str()), "true");
    for (int i = 0; i < 20 && eval(ctx, "got").empty(); i++) serve_client(1);
    close(fd);
    EXPECT_EQ(eval(ctx, "got"), "code 500");
    EXPECT_EQ(eval(ctx, "system.http({url: 'ftp://h/x'})"), "false");
    EXPECT_EQ(eval(ctx, "try { system.http('x'); 'no' } catch (e) { e.name }"), "TypeError");
    EXPECT_EQ(js_statistics_json().find(str("http_callback_ctx")), -1);
}

}  // namespace

namespace {

TEST_F(js_http_test, a_dns_answer_reaches_the_callback_with_its_records) {
    dns_result_dispatch.provide(clients_dns_result);
    script_dns_answer.provide(js_dns_answer);
    int row = dnsentries::rows.new_row(false);
    dnsentries::rows.set(row, dnsentries::type, str("A"), false, false);
    dnsentries::rows.set(row, dnsentries::adr, str("t1.acme.test"), false, false);
    dnsentries::rows.set(row, dnsentries::value, str("127.0.0.9"), false, false);
    // The closing got is evaluated in the same script, so the callback has to run before
    // system.dns returns. The query T1 matches the row t1 regardless of case, yet the callback is
    // given the name as the script spelled it.
    EXPECT_EQ(eval(ctx, "var got = ''; system.dns('T1.acme.test', 'A', function (records, name) { "
                        "got = name + ' ' + JSON.stringify(records); }); got"),
              "T1.acme.test [\"127.0.0.9\"]");
    EXPECT_EQ(js_statistics_json().find(str("dns_callback_ctx")), -1);
    EXPECT_EQ(eval(ctx, "typeof system.dns('')"), "undefined");
    // The hooks are globals that outlive the test, so they are withdrawn here.
    dns_result_dispatch.provide(nullptr);
    script_dns_answer.provide(nullptr);
}

}  // namespace

namespace {

// A coroutine (Duktape.Thread) of a heap arms timeouts and sends requests and
// queries as its heap does: the heap holds them and its callbacks run.
TEST_F(js_http_test, a_coroutines_timeouts_requests_and_queries_are_its_heaps) {
    dns_result_dispatch.provide(clients_dns_result);
    script_dns_answer.provide(js_dns_answer);
    int row = dnsentries::rows.new_row(false);
    dnsentries::rows.set(row, dnsentries::type, str("A"), false, false);
    dnsentries::rows.set(row, dnsentries::adr, str("t2.acme.test"), false, false);
    dnsentries::rows.set(row, dnsentries::value, str("127.0.0.7"), false, false);
    int port = 0;
    int fd = test_loopback::bound_socket("127.0.0.1", SOCK_STREAM, port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(listen(fd, 1), 0);
    second_thread_locks locks;
    std::thread server([&] {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, size_t(n));
        }
        const char* reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nco";
        ssize_t ignored = write(c, reply, strlen(reply));
        (void)ignored;
        close(c);
    });
    // The timeout kept is armed by the main script and cleared inside the coroutine, which works
    // only if both share one set of timeouts. resume returns the coroutine's return value, here
    // the true of system.http.
    std::string code =
        "var fired = '', cleared = 'kept', got = '', found = '';"
        "var kept = system.setTimeout(function () { cleared = 'fired'; }, 0);"
        "Duktape.Thread.resume(new Duktape.Thread(function () {"
        "  system.setTimeout(function () { fired = 'yes'; }, 0);"
        "  system.clearTimeout(kept);"
        "  system.dns('t2.acme.test', 'A', function (records) { found = records.join(); });"
        "  return system.http({url: 'http://127.0.0.1:" + std::to_string(port) + "/co',"
        "    callback: function (code, body) { got = code + ' ' + body; }});"
        "}))";
    EXPECT_EQ(eval(ctx, code.c_str()), "true");
    // Two timeouts were armed and one was cleared, which leaves one.
    EXPECT_EQ(js_timeouts_armed(), 1);
    EXPECT_EQ(js_http_pending(), 1);
    for (int i = 0; i < 50 && eval(ctx, "got").empty(); i++) serve_client(1);
    server.join();
    close(fd);
    // Had clearTimeout missed its target, this would set cleared to 'fired' instead of leaving it
    // 'kept'.
    script_test::fire_timers();
    EXPECT_EQ(eval(ctx, "fired + ' ' + cleared + ' ' + found + ' ' + got"), "yes kept 127.0.0.7 200 co");
    EXPECT_EQ(js_timeouts_armed(), 0);
    EXPECT_EQ(js_http_pending(), 0);
    EXPECT_EQ(js_dns_pending(), 0);
    dns_result_dispatch.provide(nullptr);
    script_dns_answer.provide(nullptr);
}

}  // namespace

}  // namespace js_http_natives_test
