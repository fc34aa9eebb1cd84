#include "app/server_loop.h"
#include "app_test_util.h"
#include "clients/root_database.h"
#include "core/callback.h"
#include "net/descriptor_table.h"
#include "net/tcp_connection.h"
#include "net/tcp_ports.h"
#include "tests/common/loopback.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace server_loop_test {

using app_test::logged;
using app_test::logged_prefix;
using app_test::s;

namespace {

usec_time fake_now;
usec_time fake_clock() { return fake_now; }

class server_loop_test : public app_test::app_dir_test {};

TEST(server_loop, wait_plan_from_the_time_until_the_next_timer) {
    EXPECT_EQ(wait_plan(-1), wait_kind::forever);
    EXPECT_EQ(wait_plan(0), wait_kind::skip);
    EXPECT_EQ(wait_plan(1), wait_kind::timed);
    EXPECT_EQ(wait_plan(2147483647), wait_kind::timed);
}

std::vector<int> fired;
void fire(int n) { fired.push_back(n); }

// Timers run in fire-time order, equal times in arming order, and only those
// strictly before the given time; the clock is the caller's.
TEST(server_loop, timers_run_in_fire_time_order_against_a_fake_clock) {
    timer_queue queue;
    timer t1, t2, t3, t4;
    t1.start_at(queue, usec_time(3000000), callback_argument(fire, 1));
    t2.start_at(queue, usec_time(1000000), callback_argument(fire, 2));
    t3.start_at(queue, usec_time(2000000), callback_argument(fire, 3));
    t4.start_at(queue, usec_time(2000000), callback_argument(fire, 4));
    fired.clear();
    EXPECT_FALSE(queue.run_due(usec_time(1000000)));
    EXPECT_TRUE(queue.run_due(usec_time(2000001)));
    EXPECT_EQ(fired, (std::vector<int>{2, 3, 4}));
    EXPECT_TRUE(t1.is_armed());
    EXPECT_FALSE(t3.is_armed());
}

// Times until due round half up, whatever clock the caller reads.
TEST(server_loop, time_until_due_rounds_half_up_against_a_fake_clock) {
    timer_queue queue;
    timer t;
    t.start_at(queue, usec_time(10500000), callback_argument());
    struct row {
        uint64_t now;
        int seconds;
    } rows[] = {{0, 11}, {1, 10}, {500001, 10}, {9999999, 1}, {10000000, 1}, {10000001, 0}, {11000000, 0}, {12000000, -1}};
    for (auto& r : rows) EXPECT_EQ(t.seconds_until_due(usec_time(r.now)), r.seconds) << r.now;
    t.cancel();
}

TEST_F(server_loop_test, busy_stretches_and_the_smoothed_load) {
    usec_time p(10000000);
    performance_statistics(usec_time(), p, p);
    performance_statistics(p, usec_time(p.v + 999000), usec_time(p.v + 999000));
    EXPECT_FALSE(logged_prefix("Main thread busy for"));
    EXPECT_EQ(resource_usage_total("freezes"), 0);
    performance_statistics_reset();
    performance_statistics(p, usec_time(p.v + 1000000), usec_time(p.v + 1000100));
    EXPECT_TRUE(logged("Main thread busy for 1000ms"));
    EXPECT_EQ(resource_usage_total("freezes"), 1);
    EXPECT_EQ(main_thread_load(), (0 * 7 + 9999 + 4) / 8);

    performance_statistics_reset();
    // 50 ms busy, 100 ms idle: below the 200 ms window, no update yet.
    performance_statistics(p, usec_time(p.v + 50000), usec_time(p.v + 150000));
    EXPECT_EQ(main_thread_load(), 0);
    // Another 50 ms busy and 50 ms idle: 100 of 250 ms busy, 40.00 %.
    usec_time q(p.v + 150000);
    performance_statistics(q, usec_time(q.v + 50000), usec_time(q.v + 100000));
    EXPECT_EQ(main_thread_load(), (4000 + 4) / 8);
    // A negative stretch is ignored.
    performance_statistics(q, usec_time(q.v - 1), usec_time(q.v + 5));
    EXPECT_EQ(main_thread_load(), 500);
}

TEST(server_loop, start_notice_and_the_stop_reason) {
    std::set<str> addresses = {str("10.0.0.2"), str("fd00::1")};
    struct row {
        const char* file;
        const char* reason_tail;
    } rows[] = {
        {"", " on 10.0.0.2 fd00::1 and reason unknown."},
        {"{\"reason\":\"update\"}", " and reason update."},
        {"{\"reason\":\"crash\",\"location\":\"TCP loop\"}", " and reason crash.\nLocation: TCP loop"},
        {"{\"location\":7}", " and reason ."},
        {"not json", " and reason ."},
    };
    for (auto& r : rows) {
        std::string notice = s(start_notice_text(str(r.file), addresses));
        EXPECT_EQ(notice.rfind("PBX system has been started with version 70.2.1 built on ", 0), 0u) << notice;
        std::string tail = r.reason_tail;
        ASSERT_GE(notice.size(), tail.size());
        EXPECT_EQ(notice.substr(notice.size() - tail.size()), tail) << r.file;
    }
}

TEST_F(server_loop_test, due_timer_skips_the_wait_and_runs_in_the_pass) {
    timer t;
    fired.clear();
    t.start(control_timer_queue, 0, callback_argument(fire, 7));
    for (int i = 0; i < 100 && fired.empty(); i++) server_loop_pass();
    EXPECT_EQ(fired, std::vector<int>{7});
}

TEST_F(server_loop_test, connections_are_accepted_served_and_removed_when_the_peer_closes) {
    ctrl_write_setting(setting_http_threads, str("1000"));
    ASSERT_TRUE(listen_port_open(0, str(), connection_kind::web, false, "HTTP"));
    int port = listen_ports().front().port();
    int client = test_loopback::connect_tcp(port);
    ASSERT_GE(client, 0);
    timer guard;   // keeps every wait short
    auto pass = [&] {
        guard.start(control_timer_queue, 20000, callback_argument());
        server_loop_pass();
    };
    for (int i = 0; i < 100 && tcp_connection_count() == 0; i++) pass();
    ASSERT_EQ(tcp_connection_count(), 1);
    EXPECT_EQ(resource_usage_total("tcp_syn"), 1);
    int fd = -1;
    for (int b = 0; b < tcp_connection_buckets; b++)
        for (const auto& [id, c] : tcp_connection_bucket(b)) fd = c.socket.descriptor();
    EXPECT_EQ(s(socket_diagnostic_name(fd)), "http_request");
    EXPECT_EQ(s(socket_diagnostic_name(listen_ports().front().listener.descriptor())), "http_socket");
    ASSERT_EQ(write(client, "GET /\r\n\r\n", 9), 9);
    pass();
    close(client);
    for (int i = 0; i < 100 && tcp_connection_count() == 1; i++) pass();
    EXPECT_EQ(tcp_connection_count(), 0);
    // Every group asks about what it added: nothing is left unchecked.
    EXPECT_FALSE(logged_prefix("Unchecked sockets"));
    guard.cancel();
}

TEST_F(server_loop_test, pipes_have_their_diagnostic_names) {
    ASSERT_TRUE(create_thread_pipes());
    EXPECT_EQ(s(socket_diagnostic_name(event_pipe_read_fd())), "pipe_read_socket");
    EXPECT_EQ(s(socket_diagnostic_name(command_pipe_write_fd())), "pipe_write_socket");
    EXPECT_EQ(s(socket_diagnostic_name(-1)), "");
    EXPECT_EQ(s(socket_diagnostic_name(999)), "");
}

// A descriptor of an area the loop has never heard of: the handler reads what
// is there, arms the timer it is given (already due), and reports as many
// handled items as asked.
int items_to_report = 1;
std::vector<int> served_keys;
timer* arm_when_served = nullptr;
int report_items(int fd, int key, const descriptor_ready& ready) {
    char buffer[64];
    if (ready.readable) (void)!read(fd, buffer, sizeof buffer);
    served_keys.push_back(key);
    if (arm_when_served) arm_when_served->start_at(control_timer_queue, usec_time(1), callback_argument(fire, key));
    return items_to_report;
}

class registered_pipe {
public:
    registered_pipe(service_group group, int key) {
        EXPECT_EQ(pipe(ends), 0);
        descriptor_add(ends[0], {.group = group, .owner = "test_area", .handler = report_items, .key = key});
    }
    ~registered_pipe() {
        descriptor_remove(ends[0]);
        close(ends[0]);
        close(ends[1]);
    }
    void poke() { EXPECT_EQ(write(ends[1], "x", 1), 1); }
    int read_end() const { return ends[0]; }

private:
    int ends[2];
};

// An area enters its descriptor in the table and the loop serves it, in the
// group order, and names it, with no edit to the loop.
TEST_F(server_loop_test, registered_descriptors_are_served_in_group_order) {
    registered_pipe late(service_group::hotel_connection, 2);
    registered_pipe early(service_group::snmp, 1);
    served_keys.clear();
    items_to_report = 1;
    late.poke();
    early.poke();
    // A timer of the process that has come due makes a pass skip the wait (on
    // a loaded machine an earlier test's often has): the first pass that waits
    // serves both pipes.
    for (int i = 0; i < 100 && served_keys.empty(); i++) server_loop_pass();
    EXPECT_EQ(served_keys, (std::vector<int>{1, 2}));
    EXPECT_EQ(s(socket_diagnostic_name(late.read_end())), "test_area");
    EXPECT_FALSE(logged_prefix("Unchecked sockets"));
}

// A timer that becomes due while a pass serves its sockets runs in that pass
// only when more than 10 items were handled; otherwise the next pass runs it.
TEST_F(server_loop_test, more_than_ten_handled_items_run_the_timers_in_the_same_pass) {
    for (int items : {10, 11}) {
        registered_pipe p(service_group::sip_udp, items);
        items_to_report = items;
        timer t;
        arm_when_served = &t;
        fired.clear();
        served_keys.clear();
        p.poke();
        // The pass that serves the pipe is the one the handler arms the timer
        // in; a due timer of the process makes a pass skip the wait and serve
        // nothing (a sanitized run on a loaded machine met one), so the passes
        // go on until one served it.
        for (int i = 0; i < 100 && served_keys.empty(); i++) server_loop_pass();
        arm_when_served = nullptr;
        ASSERT_EQ(served_keys, std::vector<int>{items});
        EXPECT_EQ(fired.size(), items > 10 ? 1u : 0u) << items;
        // Due, so a later pass skips the wait and runs it; on a loaded machine
        // that pass may first serve another of the process's sockets.
        for (int i = 0; i < 100 && items <= 10 && fired.empty(); i++) server_loop_pass();
        EXPECT_EQ(fired, std::vector<int>{items});
    }
}

int waits_seen = 0;
timer advance_timer;
void advance_the_clock() {
    waits_seen++;
    fake_now = usec_time(fake_now.v + 20000000);
    advance_timer.start(control_timer_queue, 0, callback_argument(advance_the_clock));
}

// A root database that never answers must not hold the start for ever, and
// the timers (the resolver's retries among them) keep running meanwhile:
// whether its port refuses the connection or takes it and stays silent.
TEST_F(server_loop_test, root_database_wait_has_a_limit_and_runs_timers) {
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&a), &length), 0);
    for (int port : {1, int(ntohs(a.sin_port))}) {
        fake_now = usec_time(5000000000ULL);
        server_loop_set_clock(fake_clock);
        std::string address = "127.0.0.1:" + std::to_string(port);
        root_database_connect(str(("mongodb://user:secret@" + address + "/pbx").c_str()), nullptr);
        root_database_set_load_pending(true);
        waits_seen = 0;
        advance_timer.start(control_timer_queue, 0, callback_argument(advance_the_clock));
        wait_for_root_database();
        advance_timer.cancel();
        EXPECT_FALSE(root_database_load_pending()) << port;
        EXPECT_GE(waits_seen, 3) << port;
        EXPECT_TRUE(logged("Root database: " + address + " did not answer, starting with local data")) << port;
        for (const std::string& line : test_log::texts()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
    close(silent);
}

TEST_F(server_loop_test, nothing_pending_returns_at_once) {
    root_database_set_load_pending(false);
    wait_for_root_database();
    EXPECT_FALSE(logged_prefix("Root database"));
}

}  // namespace

}  // namespace server_loop_test
