#include "clients/trunk_status.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include <set>

namespace trunk_status_test {

namespace {

inline std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

class trunk_status_test : public loaded_dir_test {};

// The row follows the status: a new status is logged as a change and written
// with its detail and addresses; the same status again only updates the
// cells that differ, without a change line.
TEST_F(trunk_status_test, row_cells_and_change_line) {
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("alpha.net"), true, false);
    int id = trunks::rows.new_row(false);
    trunks::rows.set(id, trunks::domain, str(tenant), false, false);
    trunks::rows.set(id, trunks::name, str("Carrier"), true, false);
    const std::string prefix = "Trunk status Carrier (" + std::to_string(id) + ") changed to ";
    struct step {
        const char* status;
        const char* minor;
        std::set<str> addresses;
        const char* logged;   // the change line after the prefix; empty for none
        const char* row_status;
        const char* row_minor;
        const char* row_staadr;
    } steps[] = {
        {"200 OK", "1800 s", {str("udp:192.0.2.1:5060")}, "\"200 OK\" (1800 s)", "200 OK", "1800 s",
         "udp:192.0.2.1:5060"},
        {"200 OK", "900 s", {str("udp:192.0.2.1:5060"), str("udp:192.0.2.2:5060")}, "", "200 OK", "900 s",
         "udp:192.0.2.1:5060 udp:192.0.2.2:5060"},
        {"408 Request Timeout", "", {}, "\"408 Request Timeout\"", "408 Request Timeout", "", ""},
        // An address report without a status leaves the status as it is.
        {"", "", {str("tcp:[2001:db8::1]:5060")}, "", "408 Request Timeout", "", "tcp:[2001:db8::1]:5060"},
    };
    for (const step& st : steps) {
        log_clear();
        trunk_status_changed(str(id), str(st.status), str(st.minor), str(), st.addresses);
        EXPECT_EQ(test_log::logged_prefix(prefix), *st.logged != 0) << st.status << " " << st.minor;
        if (*st.logged) { EXPECT_TRUE(test_log::logged(prefix + st.logged)) << st.logged; }
        EXPECT_EQ(s(trunks::rows.get(id, trunks::status)), st.row_status);
        EXPECT_EQ(s(trunks::rows.get(id, trunks::minor)), st.row_minor);
        EXPECT_EQ(s(trunks::rows.get(id, trunks::staadr)), st.row_staadr);
    }
    log_clear();
    trunk_status_changed(str(id + 100), str("200 OK"), str("60 s"), str(), {});
    EXPECT_FALSE(test_log::logged_prefix("Trunk status"));
}

}  // namespace

}  // namespace trunk_status_test
