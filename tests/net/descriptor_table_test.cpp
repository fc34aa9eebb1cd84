#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace descriptor_table_test {

namespace {

std::vector<std::string> served;
int pipes[4][2];

int record_handler(int fd, int key, const descriptor_ready& ready) {
    served.push_back(std::to_string(key) + (ready.readable ? "r" : "") + (ready.writable ? "w" : ""));
    char buffer[16];
    if (ready.readable) (void)!read(fd, buffer, sizeof buffer);
    return 1;
}

// Removes the descriptor registered under key 2 when it runs first.
int removing_handler(int fd, int key, const descriptor_ready& ready) {
    record_handler(fd, key, ready);
    descriptor_remove(pipes[1][0]);
    return 1;
}

bool write_wanted = false;
uint8_t dynamic_wants(int) { return write_wanted ? wants_write : wants_nothing; }

// Every behaviour holds for both ways of waiting: the persistent set of the
// server loop and the one-off set of a wait limited to some groups.
class descriptor_table_test : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        served.clear();
        descriptor_table_clear();
        for (auto& p : pipes) ASSERT_EQ(pipe(p), 0);
    }
    void TearDown() override {
        descriptor_table_clear();
        for (auto& p : pipes) {
            close(p[0]);
            close(p[1]);
        }
    }
    void add(int fd, service_group g, int key, descriptor_handler h = record_handler) {
        descriptor_registration r;
        r.group = g;
        r.owner = "test_owner";
        r.handler = h;
        r.key = key;
        descriptor_add(fd, r);
    }
    int pass() {
        if (GetParam()) return descriptor_table_wait(0) > 0 ? descriptor_table_serve_ready() : 0;
        poll_set set;
        descriptor_table_poll_add(set);
        if (set.wait(0) <= 0) return 0;
        return descriptor_table_serve(set);
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(waits, descriptor_table_test, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "persistent" : "one_off"; });

TEST_P(descriptor_table_test, ready_descriptors_are_served_in_group_then_registration_order) {
    add(pipes[0][0], service_group::listener, 1);
    add(pipes[1][0], service_group::media_events, 2);
    add(pipes[2][0], service_group::listener, 3);
    add(pipes[3][0], service_group::sip_udp, 4);
    for (int i : {0, 1, 2, 3}) ASSERT_EQ(write(pipes[i][1], "x", 1), 1);
    EXPECT_EQ(pass(), 4);
    EXPECT_EQ(served, (std::vector<std::string>{"2r", "4r", "1r", "3r"}));
    EXPECT_STREQ(descriptor_owner(pipes[0][0]), "test_owner");
    EXPECT_STREQ(descriptor_owner(12345), "");
}

TEST_P(descriptor_table_test, a_descriptor_removed_by_an_earlier_handler_is_not_served) {
    add(pipes[0][0], service_group::media_events, 1, removing_handler);
    add(pipes[1][0], service_group::media_events, 2);
    ASSERT_EQ(write(pipes[0][1], "x", 1), 1);
    ASSERT_EQ(write(pipes[1][1], "x", 1), 1);
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(served, (std::vector<std::string>{"1r"}));
    EXPECT_FALSE(descriptor_registered(pipes[1][0]));
}

TEST_P(descriptor_table_test, a_number_reused_within_a_pass_is_not_mistaken_for_the_old_one) {
    // The old registration is replaced by a new one for the same number: the
    // readiness poll reported belongs to the old one.
    int fd = pipes[1][0];
    add(pipes[0][0], service_group::media_events, 1, [](int f, int k, const descriptor_ready& r) {
        record_handler(f, k, r);
        descriptor_registration again;
        again.group = service_group::sip_udp;
        again.handler = record_handler;
        again.key = 9;
        descriptor_add(pipes[1][0], again);
        return 1;
    });
    add(fd, service_group::sip_udp, 2);
    ASSERT_EQ(write(pipes[0][1], "x", 1), 1);
    ASSERT_EQ(write(pipes[1][1], "x", 1), 1);
    pass();
    EXPECT_EQ(served, (std::vector<std::string>{"1r"}));
    served.clear();
    pass();
    EXPECT_EQ(served, (std::vector<std::string>{"9r"}));
}

TEST_P(descriptor_table_test, write_interest_follows_the_wants_function_and_masks_limit_groups) {
    descriptor_registration r;
    r.group = service_group::media_commands;
    r.handler = record_handler;
    r.key = 5;
    r.wants_now = dynamic_wants;
    descriptor_add(pipes[0][1], r);
    write_wanted = false;
    poll_set set;
    descriptor_table_poll_add(set);
    EXPECT_EQ(set.count(), 0);
    EXPECT_EQ(pass(), 0);
    write_wanted = true;
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(served, (std::vector<std::string>{"5w"}));
    // Interest ends with the pending output: the idle write end is not reported.
    write_wanted = false;
    served.clear();
    EXPECT_EQ(pass(), 0);
    EXPECT_TRUE(served.empty());

    add(pipes[1][0], service_group::dns, 6);
    ASSERT_EQ(write(pipes[1][1], "x", 1), 1);
    poll_set only_dns;
    descriptor_table_poll_add(only_dns, group_bit(service_group::dns));
    EXPECT_EQ(only_dns.count(), 1);
    served.clear();
    ASSERT_GT(only_dns.wait(0), 0);
    EXPECT_EQ(descriptor_table_serve(only_dns, group_bit(service_group::dns)), 1);
    EXPECT_EQ(served, (std::vector<std::string>{"6r"}));
    write_wanted = false;
}

TEST(descriptor_table, negative_descriptors_and_missing_handlers_are_ignored) {
    descriptor_table_clear();
    descriptor_registration r;
    r.group = service_group::dns;
    r.handler = record_handler;
    descriptor_add(-1, r);
    r.handler = nullptr;
    descriptor_add(3, r);
    EXPECT_EQ(descriptor_count(), 0);
}

// A descriptor closed and its number taken by a new one, with both registered
// in turn, while the old one had readiness pending: only the new one's own
// readiness is ever served, under its own registration.
TEST_P(descriptor_table_test, a_closed_descriptors_number_reused_never_reports_the_old_readiness) {
    int old_read = pipes[0][0];
    add(old_read, service_group::sip_udp, 1);
    ASSERT_EQ(write(pipes[0][1], "x", 1), 1);   // readable, never read
    close(old_read);
    int fresh[2];
    ASSERT_EQ(pipe(fresh), 0);
    if (fresh[0] != old_read) {
        ASSERT_EQ(dup2(fresh[0], old_read), old_read);
        close(fresh[0]);
    }
    pipes[0][0] = old_read;
    add(old_read, service_group::sip_udp, 2);
    EXPECT_EQ(pass(), 0);
    EXPECT_TRUE(served.empty());
    ASSERT_EQ(write(fresh[1], "y", 1), 1);
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(served, (std::vector<std::string>{"2r"}));
    close(fresh[1]);
}

// Added while a pass serves: first served in the next pass.
TEST_P(descriptor_table_test, a_descriptor_added_during_a_pass_is_served_from_the_next_one) {
    add(pipes[0][0], service_group::media_events, 1, [](int f, int k, const descriptor_ready& r) {
        record_handler(f, k, r);
        descriptor_registration later;
        later.group = service_group::media_events;
        later.handler = record_handler;
        later.key = 7;
        descriptor_add(pipes[2][0], later);
        return 1;
    });
    ASSERT_EQ(write(pipes[0][1], "x", 1), 1);
    ASSERT_EQ(write(pipes[2][1], "x", 1), 1);
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(served, (std::vector<std::string>{"1r"}));
    served.clear();
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(served, (std::vector<std::string>{"7r"}));
}

TEST(descriptor_table, the_persistent_set_follows_adds_and_removes) {
    descriptor_table_clear();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    descriptor_registration r;
    r.group = service_group::dns;
    r.handler = record_handler;
    descriptor_add(p[0], r);
    descriptor_add(p[0], r);   // replaced, not doubled
    EXPECT_EQ(descriptor_table_watched(), 1);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    descriptor_remove(p[0]);
    EXPECT_EQ(descriptor_table_watched(), 0);
    EXPECT_EQ(descriptor_table_wait(0), 0);
    close(p[0]);
    close(p[1]);
    descriptor_table_clear();
}

// A regular file is always ready to poll; epoll refuses it, and the table
// still serves it in every pass, without a wait blocking meanwhile.
TEST_P(descriptor_table_test, a_regular_file_is_served_every_pass) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    add(fileno(f), service_group::syslog, 8);
    for (int i = 0; i < 2; i++) {
        served.clear();
        EXPECT_EQ(pass(), 1);
        EXPECT_EQ(served, (std::vector<std::string>{"8r"}));
    }
    descriptor_remove(fileno(f));
    served.clear();
    EXPECT_EQ(pass(), 0);
    fclose(f);
}

}  // namespace descriptor_table_test
