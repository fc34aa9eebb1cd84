// The rows one SOAP request writes are durable together once its answer is
// made: a process killed right after an account creation returned (the save
// log's applier held, so that the saves are only in the logs) leaves the
// account, its type row, its names and every activity-log entry of its
// settings to the next opening of the tables, in both classes of durability.
#include "integrations/soap/soap_dispatch.h"
#include "config/catalogue.h"
#include "core/file_flusher.h"
#include "storage/disk_table.h"
#include "storage/save_log.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "web/web_session.h"
#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace soap_durability_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

enum class durability { window, at_once };

const char* const create_request =
    "<s:Envelope xmlns:s=\"x\"><s:Body><CreateAccount><Domain>t1.test</Domain><Type>extensions</Type>"
    "<Name>150 desk</Name><password>s3cret</password><first_name>Ann</first_name><dnd>false</dnd>"
    "<cfn_timeout>20</cfn_timeout><mb_pin>4711</mb_pin><comment>desk</comment></CreateAccount></s:Body>"
    "</s:Envelope>";
// The extension's settings of the request, each with its activity-log
// entry (in byte order, as they are applied), secrets masked.
const char* const logged_settings = "SOAP: Create account value cfn_timeout to 20\n"
                                    "SOAP: Create account value dnd to false\n"
                                    "SOAP: Create account value first_name to Ann\n"
                                    "SOAP: Create account value mb_pin to ********\n"
                                    "SOAP: Create account value password to ********\n";

// A fresh opening of a memory table's directory with the named columns.
struct opened_table {
    table rows{true};
    opened_table(const str& directory, std::initializer_list<const char*> columns) {
        for (const char* c : columns) rows.declare_column(str(c));
        rows.load(directory);
    }
    std::string get(int id, const char* c) { return s(rows.get(id, column_named(rows, str(c)))); }
};

class soap_durability_test : public loaded_dir_test, public ::testing::WithParamInterface<durability> {
protected:
    int tenant = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        tenant = account_rows::add_tenant("t1.test");
    }
    void TearDown() override {
        file_flusher_set_synchronous(false);
        loaded_dir_test::TearDown();
    }

    // Runs the request in a forked child with the log in use and its applier
    // held, and kills the child once the answer is made: the account's id.
    int killed_after_request() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        EXPECT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            save_log_set_enabled(true);
            file_flusher_set_synchronous(GetParam() == durability::at_once);
            save_log_hold_applier(true);
            web_session root;
            root.level = session_level_root;
            int status = 0;
            str reason, reply;
            soap_request_dispatch(root, str(create_request), status, reason, reply);
            std::string text = s(reply);
            size_t at = text.find("<Index>");
            int account = status == 200 && at != std::string::npos ? std::stoi(text.substr(at + 7)) : 0;
            if (write(fds[1], &account, sizeof account) != sizeof account) _exit(1);
            for (;;) pause();
        }
        close(fds[1]);
        int account = 0;
        EXPECT_EQ(read(fds[0], &account, sizeof account), ssize_t(sizeof account));
        close(fds[0]);
        kill(pid, SIGKILL);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        return account;
    }
};

}  // namespace

TEST_P(soap_durability_test, an_account_creation_is_durable_once_answered) {
    int account = killed_after_request();
    ASSERT_GT(account, 0);

    opened_table users_again(users::rows.directory(), {"domain", "type", "id", "alias", "comment"});
    EXPECT_EQ(users_again.get(account, "domain"), std::to_string(tenant));
    EXPECT_EQ(users_again.get(account, "type"), "extensions");
    EXPECT_EQ(users_again.get(account, "comment"), "desk");
    int row = std::stoi("0" + users_again.get(account, "id"));
    ASSERT_GT(row, 0);

    opened_table extensions_again(extensions::rows.directory(), {"cfn_timeout", "first_name", "mb_pin"});
    EXPECT_EQ(extensions_again.get(row, "cfn_timeout"), "20");
    EXPECT_EQ(extensions_again.get(row, "first_name"), "Ann");
    EXPECT_EQ(extensions_again.get(row, "mb_pin"), "4711");

    opened_table aliases_again(user_alias::rows.directory(), {"domain", "name", "user"});
    std::string names;
    for (int id = aliases_again.rows.first(); id > 0; id = aliases_again.rows.next(id))
        if (aliases_again.get(id, "user") == std::to_string(account)) names += " " + aliases_again.get(id, "name");
    EXPECT_EQ(names, " 150 desk");

    disk_table log_again;
    for (const column& c : {extlog::u, extlog::d, extlog::t, extlog::a, extlog::w, extlog::m})
        log_again.declare_column(str(c.text), false);
    log_again.open(extlog::rows.directory());
    std::string entries;
    for (int id : log_again.all_ids().to_ordered_set())
        if (s(log_again.get(id, column_named(log_again, str(extlog::u.text)))) == std::to_string(account))
            entries += s(log_again.get(id, column_named(log_again, str(extlog::m.text)))) + "\n";
    EXPECT_EQ(entries, logged_settings);
}

namespace {

std::map<std::string, int>& log_syncs() {
    static std::map<std::string, int> syncs;
    return syncs;
}

// The syncs of the save logs on this thread, by the log's directory.
int counted_sync(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0) {
        target[n] = 0;
        const char* at = strstr(target, "/saves-");
        if (at) log_syncs()[std::string(target, size_t(at - target))]++;
    }
    return fdatasync(fd);
}

}  // namespace

// In the synchronous mode the request's rows are on stable storage when its
// answer is made, at the cost of one sync of each table's log it wrote to,
// where each save alone would sync its log (an account creation saves each of
// its rows, names, next ids and activity-log entries).
TEST_F(soap_durability_test, an_account_creation_syncs_each_log_once) {
    file_sync_ops ops{};
    ops.sync_file = counted_sync;
    file_sync_install(ops);
    save_log_set_enabled(true);
    file_flusher_set_synchronous(true);
    log_syncs().clear();
    save_log_counts before = save_log_counts_now();
    web_session root;
    root.level = session_level_root;
    int status = 0;
    str reason, reply;
    soap_request_dispatch(root, str(create_request), status, reason, reply);
    std::map<std::string, int> syncs = log_syncs();
    save_log_counts after = save_log_counts_now();
    save_log_set_enabled(false);
    file_sync_restore();
    EXPECT_EQ(status, 200);
    EXPECT_NE(s(reply).find("<Index>"), std::string::npos);
    std::string tables;
    for (const str& d : {users::rows.directory(), extensions::rows.directory(), user_alias::rows.directory(),
                         extlog::rows.directory()}) {
        std::string absolute = s(table_directory_absolute(d));
        tables += " " + s(d) + ":" + std::to_string(syncs.count(absolute) ? syncs[absolute] : 0);
    }
    EXPECT_EQ(tables, " users:1 extensions:1 user_alias:1 extlog:1");
    for (const auto& [directory, count] : syncs) EXPECT_EQ(count, 1) << directory;
    // Far more saves than syncs.
    EXPECT_GT(after.records - before.records, uint64_t(2 * syncs.size()));
}

INSTANTIATE_TEST_SUITE_P(both, soap_durability_test, ::testing::Values(durability::window, durability::at_once));

}  // namespace soap_durability_test
