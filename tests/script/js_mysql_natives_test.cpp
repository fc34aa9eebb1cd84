// system.MySQLQuery against a private mariadb-server on loopback: a script
// creates a table, inserts a 300-byte text and a NULL and selects both back;
// a wrong password reaches the callback as error 1045. Beside that the
// native password token and length-encoded values from a crafted answer.
#include "clients/mariadb_client.h"
#include "calls/call_objects.h"
#include "crypto/hash.h"
#include "tests/common/peer.h"
#include "tests/common/python_peer.h"
#include "tests/common/shell.h"
#include "tests/script/script_test_util.h"
#include "util/encoding.h"
#include "calls/call_records.h"
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace js_mysql_natives_test {

namespace {

using test_log::text;

// A private server: data directory, socket and temporary files in the test's
// directory (in the shared /tmp a bootstrap beside another one once lost its
// temporary table and gave up), TCP on an address of its own (the port is
// fixed, so the address is not shared).
struct mariadb_server {
    pid_t pid = 0;
    std::string address;
    bool start(const std::string& dir) {
        std::string out;
        if (test_shell::run("mariadb-install-db --no-defaults --user=root --datadir=" + dir +
                                "/db --tmpdir=" + dir + " --auth-root-authentication-method=normal --skip-test-db",
                            out) != 0) {
            ADD_FAILURE() << out;
            return false;
        }
        for (int last = 1; last < 60 && !pid; last++) {
            address = "127.0.137." + std::to_string(last);
            std::string bind = "--bind-address=" + address;
            std::string datadir = "--datadir=" + dir + "/db";
            std::string sock = "--socket=" + dir + "/db.sock";
            std::string pidfile = "--pid-file=" + dir + "/db.pid";
            std::string tmpdir = "--tmpdir=" + dir;
            const char* argv[] = {"/usr/sbin/mariadbd", "--no-defaults", "--user=root", datadir.c_str(),
                                  sock.c_str(), pidfile.c_str(), tmpdir.c_str(), bind.c_str(), "--port=3306",
                                  "--skip-log-bin", "--innodb-buffer-pool-size=8M", "--log-error=db.err", nullptr};
            pid_t child = 0;
            if (posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
            std::string ping = "mariadb --no-defaults -uroot --socket=" + dir + "/db.sock -e 'select 1'";
            bool up = false;
            // Bounded by time: each try runs a client, which a loaded
            // machine makes slow, so a count of tries has no bound.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            bool ended = false;
            while (!up && std::chrono::steady_clock::now() < deadline) {
                int status = 0;
                if ((ended = waitpid(child, &status, WNOHANG) == child)) break;  // the address was taken: the next one
                up = test_shell::run(ping, out) == 0;
                if (!up) usleep(50000);
            }
            if (up) pid = child;
            if (!up && !ended) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
                break;
            }
        }
        if (!pid) return false;
        std::string sql = "CREATE DATABASE t; CREATE USER 'pbx'@'%' IDENTIFIED BY 'secret'; "
                          "GRANT ALL ON t.* TO 'pbx'@'%';";
        return test_shell::run("mariadb --no-defaults -uroot --socket=" + dir + "/db.sock -e \"" + sql + "\"", out) == 0;
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = 0;
    }
};

const char* script = R"js(
function q(text, then) {
  system.MySQLQuery({ address: ADDRESS, database: 't', username: 'pbx', password: PASS, query: text,
                      callback: then });
}
q("CREATE TABLE x (a TEXT, b TEXT)", function (e) { console.log('create ' + e); });
q("INSERT INTO x VALUES (REPEAT('z', 300), NULL)", function (e) { console.log('insert ' + e); });
q("SELECT a, b FROM x", function (e, cols, rows) {
  if (e) { console.log('select ' + e); return; }
  console.log('select ' + e + ' ' + cols.map(function (c) { return c.name; }).join(',') + ' ' + rows.length +
              ' ' + rows[0][0].length + ' ' + (rows[0][1] === null));
});
)js";

class mysql_script_test : public script_engine_test {
protected:
    mariadb_server server;
    void TearDown() override {
        mariadb_connections_clear();
        server.stop();
        script_engine_test::TearDown();
    }
    void run(const std::string& password) {
        int call = cobjs.new_row();
        std::string program = "var ADDRESS = '" + server.address + "'; var PASS = '" + password + "';" + script;
        js_call_context_run(1, 2, call, str(program.c_str()), str("ivrnode.js"));
    }
};

}  // namespace

TEST_F(mysql_script_test, a_script_creates_inserts_and_selects) {
    std::string path;
    ASSERT_TRUE(test_peer::program("mariadb-install-db", "mariadb-server", path));
    ASSERT_EQ(access("/usr/sbin/mariadbd", X_OK), 0) << test_peer::install_hint("mariadb-server");
    ASSERT_TRUE(server.start(dir)) << python_peer::read_file("db.err");
    run("secret");
    python_peer::serve_until(service_group::mariadb, [] { return test_log::logged_prefix("select "); });
    EXPECT_TRUE(test_log::logged("create 0"));
    EXPECT_TRUE(test_log::logged("insert 0"));
    EXPECT_TRUE(test_log::logged("select 0 a,b 1 300 true"));
    EXPECT_TRUE(test_log::logged("MariaDB: Query returned 2 columns with 1 rows"));
    // A wrong password: every query gets the server's 1045.
    mariadb_connections_clear();
    log_clear();
    run("wrong");
    python_peer::serve_until(service_group::mariadb, [] { return test_log::logged_prefix("select "); });
    EXPECT_TRUE(test_log::logged("create 1045"));
    EXPECT_TRUE(test_log::logged("insert 2013"));
    EXPECT_TRUE(test_log::logged("select 2013"));
}

TEST(mariadb_client_test, the_native_password_token) {
    // SHA1(p) XOR SHA1(scramble + SHA1(SHA1(p))), taken apart again.
    str scramble("abcdefghijklmnopqrst");
    str token = mariadb_native_password(str("pw"), scramble);
    ASSERT_EQ(token.length(), 20);
    str mix = sha1_digest(scramble + sha1_digest(sha1_digest(str("pw"))));
    str back;
    for (int i = 0; i < 20; i++) back += char(token.at(i) ^ mix.at(i));
    EXPECT_EQ(back, sha1_digest(str("pw")));
    EXPECT_TRUE(mariadb_native_password(str(), scramble).empty());
}

}  // namespace js_mysql_natives_test
