// The tables' own headers against the one column list: together they declare
// exactly the list's tables and columns, in its order and under its numbers,
// and each header reads its own table's fragment only.
#include "config/catalogue_columns.h"
#include "config/columns/accesslist.h"
#include "config/columns/acds.h"
#include "config/columns/activity.h"
#include "config/columns/admins.h"
#include "config/columns/adrbook.h"
#include "config/columns/apptokens.h"
#include "config/columns/astatd.h"
#include "config/columns/astath.h"
#include "config/columns/astatm.h"
#include "config/columns/astatw.h"
#include "config/columns/attendants.h"
#include "config/columns/audiofiles.h"
#include "config/columns/autocallback.h"
#include "config/columns/availbegin.h"
#include "config/columns/availdata.h"
#include "config/columns/billcdr.h"
#include "config/columns/billcfg.h"
#include "config/columns/billdata.h"
#include "config/columns/blocklist.h"
#include "config/columns/btmpl.h"
#include "config/columns/callingcards.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/cells.h"
#include "config/columns/certificates.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/cobjs.h"
#include "config/columns/colines.h"
#include "config/columns/conferences.h"
#include "config/columns/connections.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/dnsentries.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/doors.h"
#include "config/columns/emails.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/fcmregs.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/columns/gstatd.h"
#include "config/columns/gstath.h"
#include "config/columns/gstatm.h"
#include "config/columns/gstatw.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/images.h"
#include "config/columns/integrations.h"
#include "config/columns/ipeis.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/legs.h"
#include "config/columns/locations.h"
#include "config/columns/login.h"
#include "config/columns/macs.h"
#include "config/columns/messages.h"
#include "config/columns/mohs.h"
#include "config/columns/orbits.h"
#include "config/columns/outbounds.h"
#include "config/columns/pnp_parms.h"
#include "config/columns/recs.h"
#include "config/columns/regidx.h"
#include "config/columns/registrations.h"
#include "config/columns/schedules.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsopting.h"
#include "config/columns/smspolicy.h"
#include "config/columns/smsprovider.h"
#include "config/columns/srvflags.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/timelines.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/columns/weblogin.h"
#include "config/columns/webpages.h"
#include "config/columns/wipers.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

// Declarations are enough here, since std::is_same_v compares the types without needing their
// definitions.
class table;
class disk_table;

namespace column_headers_test {

// One column seen from both sides: listed_text comes from the column list, the other three from
// the constant that the table's own header declares, so that a test can compare them.
struct seen_column {
    const char* listed_text;
    const char* text;   // as the table's header declares it
    int length;
    int number;
};

// One table of the list. Its columns are gathered by a lambda that runs while the array below is
// being initialised.
struct seen_table {
    const char* name;
    const char* kind;   // "memory", "disk" or "store"
    // Worked out at compile time for memory and disk tables by comparing the type of their rows
    // object. Store tables have no such comparison and are entered as true.
    bool rows_of_its_kind;
    std::vector<seen_column> columns;
};

// The whole list read once more, each of its columns looked up in its
// table's header: a table or column the headers lack does not compile.
#define quilm_memory_table(t)                                                                                      \
    {#t, "memory", std::is_same_v<decltype(::t::rows), table>, [] {                                                \
         namespace q = ::t;                                                                                        \
         return std::vector<seen_column>{
// An opening macro starts the table's entry and a lambda and leaves the vector's brace open for
// the column lines that follow. The alias q is what lets the column macro reach the right
// namespace, since a column line does not say which table it belongs to.
#define quilm_disk_table(t)                                                                                        \
    {#t, "disk", std::is_same_v<decltype(::t::rows), disk_table>, [] {                                             \
         namespace q = ::t;                                                                                        \
         return std::vector<seen_column>{
// Store tables keep their columns inside store_columns, so the alias points there, and there is no
// rows object whose type could be compared.
#define quilm_store_table(t)                                                                                       \
    {#t, "store", true, [] {                                                                                       \
         namespace q = ::store_columns::t;                                                                         \
         return std::vector<seen_column>{
// The indexed and encrypted arguments are dropped, so a difference in them goes unnoticed here.
// The identifier is looked up in the header's namespace, while the listed text is taken as it
// stands.
#define quilm_column(identifier, listed_text, indexed, encrypted)                                                   \
    {listed_text, q::identifier.text, q::identifier.length, q::identifier.number},
// Closes in turn what the opening macro left open: the vector, the return statement and the
// lambda, which is called at once, and then the table's entry with its comma.
#define quilm_memory_table_end(t)                                                                                  \
    }                                                                                                              \
    ;                                                                                                              \
    }()},
// The three opening macros leave the same braces open, so one closing macro serves them all.
#define quilm_disk_table_end(t) quilm_memory_table_end(t)
#define quilm_store_table_end(t) quilm_memory_table_end(t)
// The list is included inside the initialiser, so its lines turn into the array's entries by way
// of the macros above. They must be defined before this point and are undefined after it, so that
// a later inclusion can give them another meaning. The array's size follows from the list.
const seen_table listed[] = {
#include "config/catalogue_column_list.h"
};
#undef quilm_memory_table
#undef quilm_disk_table
#undef quilm_store_table
#undef quilm_column
#undef quilm_memory_table_end
#undef quilm_disk_table_end
#undef quilm_store_table_end

// A file that cannot be opened gives an empty string rather than an error, and the searches in the
// test below then fail for it.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The search resumes one character after each hit, so overlapping hits would count as well.
// "_table(" does not occur inside "_table_end(", which lets opening and closing lines be counted
// apart.
int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Compares by position, so two tables or columns that changed places fail even though the same
// names are present.
TEST(column_headers, declare_the_lists_tables_and_columns_in_order) {
    // This has to stop the test when it fails, because the loop uses one index for both arrays and
    // would run past the end of the shorter one.
    ASSERT_EQ(int(std::size(listed)), catalogue_table_count);
    for (int i = 0; i < catalogue_table_count; i++) {
        const seen_table& t = listed[i];
        const table_columns& declared = catalogue_columns[i];
        SCOPED_TRACE(t.name);
        EXPECT_EQ(std::string(t.name), declared.table_name);
        EXPECT_TRUE(t.rows_of_its_kind) << t.kind;
        // Fatal for the same reason: the inner loop indexes both column lists up to the declared
        // count.
        ASSERT_EQ(int(t.columns.size()), declared.count);
        for (int c = 0; c < declared.count; c++) {
            const seen_column& col = t.columns[c];
            SCOPED_TRACE(col.listed_text);
            EXPECT_EQ(std::string(col.listed_text), declared.columns[c].name);
            EXPECT_EQ(std::string(col.text), col.listed_text);
            // The declared length leaves out the terminating zero, so a column with the text
            // "name" must say 4.
            EXPECT_EQ(col.length, int(std::string(col.text).size()));
            // Numbers start at 0 in each table and have no gaps, so a column's number is its place
            // in the list.
            EXPECT_EQ(col.number, c);
        }
    }
}

// Goes through the directory once and sorts each file by its name into headers and fragments. The
// table names found that way are then compared with those of the list, while each file's text is
// checked on its own.
TEST(column_headers, each_table_has_one_header_reading_its_own_fragment) {
    // The test reads the source tree while it runs, so the directory that the build passes in must
    // still be there.
    const std::filesystem::path dir = std::filesystem::path(QUILM_SOURCE_DIR) / "src/config/columns";
    std::set<std::string> tables, headers, fragments;
    for (const seen_table& t : listed) tables.insert(t.name);
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // Shared by the tables' headers and not itself a table's, so it would otherwise turn up as
        // a table the list does not have.
        if (name == "table_namespace.h") continue;
        // The size is tested first because the subtraction after it is unsigned and would wrap for
        // a name shorter than the suffix.
        const bool fragment = name.size() > 7 && name.compare(name.size() - 7, 7, "_list.h") == 0;
        // Both kinds of file lead back to the table's name: "cdr_list.h" loses 7 characters and
        // "cdr.h" loses 2, and each leaves "cdr".
        const std::string table = name.substr(0, name.size() - (fragment ? 7 : 2));
        SCOPED_TRACE(name);
        const std::string text = read_file(e.path());
        if (fragment) {
            // One table's list: its opening and closing line, no other table's.
            fragments.insert(table);
            // The line break is part of the search, so the table's name must be right and nothing
            // may follow the bracket on that line.
            EXPECT_NE(text.find("_table(" + table + ")\n"), std::string::npos);
            EXPECT_NE(text.find("_table_end(" + table + ")\n"), std::string::npos);
            // Together with the searches above, a count of one means that the single opening line
            // is this table's own and no second table shares the fragment.
            EXPECT_EQ(occurrences(text, "_table("), 1);
            EXPECT_EQ(occurrences(text, "_table_end("), 1);
        } else {
            headers.insert(table);
            // The macro names the fragment to read, so a header copied from another table and
            // still pointing at that table's list fails here.
            EXPECT_NE(text.find("#define quilm_table_list \"config/columns/" + table + "_list.h\"\n"),
                      std::string::npos);
        }
    }
    // Comparing whole sets catches both directions: a listed table without a header, and a header
    // whose table is not in the list.
    EXPECT_EQ(headers, tables);
    EXPECT_EQ(fragments, tables);
}

}  // namespace column_headers_test
