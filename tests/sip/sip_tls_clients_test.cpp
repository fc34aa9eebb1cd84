// The system's own SIP connections over TLS, against openssl s_server on the
// loopback with a test authority made here: a good certificate carries an
// OPTIONS each way over "ctls:1"; a certificate for another name is refused
// and nothing of the message leaves; a server that asks gets the tenant's
// certificate, one that asks for ECDSA only gets none; and a listener that
// never answers the Client Hello sees no SIP text at all. Beside them the
// reuse rule (address, tenant name, and over TLS the checked server name) and
// the port a TLS client announces.
#include "config/settings.h"
#include "core/clock.h"
#include "core/timer.h"
#include "crypto/certificate_cache.h"
#include "crypto/tls.h"
#include "net/access_list.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include "net/tcp_ports.h"
#include "sip/listen_ports.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/sip_clients.h"
#include "sip/transmit.h"
#include "sip/trunks.h"
#include "sip_test_util.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/loopback.h"
#include "tests/sip/sip_udp_port.h"
#include "tests/common/peer.h"
#include "tests/common/test_ca.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace sip_tls_clients_test {

namespace {

constexpr auto loopback = test_loopback::address;
using sip_test::s;

// The captured log as one text, appended to failure messages so a timed-out wait shows how far the
// connection got.
std::string dump_log() {
    std::string out;
    for (const std::string& line : test_log::texts()) out += line + "\n";
    return out;
}

// Looks within one log line at a time, so a text that runs over two lines is never found.
bool log_contains(const std::string& text) {
    for (const std::string& line : test_log::texts())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Passes the length along, so PEM text goes over by size and not up to a terminator.
str b(const std::string& v) { return str(v.data(), int(v.size())); }

// openssl s_server on 127.0.0.1 with a port the kernel chose (its "ACCEPT"
// line names it); its standard input is a pipe the test writes to, its output
// a file.
struct s_server {
    // Above 0 only while there is a child still to be ended and reaped; start() puts it back to -1
    // when it has already reaped one that ended early.
    pid_t pid = -1;
    int input_fd = -1;
    // Stays 0 until the complete ACCEPT line has been read; start() reports success by it.
    int port = 0;
    std::string out_path;

    bool start(const std::string& dir, const std::string& args) {
        // The counter and the process id give each server an output file of its own, such as
        // s_server.4711.2.out. output() reads the file by its path, so a shared name would mix the
        // text of two servers.
        static int started = 0;
        out_path = dir + "/s_server." + std::to_string(getpid()) + "." + std::to_string(++started) + ".out";
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            // The child drops its copy of the write end; with that copy open it would never see
            // the end of its input when the test closes input_fd.
            dup2(pipe_fds[0], 0);
            close(pipe_fds[1]);
            // The cd lets args name certificate files relative to the authority's directory. The
            // exec replaces the shell, so pid is openssl itself and the SIGTERM of the destructor
            // reaches it. With -naccept 1 the server takes a single connection and then ends, so
            // each test that needs a handshake starts its own.
            std::string cmd = "cd '" + dir + "' && exec openssl s_server -accept 127.0.0.1:0 -naccept 1 " + args +
                              " >'" + out_path + "' 2>&1";
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            // Reached only if the shell could not be run. _exit leaves out the exit handlers and
            // stdio flushes that the child inherited from the test process.
            _exit(127);
        }
        close(pipe_fds[0]);
        input_fd = pipe_fds[1];
        // Bounded by time, not by a count of pauses that a loaded machine
        // stretches; over once s_server has ended.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (port == 0 && std::chrono::steady_clock::now() < deadline) {
            std::string o = output();
            size_t at = o.find("ACCEPT 127.0.0.1:");
            size_t end = at == std::string::npos ? at : o.find('\n', at);
            if (end != std::string::npos) port = atoi(o.c_str() + at + 17);
            else if (waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
            else usleep(20000);
            if (pid < 0) break;
        }
        return port > 0;
    }
    // Reads the whole file anew on each call, so it grows between calls; tests that compare
    // positions take one copy and search that.
    std::string output() const { return test_ca::file_text(out_path); }
    // What is written here s_server sends to its client as application data. A short write counts
    // as a failure too, but the test goes on.
    void write_text(const std::string& text) const {
        if (write(input_fd, text.data(), text.size()) != ssize_t(text.size())) ADD_FAILURE() << "s_server input";
    }
    ~s_server() {
        if (input_fd >= 0) close(input_fd);
        // The guard matters: kill(-1, ...) would signal every process this user may signal. The
        // wait after it blocks until the child is gone, so no zombie stays behind.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// A plain listener that reads what a client sends and never answers.
struct silent_listener {
    // fd is the one accepted connection, -1 until read_some() finds it; further clients would stay
    // in the backlog.
    int listen_fd = -1, fd = -1, port = 0;
    std::string input;
    silent_listener() {
        listen_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback("127.0.0.1", 0);
        bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_fd, 4);
        // Port 0 in the bind let the kernel choose; getsockname writes the chosen port back into
        // the same address. From listen() on, the kernel completes a connect by itself, so the
        // client can get connected before anything calls accept.
        socklen_t len = sizeof a;
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~silent_listener() {
        if (fd >= 0) close(fd);
        close(listen_fd);
    }
    // Must not block, as it runs inside the condition of pump(), on the thread that also drives
    // the client. Hence the poll without a wait before accept and the non-blocking socket after
    // it.
    void read_some() {
        if (fd < 0) {
            pollfd p{listen_fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return;
            fd = accept(listen_fd, nullptr, nullptr);
            fcntl(fd, F_SETFL, O_NONBLOCK);
        }
        char buffer[65536];
        // recv gives -1 when nothing more is there and 0 when the client has closed; both end the
        // loop and keep what was gathered.
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) input.append(buffer, size_t(n));
    }
};

// The header line of the name in a message text (without its line end).
std::string header(const std::string& message, const std::string& name) {
    // The line end in front ties the name to the start of a header line, so "To" cannot match
    // inside another header's text; at + 2 then steps over it. From "...\r\nCSeq: 1
    // OPTIONS\r\n..." the name "CSeq" gives "CSeq: 1 OPTIONS". A header that is absent gives an
    // empty text.
    size_t at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    size_t end = message.find("\r\n", at + 2);
    return message.substr(at + 2, end - at - 2);
}

// The certificates are made once for the suite, while clients, pending packets and the certificate
// cache are global state that each test starts with empty. Tests start a peer, send, and then call
// pump() until the peer's output or the log shows the result.
class sip_tls_clients_test : public loaded_dir_test {
protected:
    static std::string ca;   // the authority's directory, made once

    // Four leaves under one root: "carrier" matches the name the tests connect to, "other" is
    // valid but for the wrong name, "tenant" is our own for pbx.test, and "registrar" is the
    // second one of ours that the trunk test adds.
    static void SetUpTestSuite() {
        ASSERT_TRUE(test_ca::have_openssl()) << test_peer::install_hint("openssl");
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char t[] = "/tmp/quilm_sip_tls_XXXXXX";
        ca = mkdtemp(t);
        ASSERT_TRUE(test_ca::make_root(ca));
        ASSERT_TRUE(test_ca::make_leaf(ca, "carrier", "carrier.test", "DNS:carrier.test"));
        ASSERT_TRUE(test_ca::make_leaf(ca, "other", "other.test", "DNS:other.test"));
        ASSERT_TRUE(test_ca::make_leaf(ca, "tenant", "pbx.test", "DNS:pbx.test"));
        ASSERT_TRUE(test_ca::make_leaf(ca, "registrar", "reg.carrier.test", "DNS:reg.carrier.test"));
    }
    static void TearDownTestSuite() {
        // Takes the output files of the servers along, since start() writes them into the same
        // directory.
        std::string cmd = "rm -rf '" + ca + "'";
        (void)system(cmd.c_str());
    }

    void SetUp() override {
        loaded_dir_test::SetUp();
        access_list_reset();
        pending_packets.clear();
        sip_clients_clear();
        certificate_cache_clear();
        ASSERT_TRUE(certificate_cache_init(str()));
        // The root is added without a key, the tenant's certificate with its key, as only the
        // latter is ever presented by us. The registrar's certificate is left out here so that the
        // other tests have a single one to choose.
        ASSERT_FALSE(certificate_cache_add_pem(str("server"), str("Test Root"), b(test_ca::file_text(ca + "/root.pem")),
                                               str())
                         .is_empty());
        ASSERT_FALSE(certificate_cache_add_pem(str("domain"), str("pbx.test"), b(test_ca::file_text(ca + "/tenant.pem")),
                                               b(test_ca::file_text(ca + "/tenant.key")))
                         .is_empty());
        ASSERT_GT(sip_test::open_sip_udp_port(), 0);
    }
    // Runs after a failed ASSERT as well, so what a broken test leaves in these globals does not
    // reach the next one.
    void TearDown() override {
        sip_clients_clear();
        pending_packets.clear();
        sip_udp_sockets_close();
        listen_ports_close();
        certificate_cache_clear();
        loaded_dir_test::TearDown();
    }
    // Stands in for the server's main loop, on the test's own thread: serve the SIP client sockets
    // that are ready, run the due timers, then remove closed clients. The condition is checked
    // before each round and once more after the deadline, because the last round may have met it.
    // A pointer or reference to a client must not be relied on across a call, as its client may be
    // removed here.
    bool pump(const std::function<bool()>& done, int seconds = 20) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            poll_set set;
            descriptor_table_poll_add(set, group_bit(service_group::sip_client));
            set.wait(20);
            descriptor_table_serve(set, group_bit(service_group::sip_client));
            control_timer_queue.run_due(scheduler_now());
            sip_clients_remove_closed();
        }
        return done();
    }
    // An OPTIONS to the port over TLS, routed by the name (its server name).
    void send_options(const std::string& call_id, int port, const char* name = "carrier.test") {
        // From has a tag and To has none, which makes this a request outside any dialog.
        name_addr from = name_addr::from_text(str("<sip:200@pbx.test>;tag=f77"));
        name_addr to = name_addr::from_text(str("<sip:x@carrier.test>"));
        sip_message m = sip_message::make_request(str("OPTIONS"), from, to, str(call_id.c_str()), str("OPTIONS"));
        m.request_uri = sip_uri::from_text(str("sip:x@carrier.test"));
        m.cseq = 1;
        m.log_domain = 0;
        m.set_destinations(str(("tls 127.0.0.1 " + std::to_string(port) + "\n").c_str()));
        m.set_next_hop(str((std::string("sip:") + name).c_str()));
        send_packet(m);
    }
    // Counts only requests of this Call-ID that have got their final response. It is also false
    // once the transaction is gone, so a test that accepts that outcome has to ask ids_of() as
    // well.
    bool final_answer(const std::string& call_id) {
        const std::set<uint32_t>* ids = pending_packets.ids_of(str(call_id.c_str()));
        if (!ids) return false;
        for (uint32_t id : *ids)
            if (pending_packet* p = pending_packets.find(id); p && p->message->is_request && p->final_response)
                return true;
        return false;
    }
};

std::string sip_tls_clients_test::ca;

TEST_F(sip_tls_clients_test, a_good_certificate_carries_options_both_ways) {
    s_server server;
    ASSERT_TRUE(server.start(ca, "-cert carrier.leaf -key carrier.key")) << server.output();
    send_options("tls-good", server.port);
    // Our OPTIONS arrives in the server's output once the handshake is through.
    ASSERT_TRUE(pump([&] { return server.output().find("OPTIONS sip:x@carrier.test SIP/2.0") != std::string::npos; }))
        << server.output() << dump_log();
    ASSERT_EQ(sip_clients().size(), 1u);
    // Good only until the next pump(), so all checks on the client are made before the answer is
    // written.
    const sip_client& c = sip_clients().begin()->second;
    EXPECT_EQ(s(c.connection_key()), "ctls:1");
    EXPECT_EQ(s(c.session.peer_certificate_name), "carrier.test");
    // Nobody asked for a certificate: none was sent.
    EXPECT_FALSE(c.session.client_certificate_sent);
    EXPECT_FALSE(log_contains("Sending certificate for"));
    EXPECT_TRUE(log_contains("Check connected to TLS:127.0.0.1:" + std::to_string(server.port)));
    EXPECT_TRUE(log_contains("Connected to TLS:127.0.0.1:" + std::to_string(server.port)));
    std::string sent = server.output();
    EXPECT_NE(sent.find("Via: SIP/2.0/TLS "), std::string::npos) << sent;

    // The answer comes back over the same connection and ends the transaction.
    std::string message = sent.substr(sent.find("OPTIONS sip:"));
    // A response is matched to its transaction by the branch in Via and by CSeq, so the headers
    // are echoed as they came. Only To changes: it gets the tag that the answering side has to
    // add.
    std::string answer = "SIP/2.0 200 OK\r\n" + header(message, "Via") + "\r\n" + header(message, "From") + "\r\n" +
                         header(message, "To") + ";tag=srv\r\n" + header(message, "Call-ID") + "\r\n" +
                         header(message, "CSeq") + "\r\nContent-Length: 0\r\n\r\n";
    server.write_text(answer);
    ASSERT_TRUE(pump([&] { return final_answer("tls-good"); })) << dump_log();

    // The server's own OPTIONS is answered on the connection it came on
    // (no trunk or registration names the server here: every OPTIONS is).
    ctrl_write_setting(setting_out_of_dialog_options, str("true"));
    server.write_text("OPTIONS sip:pbx.test SIP/2.0\r\n"
                      "Via: SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bK-srv-1\r\n"
                      "From: <sip:carrier.test>;tag=s1\r\nTo: <sip:pbx.test>\r\n"
                      "Call-ID: from-the-server\r\nCSeq: 7 OPTIONS\r\nMax-Forwards: 70\r\n"
                      "Content-Length: 0\r\n\r\n");
    ASSERT_TRUE(pump([&] {
        std::string o = server.output();
        // "SIP/2.0 " with a space after it begins a status line; our own request has the version
        // at its line end or as "SIP/2.0/TLS". So the search starts at our answer, finds the
        // Call-ID in it, goes back to its status line, and from there looks for the CSeq. Without
        // a status line the start is npos and nothing is found. Any status code passes.
        size_t at = o.find("Call-ID: from-the-server", o.find("SIP/2.0 "));
        return at != std::string::npos && o.rfind("SIP/2.0 ", at) != std::string::npos &&
               o.find("CSeq: 7 OPTIONS", o.rfind("SIP/2.0 ", at)) != std::string::npos;
    })) << server.output() << dump_log();
    EXPECT_EQ(sip_clients().size(), 1u);
}

TEST_F(sip_tls_clients_test, a_certificate_for_another_name_is_refused_and_nothing_leaves) {
    s_server server;
    ASSERT_TRUE(server.start(ca, "-cert other.leaf -key other.key")) << server.output();
    send_options("tls-wrong-name", server.port);
    ASSERT_TRUE(pump([] { return log_contains("Certificate for carrier.test could not be verified with other.test"); }))
        << dump_log();
    // The client goes with its refused session, and the transaction whose
    // message it held moves on at once (here to its local answer): it does
    // not wait out its 32 seconds for a connection that never carried it.
    ASSERT_TRUE(pump([] { return sip_clients().empty(); })) << dump_log();
    // Either outcome shows that the transaction was released: a final response is recorded, or it
    // is gone from the table. Five seconds are far below the 32 it would otherwise wait.
    EXPECT_TRUE(pump([&] { return final_answer("tls-wrong-name") || !pending_packets.ids_of(str("tls-wrong-name")); }, 5))
        << dump_log();
    // s_server prints the application data it decrypts, so a message sent in spite of the refusal
    // would show up here. Call-ID is looked for as well, to catch a piece without the request
    // line.
    std::string o = server.output();
    EXPECT_EQ(o.find("OPTIONS"), std::string::npos) << o;
    EXPECT_EQ(o.find("Call-ID"), std::string::npos) << o;
    EXPECT_TRUE(log_contains("SIP 127.0.0.1:" + std::to_string(server.port) + ": Certificate for carrier.test"))
        << dump_log();
}

TEST_F(sip_tls_clients_test, nothing_leaves_in_clear_before_the_handshake) {
    silent_listener peer;
    send_options("tls-held", peer.port);
    // Written while connecting and at the completion: it waits in the session.
    send_options("tls-held-2", peer.port);
    ASSERT_TRUE(pump([&] {
        peer.read_some();
        return peer.input.size() >= 5;
    }));
    // The first wait ends as soon as a few bytes are there. The condition then comes true on its
    // 21st call, so 20 more rounds are served in which held text could wrongly go out; the result
    // of pump() is not needed.
    int passes = 0;
    pump([&] {
        peer.read_some();
        return ++passes > 20;
    });
    // Both messages went to the same address under the same names, so they share one connection.
    ASSERT_EQ(sip_clients().size(), 1u);
    EXPECT_TRUE(sip_clients().begin()->second.connected);
    // A handshake record (a Client Hello) and no SIP text.
    EXPECT_EQ(peer.input[0], '\x16');
    EXPECT_EQ(peer.input[5], '\x01');
    EXPECT_EQ(peer.input.find("OPTIONS"), std::string::npos);
    EXPECT_EQ(peer.input.find("tls-held"), std::string::npos);
    EXPECT_EQ(peer.input.find("SIP/2.0"), std::string::npos);
    // The text was neither sent nor dropped: it is still held for the end of the handshake.
    EXPECT_FALSE(sip_clients().begin()->second.session.pending_plaintext.empty());
}

TEST_F(sip_tls_clients_test, a_server_that_asks_gets_the_tenant_certificate) {
    s_server server;
    // With the capital -Verify the server insists on a client certificate and ends the handshake
    // without one, so the arrival of the message already shows that one was presented.
    ASSERT_TRUE(server.start(ca, "-cert carrier.leaf -key carrier.key -Verify 1 -CAfile root.pem")) << server.output();
    ip_port to;
    to.adr = ip_adr_from_text(str("127.0.0.1"));
    to.port = server.port;
    sip_packet_lines lines;
    sip_packet_lines_from_text(str("OPTIONS sip:x@carrier.test SIP/2.0\r\nCall-ID: asked\r\nContent-Length: 0\r\n\r\n"), lines);
    // Goes below send_packet() with ready-made text, so there is no transaction and no
    // retransmission. The last argument is the key of a trunk, empty here.
    ASSERT_TRUE(send_via_sip_client(0, -1, to, str("pbx.test"), lines, str("tls"), str("carrier.test"), str()));
    ASSERT_TRUE(pump([&] { return server.output().find("Call-ID: asked") != std::string::npos; }))
        << server.output() << dump_log();
    std::string o = server.output();
    // The subject is what the server received, the log line what our side chose; both have to name
    // the tenant.
    EXPECT_NE(o.find("subject=CN = pbx.test"), std::string::npos) << o;
    EXPECT_TRUE(log_contains("Sending certificate chain \"pbx.test\", \"Test Root\"")) << dump_log();
    ASSERT_EQ(sip_clients().size(), 1u);
    EXPECT_TRUE(sip_clients().begin()->second.session.client_certificate_sent);
}

TEST_F(sip_tls_clients_test, a_trunk_whose_registrar_name_has_a_certificate_presents_that_one) {
    // Now two certificates of ours could be presented, pbx.test and reg.carrier.test, so the
    // checks below show a real choice.
    ASSERT_FALSE(certificate_cache_add_pem(str("domain"), str("reg.carrier.test"),
                                           b(test_ca::file_text(ca + "/registrar.pem")),
                                           b(test_ca::file_text(ca + "/registrar.key")))
                     .is_empty());
    trunk& t = trunk_states()[str("77")];
    t.key = str("77");
    t.name = str("Carrier");
    t.registrar = str("reg.carrier.test");
    trunk_addresses_changed();
    s_server server;
    ASSERT_TRUE(server.start(ca, "-cert carrier.leaf -key carrier.key -Verify 1 -CAfile root.pem")) << server.output();
    ip_port to;
    to.adr = ip_adr_from_text(str("127.0.0.1"));
    to.port = server.port;
    sip_packet_lines lines;
    sip_packet_lines_from_text(str("OPTIONS sip:x@carrier.test SIP/2.0\r\nCall-ID: by-trunk\r\nContent-Length: 0\r\n\r\n"), lines);
    // The result is kept in a variable until the trunk is erased: an ASSERT here would leave the
    // test at once, with trunk 77 still in the global table. If the send failed, the wait is
    // skipped.
    bool sent = send_via_sip_client(0, -1, to, str("pbx.test"), lines, str("tls"), str("carrier.test"), str("77"));
    bool arrived = sent && pump([&] { return server.output().find("Call-ID: by-trunk") != std::string::npos; });
    std::string o = server.output();
    trunk_states().erase(str("77"));
    trunk_addresses_changed();
    ASSERT_TRUE(arrived) << o << dump_log();
    EXPECT_TRUE(log_contains("Use certificate for reg.carrier.test for trunk Carrier")) << dump_log();
    EXPECT_NE(o.find("subject=CN = reg.carrier.test"), std::string::npos) << o;
    EXPECT_EQ(o.find("subject=CN = pbx.test"), std::string::npos) << o;
}

TEST_F(sip_tls_clients_test, a_request_for_ecdsa_only_gets_no_certificate) {
    s_server server;
    // The lower-case -verify asks for a certificate but goes on without one, so the message can
    // still arrive. TLS 1.2 is forced because its certificate request lists certificate types, and
    // the log line below names one of them: 64 is ECDSA signing.
    ASSERT_TRUE(server.start(ca, "-cert carrier.leaf -key carrier.key -tls1_2 -verify 1 -CAfile root.pem "
                                 "-client_sigalgs ECDSA+SHA256"))
        << server.output();
    ip_port to;
    to.adr = ip_adr_from_text(str("127.0.0.1"));
    to.port = server.port;
    sip_packet_lines lines;
    sip_packet_lines_from_text(str("OPTIONS sip:x@carrier.test SIP/2.0\r\nCall-ID: ecdsa-only\r\nContent-Length: 0\r\n\r\n"), lines);
    ASSERT_TRUE(send_via_sip_client(0, -1, to, str("pbx.test"), lines, str("tls"), str("carrier.test"), str()));
    ASSERT_TRUE(pump([] { return log_contains("Ignore request for certificate type 64"); })) << dump_log();
    // Declining the request must not cost the connection: the message still gets through, just
    // without a certificate of ours.
    ASSERT_TRUE(pump([&] { return server.output().find("Call-ID: ecdsa-only") != std::string::npos; }))
        << server.output() << dump_log();
    EXPECT_FALSE(log_contains("Sending certificate for"));
    EXPECT_FALSE(sip_clients().begin()->second.session.client_certificate_sent);
}

TEST_F(sip_tls_clients_test, reuse_by_address_tenant_name_and_checked_server_name) {
    silent_listener a, other;
    ip_port to_a, to_other;
    to_a.adr = ip_adr_from_text(str("127.0.0.1"));
    to_a.port = a.port;
    to_other.adr = to_a.adr;
    to_other.port = other.port;
    // Neither connection is ever pumped, so both stay at their start; reuse is decided by what a
    // client was made for, not by a finished handshake.
    uint32_t tls_client = sip_client_connect(to_a, true, str("carrier.test"), str("pbx.test"), str());
    uint32_t tcp_client = sip_client_connect(to_a, false, str("carrier.test"), str("pbx.test"), str());
    struct row {
        const char* what;
        const ip_port* to;
        bool tls;
        const char* server_name;
        const char* local_name;
        // Compared with the id of the client found, where no client counts as 0.
        uint32_t expected;   // 0: a new connection is needed
    } rows[] = {
        {"same address, names and transport", &to_a, true, "carrier.test", "pbx.test", tls_client},
        {"another checked name", &to_a, true, "carrier2.test", "pbx.test", 0},
        {"another tenant", &to_a, true, "carrier.test", "other.test", 0},
        {"another address", &to_other, true, "carrier.test", "pbx.test", 0},
        {"TCP: the server name plays no part", &to_a, false, "carrier2.test", "pbx.test", tcp_client},
        {"TCP: another tenant", &to_a, false, "carrier.test", "other.test", 0},
    };
    // Each row after the first of its transport changes one thing, so a failure names the part of
    // the rule that broke. The lookup itself opens nothing, as the count of 3 further down
    // confirms.
    for (const row& r : rows) {
        sip_client* c = sip_client_reusable(*r.to, r.tls, str(r.server_name), str(r.local_name));
        EXPECT_EQ(c ? c->id : 0u, r.expected) << r.what;
    }
    // Over send_via_sip_client: a second name to the same address gets a
    // connection of its own, checked for its own name.
    sip_packet_lines lines;
    sip_packet_lines_from_text(str("OPTIONS sip:x SIP/2.0\r\nContent-Length: 0\r\n\r\n"), lines);
    // Two clients exist already. carrier2.test fits neither and makes the third; carrier.test in
    // the next send fits the first TLS client, so the count stays at 3.
    ASSERT_TRUE(send_via_sip_client(0, -1, to_a, str("pbx.test"), lines, str("tls"), str("carrier2.test"), str()));
    EXPECT_EQ(sip_clients().size(), 3u);
    ASSERT_TRUE(send_via_sip_client(0, -1, to_a, str("pbx.test"), lines, str("tls"), str("carrier.test"), str()));
    EXPECT_EQ(sip_clients().size(), 3u);
    sip_client* second = sip_client_reusable(to_a, true, str("carrier2.test"), str("pbx.test"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(s(second->server_name), "carrier2.test");
}

TEST_F(sip_tls_clients_test, the_port_a_tls_client_announces) {
    // Listeners of the kernel's choice of port on 127.0.0.1, ::1 and the
    // any-address; the client to each family takes the last fitting one.
    auto port_of = [](const char* address) {
        // Only TLS listeners for SIP are considered, as a TCP one may have the same address. The
        // cast gives both returns one type, which the lambda needs; 0 means no such listener.
        for (const listen_port_entry& e : listen_ports())
            if (e.kind == connection_kind::sip && e.tls && s(e.address()) == address) return uint32_t(e.port());
        return 0u;
    };
    ip_port v4, v6;
    v4.adr = ip_adr_from_text(str("127.0.0.1"));
    v4.port = 9;
    v6.adr = ip_adr_from_text(str("::1"));
    v6.port = 9;
    // Nothing has to answer at the far end: the client is made, asked for its port and cleared
    // without a pump(). Clearing it makes the next call start afresh with the listeners open by
    // then.
    auto announced = [](const ip_port& to) {
        uint32_t id = sip_client_connect(to, true, str("carrier.test"), str("pbx.test"), str());
        uint32_t port = sip_client_local_port(id);
        sip_clients_clear();
        return port;
    };
    // No TLS listener: the default.
    EXPECT_EQ(announced(v6), 5061u);
    // Listeners are only added in this test, so each expectation holds for all those opened up to
    // that point and the order of the steps matters.
    ASSERT_TRUE(listen_port_open(0, str("127.0.0.1"), connection_kind::sip, true, "sip-tls-v4"));
    uint32_t p4 = port_of("127.0.0.1");
    // Only an IPv4 listener: an IPv6 client never takes its port.
    EXPECT_EQ(announced(v6), 5061u);
    EXPECT_EQ(announced(v4), p4);
    ASSERT_TRUE(listen_port_open(0, str("::1"), connection_kind::sip, true, "sip-tls-v6")) << "no IPv6 loopback";
    uint32_t p6 = port_of("::1");
    EXPECT_EQ(announced(v6), p6);
    // The later IPv6 listener does not displace the IPv4 one for a client to an IPv4 address.
    EXPECT_EQ(announced(v4), p4);
    // A plain TCP listener never counts for TLS.
    ASSERT_TRUE(listen_port_open(0, str("::1"), connection_kind::sip, false, "sip-tcp-v6"));
    // The TCP listener is newer and has the same address, so only its transport keeps it from
    // being taken.
    EXPECT_EQ(announced(v6), p6);
}

}  // namespace

}  // namespace sip_tls_clients_test
