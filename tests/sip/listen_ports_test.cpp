// The lines that say where services listen, after the start: a port that a
// changed setting opens, moves or closes at run time writes its service's
// line as a start would, an unchanged one writes none, and a service whose
// sockets open only at a start (or at an in-process restart) says nothing
// until they did open.
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "net/tcp_ports.h"
#include "sip/listen_ports.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/loopback.h"
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace listen_ports_test {

namespace {

std::string port_text(int port) { return "127.0.0.1:" + std::to_string(port); }

class listen_ports_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        tcp_ports_registrations_clear();
        // As the LDAP and provisioning areas register theirs.
        tcp_ports_register(connection_kind::ldap,
                           {.plain = {.setting = setting_ip_ldap_port, .name = "LDAP", .replacement = 2345},
                            .tls = {.setting = setting_ip_ldaps_port, .name = "LDAPS", .replacement = 2346}});
        tcp_ports_register(connection_kind::ftp,
                           {.plain = {.setting = setting_ip_ftp_port, .name = "FTP", .replacement = 21}});
        for (int setting : {setting_ip_http_port, setting_ip_https_port, setting_ip_sip_tcp_port,
                            setting_ip_sip_tls_port, setting_ip_ldap_port, setting_ip_ldaps_port, setting_ip_ftp_port,
                            setting_ip_sip_udp_port, setting_ip_tftp_port, setting_ip_ntp_port})
            settings_store_value(setting, str());
        reconcile();
        listening_lines_log();
        log_clear();
    }
    void TearDown() override {
        listen_ports_close();
        sip_udp_sockets_close();
        tcp_ports_registrations_clear();
        loaded_dir_test::TearDown();
    }
    // The ports of the kinds registered here as their settings say, as the
    // reconcile does; not the reconcile itself, whose timer would fire again
    // in the tests after these that move the clock by hours.
    static void reconcile() {
        http_set_port2(setting_value(setting_ip_ldap_port), false, connection_kind::ldap);
        http_set_port2(setting_value(setting_ip_ldaps_port), true, connection_kind::ldap);
        http_set_port2(setting_value(setting_ip_ftp_port), false, connection_kind::ftp);
    }
    // The lines of where services listen written since the last call.
    static std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const std::string& t : test_log::texts())
            if (t.rfind("Listening for ", 0) == 0 || t.rfind("Not listening for ", 0) == 0) out.push_back(t);
        log_clear();
        return out;
    }
    // Stores the setting on a port of 127.0.0.1 and reconciles, tried again
    // while another program holds the port; the port, or 0.
    static int reconcile_on_a_port(int setting, connection_kind kind, bool tls) {
        return test_loopback::bind_retrying("127.0.0.1", SOCK_STREAM, [&](int candidate) {
            settings_store_value(setting, str(port_text(candidate).c_str()));
            log_clear();
            reconcile();
            listening_changes_log(listening_scope::tcp_ports);
            for (const listen_port_entry& e : listen_ports())
                if (e.kind == kind && e.tls == tls && e.port() == candidate) return true;
            return false;
        });
    }
};

// Each reconcile writes the lines of what it changed: opened, unchanged,
// moved, closed by an emptied setting, and a port another program holds.
TEST_F(listen_ports_test, a_tcp_port_changed_at_run_time_writes_its_line) {
    int ftp = reconcile_on_a_port(setting_ip_ftp_port, connection_kind::ftp, false);
    ASSERT_GT(ftp, 0);
    EXPECT_EQ(lines(), std::vector<std::string>{"Listening for FTP on " + port_text(ftp)});

    reconcile();
    listening_changes_log(listening_scope::tcp_ports);
    EXPECT_EQ(lines(), std::vector<std::string>{}) << "an unchanged port";

    int moved = reconcile_on_a_port(setting_ip_ftp_port, connection_kind::ftp, false);
    ASSERT_GT(moved, 0);
    EXPECT_EQ(lines(), std::vector<std::string>{"Listening for FTP on " + port_text(moved)});

    int ldap = reconcile_on_a_port(setting_ip_ldap_port, connection_kind::ldap, false);
    ASSERT_GT(ldap, 0);
    EXPECT_EQ(lines(), std::vector<std::string>{"Listening for LDAP on " + port_text(ldap)});

    // Two services at once, in the order of a start's lines.
    settings_store_value(setting_ip_ftp_port, str());
    settings_store_value(setting_ip_ldap_port, str());
    reconcile();
    listening_changes_log(listening_scope::tcp_ports);
    const std::vector<std::string> both = {"Not listening for LDAP: its port setting is empty",
                                           "Not listening for FTP: its port setting is empty"};
    EXPECT_EQ(lines(), both);

    // Held by another program: the setting asks, no port opens.
    int held_port = 0;
    int held = test_loopback::bound_socket("127.0.0.1", SOCK_STREAM, held_port);
    ASSERT_GE(held, 0);
    ASSERT_EQ(listen(held, 1), 0);
    settings_store_value(setting_ip_ldaps_port, str(port_text(held_port).c_str()));
    reconcile();
    listening_changes_log(listening_scope::tcp_ports);
    EXPECT_EQ(lines(), std::vector<std::string>{"Not listening for LDAPS: no port could be opened"});
    close(held);
}

// SIP over UDP (and TFTP) open again only at an in-process restart, SNMP,
// syslog, DHCP and NTP only at a start: a reconcile of the TCP ports says
// nothing of them, a restart says what it opened, and a setting of a
// service that opens at a start alone writes no line at run time.
TEST_F(listen_ports_test, udp_ports_say_what_opened_when_they_open) {
    settings_store_value(setting_ip_ntp_port, str("123"));
    int udp = test_loopback::bind_retrying("127.0.0.1", SOCK_DGRAM, [&](int candidate) {
        settings_store_value(setting_ip_sip_udp_port, str(port_text(candidate).c_str()));
        sip_udp_set_port();
        return sip_udp_socket(0) != nullptr;
    });
    ASSERT_GT(udp, 0);
    log_clear();
    reconcile();
    listening_changes_log(listening_scope::tcp_ports);
    EXPECT_EQ(lines(), std::vector<std::string>{});
    listening_changes_log(listening_scope::every_port);
    EXPECT_EQ(lines(), std::vector<std::string>{"Listening for SIP on UDP on " + port_text(udp)});
    listening_changes_log(listening_scope::every_port);
    EXPECT_EQ(lines(), std::vector<std::string>{});
}

}  // namespace

}  // namespace listen_ports_test
