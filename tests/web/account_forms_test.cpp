// The account operations of the account-list page: CSV text read with its
// separator and quotes, accounts imported and updated from it without the
// columns that tie an account to its tenant and row, and a phone's pairing
// window.
#include "config/account_create.h"
#include "config/account_delete.h"
#include "config/columns/dial_plan.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/hunts.h"
#include "config/columns/macs.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "config/tenant_create.h"
#include "core/clock.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "web/account_forms.h"
#include <gtest/gtest.h>
#include <string>

namespace account_forms_test {

namespace {

// The copy goes by the stored length, so gtest can compare and print the value as a std::string.
std::string t(const str& v) { return std::string(v.data(), size_t(v.length())); }

// The rows as "name=value" pairs joined by "|", rows by "/".
std::string rows_of(const char* text) {
    // The separators are written before an item and just when something precedes it, so no text
    // ends in "|" or "/".
    std::string out;
    // A std::map is walked in key order, so the pairs come out sorted by column name whatever
    // their order in the text. Expected strings have to be written in that order too.
    for (const std::map<str, str>& row : csv_rows(str(text))) {
        if (!out.empty()) out += "/";
        std::string line;
        for (const auto& [name, value] : row) {
            if (!line.empty()) line += "|";
            line += t(name) + "=" + t(value);
        }
        out += line;
    }
    return out;
}

// The first separator met in the header rules the whole text: in "a\tb,c" the tab comes first, so
// "b,c" is one column name. A short line lacks its missing columns instead of holding them empty
// ("1" under "a,b" gives "a=1"), a value past the header is dropped ("2,3,4" gives "a=2|b=3"), and
// so is a value under an empty column name. Blank lines give no row.
TEST(csv_rows, separators_and_quotes) {
    struct case_row {
        const char* text;
        const char* rows;
    } rows[] = {
        {"", ""},
        {"a;b\n1;2\n", "a=1|b=2"},
        {"a,b\n1,2", "a=1|b=2"},
        {"a\tb,c\n1\t2,3", "a=1|b,c=2,3"},
        {"a b\nx y", "a b=x y"},                                  // no separator: ";"
        {"\"a,b\";c\n1;2", "a,b=1|c=2"},                          // after the quoted first field
        {"\"a\"\",b\",c\n1,2", "a\",b=1|c=2"},
        {"a,b\n\"x\ny\",\"say \"\"hi\"\"\"\r\n3,4\r\n", "a=x\ny|b=say \"hi\"/a=3|b=4"},
        {"a,b\n1\n\n2,3,4", "a=1/a=2|b=3"},
        {"a,,b\n1,2,3", "a=1|b=3"},
    };
    for (const case_row& r : rows) EXPECT_EQ(rows_of(r.text), r.rows) << r.text;
}

// Each test starts with two tenants, so that a write landing in the wrong one can be seen. The
// actor acts for the first. It holds a pointer to the fixture's own origin, and a copy of the
// actor shares that pointer, so the origin has to live as long as any actor in use.
class account_forms_test : public loaded_dir_test {
protected:
    int tenant = 0, other = 0;
    event_origin origin{str("10.0.0.1"), str("admin")};
    account_actor actor;
    void SetUp() override {
        loaded_dir_test::SetUp();
        domain_create({str("a.test")});
        domain_create({str("b.test")});
        tenant = domain_find_by_name_exact(str("a.test"));
        other = domain_find_by_name_exact(str("b.test"));
        actor.tenant = tenant;
        actor.level = 2;
        actor.origin = &origin;
    }
    // Looks in the first tenant alone; the tests read 0 as "no such account". The second tenant's
    // accounts need account_find_by_alias with that tenant's number.
    int find(const char* name) { return account_find_by_alias(tenant, str(name)); }
    // An account spans two rows: the users row holds in its id column the number of the row in the
    // table of its type. This goes through that number into extensions, so it fits extension
    // accounts and not hunt groups.
    std::string ext(int account, const char* column) {
        return t(extensions::rows.get(users::rows.get(account, users::id).to_int(), column_named(extensions::rows, str(column))));
    }
};

// The text offers values for domain and id, which decide whose account it is and which type row
// belongs to it. They must have no effect, while ordinary columns of the same line are stored.
TEST_F(account_forms_test, import_writes_no_structural_column) {
    str refused = accounts_import_csv(
        str("type,alias,first_name,domain,id,department,dial_plan\n"
            "extensions,100 +4930100,Ann,2,99,Ops,Night\n"
            "nothing,101,,,,,\n"
            ",102,,,,,\n"
            "hunts,600,,2,5,Sales,\n"),
        actor);
    // Two lines are refused, one for an unknown type and one for an empty type, yet a single code
    // comes back. The hunt group on the line after them is still made, so a refusal does not stop
    // the import.
    EXPECT_EQ(t(refused), "invalid_user_type");
    int e = find("100");
    ASSERT_GT(e, 0);
    // The alias column may hold several names parted by a blank; "100 +4930100" gives one account
    // that both names find.
    EXPECT_EQ(find("+4930100"), e);
    EXPECT_EQ(ext(e, "first_name"), "Ann");
    EXPECT_EQ(t(users::rows.get(e, users::domain)), std::to_string(tenant));
    // The id must be the row the import made for this account. Taking 99 from the text would tie
    // the account to a row that is not its own.
    EXPECT_NE(t(users::rows.get(e, users::id)), "99");
    EXPECT_EQ(t(users::rows.get(e, users::department)), "Ops");
    // The users row keeps a dial plan as its row number, while the text names it. With no plan
    // called "Night" yet, the column stays empty and the line is still accepted.
    EXPECT_EQ(t(users::rows.get(e, users::dial_plan)), "");   // no such plan of the tenant
    EXPECT_EQ(find("101"), 0);
    EXPECT_EQ(find("102"), 0);
    int h = find("600");
    EXPECT_TRUE(account_is_hunt_group(h));
    EXPECT_EQ(t(users::rows.get(h, users::domain)), std::to_string(tenant));
    EXPECT_GT(hunts::rows.exists(users::rows.get(h, users::id).to_int()), 0);

    // A dial plan of the tenant by its name; another tenant's is not found.
    int plan = dial_plan::rows.new_row(false);
    dial_plan::rows.set(plan, dial_plan::domain, str(tenant), false, false);
    dial_plan::rows.set(plan, dial_plan::name, str("Night"), true, false);
    int foreign = dial_plan::rows.new_row(false);
    dial_plan::rows.set(foreign, dial_plan::domain, str(other), false, false);
    dial_plan::rows.set(foreign, dial_plan::name, str("Day"), true, false);
    // The same column is tried again now that both plans exist. "Night" belongs to the actor's
    // tenant and resolves to its row number; "Day" exists as well, but in the other tenant, so the
    // hunt group keeps an empty plan.
    accounts_update_csv(str("alias;type;dial_plan\n100;extensions;Night\n600;hunts;Day\n"), actor);
    EXPECT_EQ(t(users::rows.get(e, users::dial_plan)), std::to_string(plan));
    EXPECT_EQ(t(users::rows.get(h, users::dial_plan)), "");
}

// Both tenants own an alias "100", so the update must pick the account by the actor's tenant and
// not by the alias alone.
TEST_F(account_forms_test, update_stays_in_the_tenant) {
    accounts_import_csv(str("type;alias\nextensions;100\n"), actor);
    account_actor theirs = actor;
    theirs.tenant = other;
    accounts_import_csv(str("type;alias\nextensions;100\n"), theirs);
    int mine = find("100"), their = account_find_by_alias(other, str("100"));
    ASSERT_GT(their, 0);
    // The other tenant's number is known just at run time, hence the joined text. If domain or id
    // were obeyed, this line would move the account to the other tenant or point it at another
    // type row.
    accounts_update_csv(str("alias,type,first_name,domain,id\n100,extensions,Z,") + str(other) + ",1\n", actor);
    EXPECT_EQ(ext(mine, "first_name"), "Z");
    EXPECT_EQ(ext(their, "first_name"), "");
    EXPECT_EQ(t(users::rows.get(mine, users::domain)), std::to_string(tenant));
    EXPECT_EQ(t(users::rows.get(mine, users::type)), "extensions");
    // The account's own type row is written, whatever type the line names.
    int hunt_row = hunts::rows.new_row(true);
    // The account is an extension though the line says hunts. The first name has to reach its
    // extensions row; the hunts row made above is there so that a write to the named table could
    // show.
    accounts_update_csv(str("alias,type,first_name\n100,hunts,Y\n"), actor);
    EXPECT_EQ(ext(mine, "first_name"), "Y");
    EXPECT_EQ(t(hunts::rows.get(hunt_row, column_named(hunts::rows, str("first_name")))), "");
    // A type that names no table changes nothing.
    accounts_update_csv(str("alias,type,first_name\n100,nothing,X\n"), actor);
    EXPECT_EQ(ext(mine, "first_name"), "Y");
}

// A line with a value the limits table refuses makes or changes nothing of
// that line; the other lines are written, and the answer names the column.
TEST_F(account_forms_test, lines_past_the_limits_change_nothing) {
    accounts_import_csv(str("type;alias;first_name;department\nextensions;100;Ann;Ops\n"), actor);
    int ann = find("100");
    ASSERT_GT(ann, 0);
    // The two invalid_text values hold a lone byte above 0x7f, as in Latin-1, which is not valid
    // UTF-8. The others fail by length alone.
    struct line_case {
        const char* column;
        std::string value;
        const char* code;
    } cases[] = {
        {"first_name", std::string(256, 'n'), "too_long"},
        {"first_name", "J\xf6rg", "invalid_text"},
        {"display_name", std::string(300, 'd'), "too_long"},
        {"department", std::string(65537, 'o'), "too_long"},
        {"comment", "caf\xe9", "invalid_text"},
    };
    for (const line_case& c : cases) {
        // The refused value and a valid one on the same line, a valid line after it.
        std::string column = c.column, text = "type;alias;room;" + column + "\nextensions;200;R1;" + c.value +
                                                  "\nextensions;201;R2;\n";
        str field;
        str refused = accounts_import_csv(str(text.data(), int(text.size())), actor, &field);
        EXPECT_EQ(t(refused), c.code) << column;
        EXPECT_EQ(t(field), column);
        // Room "R1" on the refused line is valid, but no account may be left behind with just the
        // accepted part.
        EXPECT_EQ(find("200"), 0) << column;
        int next = find("201");
        // Alias 201 leaves the tested column empty, which is within the limits, so its line must
        // go through although the one before it was refused.
        EXPECT_GT(next, 0) << column;
        EXPECT_EQ(t(users::rows.get(next, users::room)), "R2");

        // In the department case the header names that column twice, with "Sales" and then the
        // long value. The expected refusal therefore needs the long value to be the one that is
        // checked.
        std::string update = "alias;type;department;" + column + "\n100;extensions;Sales;" + c.value + "\n";
        // The import left the column name in here. Without the reset, the check after the update
        // could pass on that old value.
        field = str();
        refused = accounts_update_csv(str(update.data(), int(update.size())), actor, &field);
        EXPECT_EQ(t(refused), c.code) << column;
        EXPECT_EQ(t(field), column);
        // "Sales" is valid and stands before the refused value, so it may not be written until the
        // whole line has been checked.
        EXPECT_EQ(t(users::rows.get(ann, users::department)), "Ops") << column;
        EXPECT_EQ(ext(ann, "first_name"), "Ann") << column;
        // The next pass imports alias 201 again and has to find a newly made account, not this
        // one.
        account_delete(next);
    }
    // Within the limits the same lines are written.
    str field;
    // Here the same letter is written as the two UTF-8 bytes C3 B6, so the name that was refused
    // as a lone byte is now accepted.
    EXPECT_EQ(t(accounts_update_csv(str("alias;type;department;first_name\n100;extensions;Sales;J\xc3\xb6rg\n"),
                                    actor, &field)),
              "");
    EXPECT_EQ(t(field), "");
    EXPECT_EQ(t(users::rows.get(ann, users::department)), "Sales");
    EXPECT_EQ(ext(ann, "first_name"), "J\xc3\xb6rg");
}

// One phone is assigned to an extension and a hunt group at once, as account numbers parted by a
// blank. This lets the test tell which of its users gets a log entry.
TEST_F(account_forms_test, pairing_window) {
    accounts_import_csv(str("type;alias\nextensions;100\nhunts;600\n"), actor);
    int e = find("100"), h = find("600");
    int phone = macs::rows.new_row(false);
    macs::rows.set(phone, macs::adr, str("0004F2AABBCC"), false, false);
    macs::rows.set(phone, macs::user, str(e) + " " + str(h), true, false);
    // The call reads the clock at an unknown moment. Reading it once before and once after gives a
    // lower and an upper bound, so the test does not depend on how long the call takes.
    uint64_t before = scheduler_now().v;
    mac_set_pairing_window(str("0004F2AABBCC"), 30, origin);
    usec_time until = usec_time::from_hex(macs::rows.get(phone, macs::pairing));
    // The window is given in minutes and stored as an end time in microseconds, written in hex: 30
    // * 60,000,000 = 1,800,000,000 past the current time.
    EXPECT_GE(until.v, before + 30ull * 60000000u);
    EXPECT_LE(until.v, scheduler_now().v + 30ull * 60000000u);
    int notes = 0;
    for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row)) {
        if (t(extlog::rows.get(row, extlog::m)) != "Open for plug and play") continue;
        notes++;
        EXPECT_EQ(t(extlog::rows.get(row, extlog::u)), std::to_string(e));
        EXPECT_EQ(t(extlog::rows.get(row, extlog::a)), "10.0.0.1");
    }
    EXPECT_EQ(notes, 1);   // the extension only
    mac_set_pairing_window(str("0004F2AABBCC"), 0, origin);
    // Zero minutes empties the column instead of storing the current time as the end.
    EXPECT_EQ(t(macs::rows.get(phone, macs::pairing)), "");
    mac_set_pairing_window(str("000000000000"), 30, origin);   // no such phone: nothing
}

}  // namespace

}  // namespace account_forms_test
