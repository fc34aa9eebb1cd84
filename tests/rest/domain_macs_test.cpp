// The provisioned phones of a tenant over REST: the page of a tenant's phones
// sorted by address, one phone in full for a system administrator, re-keying,
// re-assigning and removal, and the accounts a phone serves.
#include "config/columns/extlog.h"
#include "config/columns/macs.h"
#include "config/columns/registrations.h"
#include "config/event_log.h"
#include "storage/disk_table.h"
#include "config/mac_assign.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "rest/domain_macs.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace domain_macs_test {

namespace {

// The tests write phones to the macs table, act through REST and read the table, the event log and
// two recorded hook calls back. The recorders are static because the hooks take plain functions,
// so their strings outlive a single test.
class domain_macs_test : public rest_test {
protected:
    // Undoes the hooks and the password setting after every test, also after those that never
    // touched them. Left at "true", the setting would show passwords in later tests that expect
    // them hidden.
    void TearDown() override {
        rps_notify_macs.provide(nullptr);
        phone_forgotten.unsubscribe(forgotten_stub);
        settings_store_value(setting_rest_show_passwords, str("false"));
        rest_test::TearDown();
    }
    // Stores a phone without going through REST. The user argument is the list of account ids the
    // phone serves, as text with spaces between them; it is empty for a phone without accounts.
    static int phone(int tenant_id, const char* adr, const char* user = "") {
        int row = macs::rows.new_row(false);
        macs::rows.set(row, macs::adr, str(adr), false, false);
        macs::rows.set(row, macs::domain, str(tenant_id), false, false);
        macs::rows.set(row, macs::user, str(user), false, false);
        macs::rows.save_row(row, false);
        return row;
    }
    // Counts the event log rows of one tenant whose text matches exactly. Tests compare the count
    // before and after a request.
    static int notes(int tenant_id, const char* text) {
        int n = 0;
        for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
            if (s(extlog::rows.get(row, extlog::m)) == text && extlog::rows.get(row, extlog::d).to_int() == tenant_id) n++;
        return n;
    }
    static std::string forgotten;
    static void forgotten_stub(int, const str& adr) { forgotten = s(adr); }
    static std::string rps;
    // Folds the flag into the text: a plus for an added address, a minus for a removed one.
    static void rps_stub(int, const str& adr, bool add) { rps = s(adr) + (add ? "+" : "-"); }
};
std::string domain_macs_test::forgotten;
std::string domain_macs_test::rps;

TEST_F(domain_macs_test, pages_sorted_by_address_with_duplicates_and_count) {
    int a = tenant("a.test"), b = tenant("b.test");
    // The phones are made in descending order, so an ascending reply cannot come from row order
    // alone. The buffer holds the twelve characters of an address and the closing zero.
    for (int i = 11; i >= 0; i--) {
        char adr[13];
        snprintf(adr, sizeof adr, "0004f2aa00%02d", i);
        phone(a, adr);
    }
    int newer = phone(a, "0004f2aa0003");
    macs::rows.set(newer, macs::name, str("newer"), true, false);
    // This address would sort before all the others, so a phone leaking in from the other tenant
    // would stand at the front of the list.
    phone(b, "000000000000");
    EXPECT_EQ(get("/rest/domain/a.test/macs").status, 403);
    sign_in(session_level_tenant, 0, b);
    EXPECT_EQ(get("/rest/domain/a.test/macs").status, 403);
    sign_in(session_level_tenant, 0, a);
    rest_response r = get("/rest/domain/a.test/macs");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("000000000000"), std::string::npos);
    // rfind with position 0 matches only at the very start, so a result of 0 means the reply
    // begins with this text.
    EXPECT_EQ(r.body.rfind("[{\"address\":\"0004f2aa0000\"", 0), 0u) << r.body;
    // Without a size a page holds ten addresses, 00 to 09. The second row for 03 takes up no place
    // of its own, or 09 would have been pushed out.
    EXPECT_NE(r.body.find("\"0004f2aa0009\""), std::string::npos);
    EXPECT_EQ(r.body.find("\"0004f2aa0010\""), std::string::npos);
    // The duplicate address appears once, as the newer row.
    EXPECT_NE(r.body.find("\"name\":\"newer\""), std::string::npos);
    EXPECT_EQ(r.body.find("\"password\""), std::string::npos);
    // Size 0 asks for the count, and that counts rows: twelve addresses and one duplicate make 13.
    EXPECT_EQ(get("/rest/domain/a.test/macs?size=0").body, "13");
    // At five to a page, page 2 starts with the sixth distinct address, 05. Duplicates are
    // therefore folded before the pages are cut.
    EXPECT_EQ(get("/rest/domain/a.test/macs?page=2&size=5").body.rfind("[{\"address\":\"0004f2aa0005\"", 0), 0u);
    // Twelve addresses fill one page of ten and part of a second, so page 3 is empty.
    EXPECT_EQ(get("/rest/domain/a.test/macs?page=3").body, "[]");
    // A tenant administrator's "adr" is ignored: the list comes.
    EXPECT_EQ(get("/rest/domain/a.test/macs?adr=000000000000").body.rfind("[", 0), 0u);
}

// The phone belongs to b.test and is asked for through a.test. A system administrator gets it all
// the same, with its extension resolved to the number 100.
TEST_F(domain_macs_test, one_phone_for_a_system_administrator) {
    tenant("a.test");
    int b = tenant("b.test");
    int ext = account(b, "100");
    int row = phone(b, "0004f2aabbcc", std::to_string(ext).c_str());
    macs::rows.set(row, macs::pass, str("secret1"), false, false);
    // The quote inside the vendor checks that the reply escapes it.
    macs::rows.set(row, macs::vendor, str("Ac\"me"), false, false);
    macs::rows.set(row, macs::buttons, str("x"), false, false);
    // Sets the end of the pairing window one second into the past, in microseconds written as hex.
    // The reply then says "pnp" false, and reading the phone clears the cell.
    macs::rows.set(row, macs::pairing, usec_time(scheduler_now().value() - 1000000).to_hex(), true, false);
    // Ties a registration to the phone by its address; the list further down counts it in
    // "registrations".
    registrations::rows.set(registrations::rows.new_row(false), registrations::un, str("0004f2aabbcc"), true, false);
    sign_in(session_level_root);
    rest_response r = get("/rest/domain/a.test/macs?adr=0004f2aabbcc");
    EXPECT_EQ(r.body,
              "{\"password\":\"\",\"address\":\"0004f2aabbcc\",\"extensions\":[\"100\"],\"template\":\"\","
              "\"vendor\":\"Ac\\\"me\",\"model\":\"\",\"version\":\"\",\"rps\":\"\",\"siptrans\":\"\","
              "\"provadr\":\"\",\"pin\":\"\",\"name\":\"\",\"refresh\":\"\",\"pnp\":false,\"buttons\":true}");
    // The expired window is gone from the row.
    EXPECT_EQ(s(macs::rows.get(row, macs::pairing)), "");
    // With the setting off the password member was present but empty. Now it carries the stored
    // text.
    settings_store_value(setting_rest_show_passwords, str("true"));
    EXPECT_EQ(get("/rest/domain/a.test/macs?adr=0004f2aabbcc").body.rfind("{\"password\":\"secret1\"", 0), 0u);
    EXPECT_EQ(get("/rest/domain/a.test/macs?adr=0004f2aabbcd").status, 404);
    // A window that ends 60 seconds from now is still open, so the list reports "pnp" as true.
    macs::rows.set(row, macs::pairing, usec_time(scheduler_now().value() + 60000000).to_hex(), true, false);
    r = get("/rest/domain/b.test/macs");
    EXPECT_NE(r.body.find("\"registrations\":1,\"pnp\":true,\"buttons\":true}"), std::string::npos) << r.body;
    EXPECT_EQ(call("PUT", "/rest/domain/b.test/macs").status, 404);
}

TEST_F(domain_macs_test, post_changes_each_member) {
    int a = tenant("a.test"), b = tenant("b.test");
    int row = phone(a, "0004f2aabbcc");
    int other = phone(b, "0004f2000001");
    sign_in(session_level_tenant, 0, a);
    // Each case posts one member and names the column it must reach, since some names differ:
    // "password" lands in pass and "pin" in macpin.
    struct {
        const char* body;
        const char* column;
        const char* value;   // nullptr: random, checked by length
        int length;
    } cases[] = {
        {"{\"mac\":\"0004f2aabbcc\",\"vendor\":\"V\"}", "vendor", "V", 0},
        {"{\"mac\":\"0004f2aabbcc\",\"model\":\"M\"}", "model", "M", 0},
        {"{\"mac\":\"0004f2aabbcc\",\"version\":\"1.2\"}", "version", "1.2", 0},
        {"{\"mac\":\"0004f2aabbcc\",\"password\":\"pw\"}", "pass", "pw", 0},
        {"{\"mac\":\"0004f2aabbcc\",\"pin\":\"4711\"}", "macpin", "4711", 0},
        {"{\"mac\":\"0004f2aabbcc\",\"rps\":\"true\"}", "rps", "true", 0},
        {"{\"mac\":\"0004f2aabbcc\",\"siptrans\":\"tls\"}", "siptrans", "tls", 0},
        {"{\"mac\":\"0004f2aabbcc\",\"refresh\":\"60\"}", "refresh", "60", 0},
        {"{\"mac\":\"0004f2aabbcc\",\"name\":\"Desk\"}", "name", "Desk", 0},
        {"{\"mac\":\"0004f2aabbcc\",\"password\":true}", "pass", nullptr, 16},
        {"{\"mac\":\"0004f2aabbcc\",\"pin\":true}", "macpin", nullptr, 6},
    };
    for (const auto& c : cases) {
        int before = notes(a, "Update MAC 0004f2aabbcc");
        // Puts a different entry between two posts, so that two equal update notes never directly
        // follow each other and each post can be held to exactly one note.
        extlog_add_for_domain(a, event_origin{}, str("marker"));
        EXPECT_EQ(post("/rest/domain/a.test/macs", c.body).body, "true") << c.body;
        EXPECT_EQ(notes(a, "Update MAC 0004f2aabbcc"), before + 1) << c.body;
        std::string got = s(macs::rows.get(row, column_named(macs::rows, str(c.column))));
        if (c.value) {
            EXPECT_EQ(got, c.value) << c.body;
        } else {
            EXPECT_EQ(int(got.size()), c.length) << c.body;
            // An earlier case stored "pw", so this shows that a literal true really replaced the
            // password.
            EXPECT_NE(got, "pw");
        }
    }
    // The two random cases run last, so the row still holds their values here. Passwords use
    // digits and small letters, PINs digits only.
    EXPECT_EQ(s(macs::rows.get(row, macs::pass)).find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"),
              std::string::npos);
    EXPECT_EQ(s(macs::rows.get(row, macs::macpin)).find_first_not_of("0123456789"), std::string::npos);
    extlog_add_for_domain(a, event_origin{}, str("marker"));
    int before = notes(a, "Update MAC 0004f2aabbcc");
    // Only the MAC, an unknown MAC, another tenant's MAC, no MAC: nothing changes.
    EXPECT_EQ(post("/rest/domain/a.test/macs", "{\"mac\":\"0004f2aabbcc\"}").body, "false");
    EXPECT_EQ(post("/rest/domain/a.test/macs", "{\"mac\":\"0004f2aabbcd\",\"name\":\"x\"}").body, "false");
    EXPECT_EQ(post("/rest/domain/a.test/macs", "{\"mac\":\"0004f2000001\",\"name\":\"x\"}").body, "false");
    EXPECT_EQ(post("/rest/domain/a.test/macs", "{\"name\":\"x\"}").body, "false");
    // The address was right but the phone is another tenant's, so its name must still be empty.
    EXPECT_EQ(s(macs::rows.get(other, macs::name)), "");
    EXPECT_EQ(notes(a, "Update MAC 0004f2aabbcc"), before);
}

TEST_F(domain_macs_test, removal) {
    int a = tenant("a.test");
    int ext = account(a, "100");
    int row = phone(a, "0004f2aabbcc", std::to_string(ext).c_str());
    // Both recorders are installed before the request, because the removal is expected to tell
    // them about the address.
    rps_notify_macs.provide(rps_stub);
    phone_forgotten.subscribe(forgotten_stub);
    forgotten.clear();
    sign_in(session_level_tenant, 0, a);
    // "password" has three meanings: a string sets it, true makes a random one, and false removes
    // the whole phone.
    EXPECT_EQ(post("/rest/domain/a.test/macs", "{\"mac\":\"0004f2aabbcc\",\"password\":false}").body, "true");
    EXPECT_FALSE(macs::rows.exists(row));
    EXPECT_EQ(forgotten, "0004f2aabbcc");
    EXPECT_EQ(rps, "0004f2aabbcc-");
    EXPECT_EQ(notes(a, "Delete MAC 0004f2aabbcc"), 1);
    // The phone is gone, so the same request finds nothing to remove and answers "false".
    EXPECT_EQ(post("/rest/domain/a.test/macs", "{\"mac\":\"0004f2aabbcc\",\"password\":false}").body, "false");
}

// Covers how a list of names becomes the stored list of account ids. Extensions and doors are
// taken, while the hunt group 200, the unknown "nobody" and the other tenant's 300 are dropped
// without an error.
TEST_F(domain_macs_test, extensions_keep_extensions_and_doors_in_order) {
    int a = tenant("a.test"), b = tenant("b.test");
    int e100 = account(a, "100"), e101 = account(a, "101");
    int door = account(a, "190", "doors");
    account(a, "200", "hunts");
    account(b, "300");
    int row = phone(a, "0004f2aabbcc");
    // The order given is kept and a repeated name stays repeated, as the second case shows.
    struct {
        const char* names;
        std::string expected;
    } cases[] = {
        {"100 200 101", std::to_string(e100) + " " + std::to_string(e101)},
        {"101 100 101", std::to_string(e101) + " " + std::to_string(e100) + " " + std::to_string(e101)},
        {"190 nobody 300", std::to_string(door)},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Every call replaces the phone's whole list, so one row serves all cases and the empty
        // text leaves it with no accounts.
        mac_set_extensions(a, row, str(c.names));
        EXPECT_EQ(s(macs::rows.get(row, macs::user)), c.expected) << c.names;
    }
    sign_in(session_level_tenant, 0, a);
    // Over REST the names arrive as one string with spaces. The list gives them back as an array
    // of numbers in the same order.
    EXPECT_EQ(post("/rest/domain/a.test/macs", "{\"mac\":\"0004f2aabbcc\",\"extensions\":\"101 100\"}").body, "true");
    EXPECT_EQ(get("/rest/domain/a.test/macs").body.find("\"extensions\":[\"101\",\"100\"]") != std::string::npos, true);
}

}  // namespace

}  // namespace domain_macs_test
