// The access lists over REST: the live lists, the paged block history and
// connection log with their searches, and the manual entries created,
// updated and removed in the table and the live list together.
#include "config/columns/accesslist.h"
#include "config/columns/blocklist.h"
#include "config/columns/connections.h"
#include "config/columns/extlog.h"
#include "config/event_log.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "rest/system_access.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace system_access_test {

namespace {

using test_log::logged;

// Compares three views of the access lists: the REST reply, the disk tables, and the live list
// that decides on an address. Entries are posted and deleted through REST, then looked up in the
// table and probed with manual() or access_list_state(), because a change has to reach both
// places. The live list is not part of the tables, so TearDown resets it separately.
class system_access_test : public rest_test {
protected:
    void TearDown() override {
        access_list_reset();
        rest_test::TearDown();
    }
    // Asks the live list, not the table. The tests read 1 for an address covered by an entry of
    // type "true", -1 for one of type "false", and 0 when no manual entry covers it.
    static int manual(const char* address) { return access_list_manual_state(ip_port(ip_adr_from_text(str(address)), 5060)); }
    // Walks the whole log without regard to a tenant and counts exact matches, so a double entry
    // is noticed.
    static int notes(const std::string& text) {
        int n = 0;
        for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
            if (s(extlog::rows.get(row, extlog::m)) == text) n++;
        return n;
    }
};

TEST_F(system_access_test, block_history_and_connection_log_pages) {
    // The totals below are exact, so connections already in the table have to go first.
    connections::rows.delete_all_rows();
    const char* remotes[] = {"10.0.0.5", "10.0.0.50", "[2001:db8::1]", "10.0.0.5", "192.168.1.1"};
    for (const char* r : remotes) {
        int b = blocklist::rows.new_row(false);
        blocklist::rows.set(b, blocklist::remote, str(r), false, false);
        blocklist::rows.set(b, blocklist::local, str("Local"), false, false);
        blocklist::rows.set(b, blocklist::duration, str("60"), false, false);
        blocklist::rows.set(b, blocklist::type, str("sip"), true, false);
        int c = connections::rows.new_row(false);
        connections::rows.set(c, connections::remote, str(r), false, false);
        connections::rows.set(c, connections::count, str("3"), true, false);
    }
    // A tenant session is not enough; the lists belong to the system administrator.
    sign_in(session_level_tenant, 0, tenant("a.test"));
    EXPECT_EQ(get("/rest/system/access").status, 403);
    sign_in(session_level_root);
    int last = blocklist::rows.last();
    rest_response r = get("/rest/system/access?type=blocklist");
    // Without page and size the reply is page 1 with a single entry, and the newest row comes
    // first. The duration, stored as text, goes out as a number; the columns not set give 0 and an
    // empty string.
    EXPECT_EQ(r.body, "{\"page\":1,\"size\":1,\"total\":5,\"content\":[{\"id\":" + std::to_string(last) +
                          ",\"type\":\"sip\",\"local\":\"Local\",\"remote\":\"192.168.1.1\",\"duration\":60,"
                          "\"attempts\":0,\"time\":\"\"}]}");
    // The search is lower-cased and compared with the stored text as it is.
    EXPECT_NE(get("/rest/system/access?type=blocklist&search=10.0.0.5&size=2&page=2").body.find("\"total\":3"),
              std::string::npos);
    // LOCAL becomes local, which does not occur in the stored Local, while the search for ocal
    // matches all five rows.
    EXPECT_NE(get("/rest/system/access?type=blocklist&search=LOCAL").body.find("\"total\":0"), std::string::npos);
    EXPECT_NE(get("/rest/system/access?type=blocklist&search=ocal&size=10").body.find("\"total\":5"),
              std::string::npos);
    struct {
        const char* query;
        int total;
        int entries;
    } cases[] = {
        {"type=connections", 5, 1},
        {"type=connections&size=10", 5, 5},
        {"type=connections&search=10.0.0.5&size=10", 2, 2},
        {"type=connections&search=10.0.0&size=2&page=2", 3, 1},
        {"type=connections&search=2001:DB8::1&size=10", 1, 1},
        {"type=connections&search=[2001:db8::1]&size=10", 1, 1},
        {"type=connections&page=0&size=x", 5, 1},
    };
    for (const auto& c : cases) {
        std::string body = get(std::string("/rest/system/access?") + c.query).body;
        EXPECT_NE(body.find("\"total\":" + std::to_string(c.total)), std::string::npos) << c.query << " " << body;
        size_t n = 0;
        for (size_t at = body.find("\"id\":"); at != std::string::npos; at = body.find("\"id\":", at + 1)) n++;
        EXPECT_EQ(int(n), c.entries) << c.query;
    }
    EXPECT_EQ(get("/rest/system/access?type=ipadr").body, s(access_list_counts_json()));
    EXPECT_EQ(call("PATCH", "/rest/system/access").status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call: PATCH /rest/system/access"));
}

TEST_F(system_access_test, manual_entries_created_updated_removed) {
    sign_in(session_level_root);
    // The table may already hold entries, so only the growth is checked.
    int rows_before = accesslist::rows.size();
    // Several addresses may be given, separated by spaces. The word that is no address is skipped
    // without refusing the other two, hence two new rows.
    std::string body = "{\"ip\":\"192.168.1.0 10.1.1.1 nonsense\",\"netmask\":\"24\",\"type\":\"true\",\"comment\":\"c\"}";
    EXPECT_EQ(post("/rest/system/access", body).body, "true");
    EXPECT_EQ(accesslist::rows.size(), rows_before + 2);
    int row = accesslist::rows.find(accesslist::adr, str("192.168.1.0"), accesslist::mask, str("24"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(s(accesslist::rows.get(row, accesslist::type)), "true");
    EXPECT_EQ(accesslist::rows.find(accesslist::adr, str("10.1.1.1"), accesslist::mask, str("24")) > 0, true);
    EXPECT_EQ(manual("10.1.1.77"), 1);
    EXPECT_EQ(notes("Create access list entry 192.168.1.0"), 1);
    // Address and mask together identify an entry, so posting the same body again updates both
    // rows and adds none.
    EXPECT_EQ(post("/rest/system/access", body).body, "true");
    EXPECT_EQ(accesslist::rows.size(), rows_before + 2);
    EXPECT_EQ(notes("Update access list entry 192.168.1.0"), 1);
    EXPECT_EQ(notes("Update access list entry 10.1.1.1"), 1);
    // Without a "netmask" only the one address is blocked; "0" still covers
    // all; members of another type refuse the entry.
    struct {
        const char* body;
        const char* adr;
        const char* mask;
    } cases[] = {
        {"{\"ip\":\"127.0.0.9\"}", "127.0.0.9", "32"},
        {"{\"ip\":\"2001:db8::1\"}", "[2001:db8::1]", "128"},
        {"{\"ip\":\"2001:0db8:0::2\",\"netmask\":\"64\",\"type\":\"false\"}", "[2001:db8::2]", "64"},
    };
    // A numeric netmask, a boolean type, a JSON text that breaks off, and a body without an
    // address. Each is refused before a row is written.
    for (const char* body : {"{\"ip\":\"127.0.0.10\",\"netmask\":24}", "{\"ip\":\"127.0.0.11\",\"type\":true}", "{\"ip\":",
                             "{\"netmask\":\"8\"}"}) {
        int rows = int(accesslist::rows.size());
        EXPECT_EQ(post("/rest/system/access", body).status, 400) << body;
        EXPECT_EQ(int(accesslist::rows.size()), rows) << body;
    }
    for (const auto& c : cases) {
        EXPECT_EQ(post("/rest/system/access", c.body).body, "true") << c.body;
        // The address is stored in its normal form: 2001:0db8:0::2 is found as [2001:db8::2]. A
        // missing netmask becomes the full length, 32 for IPv4 and 128 for IPv6.
        int r = accesslist::rows.find(accesslist::adr, str(c.adr), accesslist::mask, str(c.mask));
        EXPECT_GT(r, 0) << c.body;
        // Holds for the two bodies without a type as well, so an entry blocks unless it says
        // otherwise.
        EXPECT_EQ(s(accesslist::rows.get(r, accesslist::type)), "false") << c.body;
    }
    EXPECT_EQ(manual("127.0.0.9"), -1);
    EXPECT_EQ(manual("127.0.0.8"), 0);
    // Outside the posted 2001:db8::/64, so no entry applies.
    EXPECT_EQ(manual("2001:db9::3"), 0);
    // 33 is longer than an IPv4 address. The entry is dropped without a row, yet the reply is
    // still "true".
    EXPECT_EQ(post("/rest/system/access", "{\"ip\":\"10.9.9.9\",\"netmask\":\"33\"}").body, "true");
    EXPECT_EQ(accesslist::rows.find(accesslist::adr, str("10.9.9.9")), 0);
    EXPECT_EQ(post("/rest/system/access", "{\"ip\":\"10.9.9.0\",\"netmask\":\"0\"}").body, "true");
    // No posted address resembles this one; only the entry with mask 0 can cover it.
    EXPECT_EQ(manual("172.16.0.1"), -1);
    int all = accesslist::rows.find(accesslist::adr, str("10.9.9.0"), accesslist::mask, str("0"));
    ASSERT_GT(all, 0);
    // The reply carries the id of the table row, which is what the DELETE below needs.
    EXPECT_NE(get("/rest/system/access").body.find("\"id\":" + std::to_string(all)), std::string::npos);
    // Removal by id takes the row and the live entry.
    EXPECT_EQ(call("DELETE", "/rest/system/access?id=" + std::to_string(all)).body, "true");
    EXPECT_FALSE(accesslist::rows.exists(all));
    EXPECT_EQ(manual("172.16.0.1"), 0);
    EXPECT_EQ(notes("Remove access list entry 10.9.9.0"), 1);
    // An id without a row is not an error here.
    EXPECT_EQ(call("DELETE", "/rest/system/access?id=99999").body, "true");
    // An automatic entry by address, port, length and list.
    ip_port sender(ip_adr_from_text(str("10.7.7.7")), 5060);
    access_list_add_entry(sender, 48, false, access_list_id::sip_udp, 0, str("auto"));
    // Read before the deletion, so that the 0 afterwards is known to come from the removal. The
    // DELETE names the entry by the values it was added with, and type=udp selects the sip_udp
    // list.
    EXPECT_EQ(access_list_state(sender, access_list_id::sip_udp), -1);
    EXPECT_EQ(call("DELETE", "/rest/system/access?adr=10.7.7.7&port=5060&mask=48&type=udp").body, "true");
    EXPECT_EQ(access_list_state(sender, access_list_id::sip_udp), 0);
}

}  // namespace

}  // namespace system_access_test
