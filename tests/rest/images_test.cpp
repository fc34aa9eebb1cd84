// Stored images over REST: who may read and write each scope, the fallbacks
// account, tenant, system and built-in logo, 304 for an unchanged image, the
// bodies refused as no image, and the version tokens every change moves.
#include "config/columns/extlog.h"
#include "config/columns/images.h"
#include "rest/images.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/rest/rest_test_util.h"
#include "web/web_version.h"
#include <gtest/gtest.h>
#include <string>

namespace images_test {

namespace {

using test_log::logged;

// The length 16 is given because the literal contains zero bytes, at which a plain C string would
// end: 8 bytes of signature, 4 of chunk length and 4 of "IHDR". The readable tail makes it 25
// bytes and lets comparisons tell it from the JPEG.
const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + "png-bytes";
// The second part has an explicit length of 6 for the same reason: it begins with a zero byte and
// would otherwise be empty.
const std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string("\0\x10JFIF", 6) + "jpeg-bytes";
// An XML declaration and a comment stand before the root element, so recognising this as SVG means
// skipping both.
const std::string svg = "<?xml version=\"1.0\"?>\n<!-- logo -->\n<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";

// Returns the value of a header, or "" when it is absent, so an expected "" means "not sent" or
// "sent empty". The name must match in case. The 4 added to the name's length covers the line
// break before it and the colon and space after it: for "Content-Type" the value starts 16
// characters after the match.
std::string header_of(const rest_response& r, const std::string& name) {
    size_t at = r.head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return r.head.substr(at, r.head.find("\r\n", at) - at);
}

// Fixture with two tenants, so that each right can also be tried from the wrong side. Images
// arrive either through send, which runs the whole upload, or through stored, which writes a row
// directly and so leaves version, log and tokens untouched. A test chooses its caller with as and
// then reads the tables, the log or the version tokens to see what a request did.
class images_test : public rest_test {
protected:
    // e100, e101 and the administrator ann belong to t, while e200 and bea belong to other.
    int t = 0, other = 0, e100 = 0, e101 = 0, e200 = 0, ann = 0, bea = 0;
    void SetUp() override {
        rest_test::SetUp();
        // The version tokens are not table rows, so they are reset by hand here and in TearDown.
        // The known system token "00000000" then lets a test see whether a token has moved.
        web_version_clear();
        web_version_set_system(str("00000000"));
        t = tenant("a.test");
        other = tenant("b.test");
        e100 = account(t, "100");
        e101 = account(t, "101");
        e200 = account(other, "200");
        ann = admin("ann", t, "Tq7#mZ2!vR9@kL4$");
        bea = admin("bea", other, "Tq7#mZ2!vR9@kL4$");
        // The last step of the logo fallback, reached when neither the tenant nor the system has
        // stored one.
        builtin_files()[str("img/logo.svg")] = str("<svg>built-in</svg>");
    }
    void TearDown() override {
        web_version_clear();
        rest_test::TearDown();
    }
    // A request whose body is the image bytes, under their own content type.
    rest_response send(const std::string& method, const std::string& target, const std::string& body,
                    const std::string& extra = "") {
        // The request is put together by hand because the type is always image/png, whatever the
        // body is. Tests that send a JPEG, an SVG or plain text rely on this to show that the
        // bytes decide and not the header.
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        if (!cookie.empty()) request += "Cookie: session=" + cookie + "\r\n";
        request += "Content-Type: image/png\r\n" + extra;
        // The length counts bytes, zero bytes included. The extra headers must each end with their
        // own line break, since this line follows directly.
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        connection().dispatch(str(request.data(), int(request.size())));
        return read_reply();
    }
    // An image stored directly, as an upload would have left it.
    static int stored(int tenant_id, int account_id, const char* category, const char* resolution,
                      const std::string& content) {
        int row = images::rows.new_row(false);
        // The two ids decide the scope: with both 0 it is the system's image, with a tenant alone
        // the tenant's, and with both the account's. The cells of a 0 stay unset instead of
        // holding "0".
        if (tenant_id) images::rows.set(row, images::domain, str(tenant_id), false, false);
        if (account_id) images::rows.set(row, images::user, str(account_id), false, false);
        images::rows.set(row, images::category, str(category), false, false);
        images::rows.set(row, images::resolution, str(resolution), false, false);
        images::rows.set(row, images::mime, str("image/png"), false, false);
        // A fixed date, so that the tests for unchanged images can send exactly the same text
        // back.
        images::rows.set(row, images::modified, str("Mon, 01 Jan 2024 00:00:00 GMT"), false, false);
        images::rows.set(row, images::content, str(content.data(), int(content.size())), true, false);
        return row;
    }
    static std::string cell(int row, column c) { return s(images::rows.get(row, c)); }
    // Whether the activity log holds the line, for the account (or tenant).
    static bool noted(int account_id, int tenant_id, const std::string& text) {
        // Text, account and tenant must match in the same row. For account 0 the u cell has to be
        // empty, so a line noted for an account does not pass as the tenant's.
        for (int row = extlog::rows.first(); row > 0; row = extlog::rows.next(row))
            if (s(extlog::rows.get(row, extlog::m)) == text &&
                s(extlog::rows.get(row, extlog::u)) == (account_id ? std::to_string(account_id) : "") &&
                s(extlog::rows.get(row, extlog::d)) == std::to_string(tenant_id))
                return true;
        return false;
    }
    // Signs in the caller a table row names. A name that matches no branch leaves the previous
    // caller signed in, so the tables must spell the names exactly as here.
    void as(const char* who) {
        // Copied to a std::string so that the comparisons below look at the characters and not at
        // pointers.
        std::string w = who;
        if (w == "nobody") sign_out();
        else if (w == "user 100") sign_in(session_level_user, e100, t);
        else if (w == "user 101") sign_in(session_level_user, e101, t);
        else if (w == "user 200") sign_in(session_level_user, e200, other);
        else if (w == "tenant admin") sign_in(session_level_tenant, ann, t);
        else if (w == "other tenant admin") sign_in(session_level_tenant, bea, other);
        else if (w == "system admin") sign_in(session_level_admin, 0);
    }
};

// Who may write and read each scope: the path's account for its user and the
// administrators above it, the tenant's for its administrators, the
// system's for system administrators; nobody reaches another tenant's.
TEST_F(images_test, who_may_write_and_read_each_scope) {
    const std::string account_path = "/rest/domain/a.test/account/100/image?category=picture&resolution=s";
    const std::string tenant_path = "/rest/domain/a.test/image?category=banner&resolution=s";
    const std::string system_path = "/rest/system/image?category=banner&resolution=s";
    // The rows refer to the path strings above instead of copying them, so those must outlive the
    // table.
    struct row {
        const char* who;
        const std::string& path;
        int status;
    } rows[] = {
        {"nobody", account_path, 403},          {"user 101", account_path, 403},
        {"user 200", account_path, 403},        {"other tenant admin", account_path, 403},
        {"user 100", account_path, 200},        {"tenant admin", account_path, 200},
        {"system admin", account_path, 200},    {"nobody", tenant_path, 403},
        {"user 100", tenant_path, 403},         {"other tenant admin", tenant_path, 403},
        {"tenant admin", tenant_path, 200},     {"system admin", tenant_path, 200},
        {"nobody", system_path, 403},           {"user 100", system_path, 403},
        {"tenant admin", system_path, 403},     {"system admin", system_path, 200},
    };
    for (const row& r : rows) {
        as(r.who);
        // Each case starts with an empty table, so one row after the PUT means stored and none
        // means refused.
        images::rows.delete_all_rows();
        rest_response put = send("PUT", r.path, png);
        EXPECT_EQ(put.status, r.status) << r.who << " PUT " << r.path;
        EXPECT_EQ(images::rows.size(), r.status == 200 ? 1 : 0) << r.who << " " << r.path;
        if (r.status != 200) stored(0, 0, "x", "", png);   // something to refuse the reading of
        rest_response got = get(r.path);
        EXPECT_EQ(got.status, r.status == 200 ? 200 : 403) << r.who << " GET " << r.path;
        if (r.status == 200) { EXPECT_EQ(got.body, png) << r.who; }
        // After a refused PUT this is 1, the row just planted, and the refused DELETE must leave
        // it there. After an accepted one the DELETE has to bring the table to 0.
        int before = images::rows.size();
        rest_response gone = call("DELETE", r.path);
        EXPECT_EQ(gone.status, r.status) << r.who << " DELETE " << r.path;
        EXPECT_EQ(images::rows.size(), r.status == 200 ? 0 : before) << r.who << " " << r.path;
    }
    // The scope is the path's: the tenant administrator's upload at the
    // account path belongs to the account.
    as("tenant admin");
    send("POST", account_path, png);
    // The new upload is the last row, since the loop ended with an accepted DELETE that left the
    // table empty.
    int row = images::rows.last();
    EXPECT_EQ(cell(row, images::domain), std::to_string(t));
    EXPECT_EQ(cell(row, images::user), std::to_string(e100));
    send("POST", "/rest/domain/a.test/image?category=logo", png);
    row = images::rows.last();
    EXPECT_EQ(cell(row, images::domain), std::to_string(t));
    EXPECT_EQ(cell(row, images::user), "");
    as("system admin");
    // The path names a tenant that does not exist and has extra parts, and the upload lands in the
    // system's scope: both id cells stay empty.
    send("POST", "/rest/domain/nowhere.test/x/y/image?category=logo", png);
    row = images::rows.last();
    EXPECT_EQ(cell(row, images::domain), "");
    EXPECT_EQ(cell(row, images::user), "");
    // An unsupported method is answered with 404 and not 403, and the log line gives the path
    // without its query.
    rest_response odd = call("PATCH", "/rest/system/image?category=logo");
    EXPECT_EQ(odd.status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for image: PATCH /rest/system/image"));
}

TEST_F(images_test, fallbacks_account_tenant_system) {
    // Account 102 exists but has no picture, which separates "nothing stored" from "no such
    // account" in the cases below.
    account(t, "102");
    int own = stored(t, e100, "picture", "s", "own"), tenant_any = stored(t, 0, "picture", "m", "tenant-m"),
        system_any = stored(0, 0, "banner", "l", "system-l");
    // A trap: it has exactly the category and resolution asked for below, but belongs to the other
    // tenant, so "system-l" must win although its resolution differs.
    stored(other, 0, "banner", "s", "foreign");
    stored(t, e101, "picture", "s", "of-101");
    as("user 100");
    const std::string base = "/rest/domain/a.test/account/100/image";
    struct row {
        const char* query;
        int status;
        const char* body;
    } rows[] = {
        {"?category=picture&resolution=s", 200, "own"},
        {"?category=picture&resolution=x", 200, "own"},          // any resolution of the scope
        {"?category=picture&resolution=m&ext=102", 404, ""},     // "ext": the other's picture only
        {"?category=picture&ext=200", 404, ""},                  // no account of this tenant
        {"?category=picture&resolution=s&ext=101", 200, "of-101"},
        {"?category=banner&resolution=s", 200, "system-l"},      // another tenant's is never seen
        {"?category=banner&resolution=s&ext=101", 200, "system-l"},
        {"?category=nothing", 404, ""},
    };
    // The scope counts before the resolution: for resolution=x the account's own "s" is sent. With
    // "ext" a picture stops at that account, so ext=102 gives 404 although the tenant has a
    // picture of resolution "m". A banner asked with ext=101 still falls back to the system's.
    for (const row& r : rows) {
        rest_response got = get(base + r.query);
        EXPECT_EQ(got.status, r.status) << r.query;
        EXPECT_EQ(got.body, r.status == 404 ? refused_not_found : r.body) << r.query;
    }
    // Removing one level at a time shows the order. Without the account's row the tenant's "m"
    // answers for "s"; without that too there is nothing, because the system has only a banner.
    images::rows.delete_row(own);
    EXPECT_EQ(get(base + "?category=picture&resolution=s").body, "tenant-m");
    images::rows.delete_row(tenant_any);
    EXPECT_EQ(get(base + "?category=picture&resolution=s").status, 404);
    // Without a resolution a row stored without one comes first, then any.
    int empty_resolution = stored(0, 0, "banner", "", "system-none");
    EXPECT_EQ(get(base + "?category=banner").body, "system-none");
    images::rows.delete_row(empty_resolution);
    EXPECT_EQ(get(base + "?category=banner").body, "system-l");
    (void)system_any;
}

// The logo shows to everybody: a caller without the path's right gets the
// logo of the host's tenant, else the system's, else the built-in file; a
// user at its own account path gets the tenant's, never its own upload.
TEST_F(images_test, logo_fallbacks) {
    // Planted to show that an account's own logo is not served, not even to that account.
    stored(t, e100, "logo", "", "own-logo");
    int tenant_logo = stored(t, 0, "logo", "", "tenant-logo");
    int system_logo = stored(0, 0, "logo", "", "system-logo");
    stored(other, 0, "logo", "", "other-logo");
    as("user 100");
    EXPECT_EQ(get("/rest/domain/a.test/account/100/image?category=logo").body, "tenant-logo");
    as("nobody");
    // Where the caller has no right to the path, the Host header picks the tenant. The next
    // request names b.test in its path and still gets the logo of a.test.
    host = "a.test";
    EXPECT_EQ(get("/rest/domain/b.test/image?category=logo").body, "tenant-logo");
    EXPECT_EQ(get("/rest/domain/a.test/account/100/image?category=logo").body, "tenant-logo");
    host = "b.test";
    EXPECT_EQ(get("/rest/system/image?category=logo").body, "other-logo");
    as("other tenant admin");
    // The opposite case: this administrator has the right to the path, so the path's tenant wins
    // over the host's.
    host = "a.test";
    EXPECT_EQ(get("/rest/domain/b.test/image?category=logo").body, "other-logo");
    as("nobody");
    // With the tenant's logo gone the system's answers, and after that the built-in file, so an
    // unauthenticated caller is still not refused.
    images::rows.delete_row(tenant_logo);
    EXPECT_EQ(get("/rest/domain/a.test/image?category=logo").body, "system-logo");
    images::rows.delete_row(system_logo);
    rest_response built_in = get("/rest/domain/a.test/image?category=logo");
    EXPECT_EQ(built_in.status, 200);
    EXPECT_EQ(built_in.body, "<svg>built-in</svg>");
}

TEST_F(images_test, unchanged_image_is_not_sent_again) {
    int image = stored(t, 0, "banner", "s", png);
    as("tenant admin");
    const std::string path = "/rest/domain/a.test/image?category=banner&resolution=s";
    rest_response first = get(path);
    EXPECT_EQ(first.status, 200);
    // The stored text is sent unchanged, which is what allows the comparison with
    // If-Modified-Since to work on the same string.
    EXPECT_EQ(header_of(first, "Last-Modified"), "Mon, 01 Jan 2024 00:00:00 GMT");
    EXPECT_EQ(header_of(first, "Content-Type"), "image/png");
    EXPECT_EQ(header_of(first, "X-Content-Type-Options"), "nosniff");
    // A raster image carries no script policy; header_of gives "" for the missing header.
    EXPECT_EQ(header_of(first, "Content-Security-Policy"), "");
    // The date is compared as text after trimming spaces, not by which is later. A client that
    // sends 2 January for an image of 1 January therefore gets the full image again.
    struct row {
        const char* since;
        int status;
    } rows[] = {
        {"Mon, 01 Jan 2024 00:00:00 GMT", 304},
        {"  Mon, 01 Jan 2024 00:00:00 GMT  ", 304},
        {"Tue, 02 Jan 2024 00:00:00 GMT", 200},   // a later date is no match
        {"", 200},
    };
    for (const row& r : rows) {
        rest_response got = call("GET", path, "", std::string("If-Modified-Since: ") + r.since + "\r\n");
        EXPECT_EQ(got.status, r.status) << r.since;
        if (r.status == 304) {
            EXPECT_EQ(header_of(got, "Cache-Control"), "public");
            EXPECT_EQ(got.body, "");
        } else {
            EXPECT_EQ(got.body, png);
        }
    }
    // A stored image without a date is always sent.
    images::rows.set(image, images::modified, str(), true, false);
    // Both the stored date and the header are empty here. Two empty texts must not count as a
    // match, or an undated image would be answered with 304.
    EXPECT_EQ(call("GET", path, "", "If-Modified-Since: \r\n").status, 200);
}

TEST_F(images_test, uploads_keep_their_row_and_count_versions) {
    as("user 100");
    // The query also asks for type=text/html, which must have no effect on the stored type. "self"
    // stands for the signed-in account.
    const std::string path = "/rest/domain/a.test/account/self/image?category=picture&resolution=150&type=text/html";
    rest_response first = send("POST", path, png);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "true");
    int row = images::rows.last();
    EXPECT_EQ(cell(row, images::version), "1");
    EXPECT_EQ(cell(row, images::mime), "image/png");   // what the bytes are, not what the client said
    EXPECT_FALSE(cell(row, images::modified).empty());
    EXPECT_TRUE(noted(e100, t, "Add image with category \"picture\" and resolution \"150\""));
    // The same category and resolution in the same scope replace the row instead of adding one, so
    // the id in row stays valid: the version goes from 1 to 2 and type and content change with it.
    rest_response again = send("PUT", path, jpeg);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(images::rows.size(), 1);
    EXPECT_EQ(cell(row, images::version), "2");
    EXPECT_EQ(cell(row, images::mime), "image/jpeg");
    EXPECT_EQ(cell(row, images::content), jpeg);
    EXPECT_TRUE(noted(e100, t, "Change image with category \"picture\" and resolution \"150\""));
    rest_response got = get(path);
    EXPECT_EQ(got.body, jpeg);
    EXPECT_EQ(header_of(got, "Content-Type"), "image/jpeg");
    // A delete names its category and resolution; it answers true also when
    // nothing was there.
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/account/self/image?category=picture&resolution=300").body, "true");
    // Resolution 300 was never stored. Unlike reading, deleting does not fall back to another
    // resolution, so the "150" row is still there.
    EXPECT_EQ(images::rows.size(), 1);
    EXPECT_EQ(call("DELETE", path).body, "true");
    EXPECT_EQ(images::rows.size(), 0);
    EXPECT_TRUE(noted(e100, t, "Remove image with category \"picture\" and resolution \"150\""));
    // A tenant's change is the tenant's note.
    as("tenant admin");
    // An empty resolution is allowed and appears in the log as a pair of quotes with nothing
    // between them.
    send("POST", "/rest/domain/a.test/image?category=logo&resolution=", png);
    EXPECT_TRUE(noted(0, t, "Add image with category \"logo\" and resolution \"\""));
}

TEST_F(images_test, svg_is_served_without_scripts) {
    as("tenant admin");
    const std::string path = "/rest/domain/a.test/image?category=logo";
    // Goes out under image/png like everything from send, yet it is stored and served as
    // image/svg+xml.
    EXPECT_EQ(send("POST", path, svg).status, 200);
    rest_response got = get(path);
    EXPECT_EQ(got.body, svg);
    EXPECT_EQ(header_of(got, "Content-Type"), "image/svg+xml");
    EXPECT_EQ(header_of(got, "Content-Security-Policy"), "script-src 'none'");
    // Stored bytes of no raster kind (an older row) get the same policy.
    int row = images::rows.last();
    // Written directly into the row, because an upload of this body would be refused.
    images::rows.set(row, images::content, str("<html><script>x()</script></html>"), true, false);
    EXPECT_EQ(header_of(get(path), "Content-Security-Policy"), "script-src 'none'");
}

// A body that is no PNG, JPEG or SVG image, or larger than an upload may be,
// is refused and changes nothing.
TEST_F(images_test, refused_bodies_change_nothing) {
    as("system admin");
    const std::string path = "/rest/domain/a.test/image?category=logo";
    EXPECT_EQ(send("POST", path, png).status, 200);
    int image = images::rows.last();
    // Taken after the accepted upload, so an unchanged token below proves that a refused body did
    // not count as a change.
    std::string token = s(web_version_token(t, 0));
    // The small bodies fail on their content: "<svgx>" because the name must end after "svg", the
    // HTML because its root is another element, the PNG because 4 of its 8 signature bytes are
    // missing. The last one begins as a valid PNG and is 25 bytes over 16 MiB, so it is refused
    // for its size with 413.
    struct row_case {
        const char* what;
        std::string body;
        int status;
    } rows[] = {
        {"empty", "", 415},
        {"text", "hello", 415},
        {"html", "<html><svg></svg></html>", 415},
        {"gif", "GIF89a....", 415},
        {"svg look-alike", "<svgx></svgx>", 415},
        {"truncated png", "\x89PNG", 415},
        {"unclosed comment", "<!-- <svg>", 415},
        {"json", "{\"a\":1}", 415},
        {"too large", png + std::string(16 * 1024 * 1024, 'x'), 413},
    };
    for (const row_case& r : rows) {
        // Emptied for each case, so that the line found at the end comes from this body and not
        // from an earlier one.
        log_clear();
        rest_response got = send("PUT", path, r.body);
        EXPECT_EQ(got.status, r.status) << r.what;
        EXPECT_EQ(images::rows.size(), 1) << r.what;
        EXPECT_EQ(cell(image, images::content), png) << r.what;
        EXPECT_EQ(cell(image, images::version), "1") << r.what;
        EXPECT_EQ(s(web_version_token(t, 0)), token) << r.what;
        EXPECT_TRUE(test_log::logged_prefix("REST: Image of ")) << r.what;
    }
}

TEST_F(images_test, kinds_by_first_bytes) {
    // The bytes are a std::string because the PNG and JPEG samples contain zero bytes, and the
    // call passes their length along.
    struct row {
        std::string bytes;
        const char* type;
    } rows[] = {
        {png, "image/png"},
        {jpeg, "image/jpeg"},
        {svg, "image/svg+xml"},
        {"\xEF\xBB\xBF<svg width=\"1\"/>", "image/svg+xml"},
        {"<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x.dtd\">\n<svg>", "image/svg+xml"},
        {"<!DOCTYPE svg [ <!ENTITY a \"b\"> ]>\t<svg\n>", "image/svg+xml"},
        {"<svg", ""},
        {"<?xml version=\"1.0\"?><html/>", ""},
        {"<?xml version=\"1.0\"", ""},
        {"", ""},
    };
    // In the DOCTYPE with an entity the first ">" closes the entity and not the DOCTYPE, so the
    // search for the root must go on past "]>". A bare "<svg" is refused because nothing shows
    // that the name ends there, while a space, a line break or ">" after it is enough.
    for (const row& r : rows) EXPECT_EQ(s(image_content_type(str(r.bytes.data(), int(r.bytes.size())))), r.type) << r.bytes;
}

// Every change moves the token of its scope: the system's drops every tenant
// and account token, a tenant's those of its own accounts only.
TEST_F(images_test, changes_move_the_version_tokens) {
    as("system admin");
    send("POST", "/rest/domain/a.test/account/100/image?category=picture", png);
    std::string account_token = s(web_version_token(t, e100));
    // Shows that the account now has a token of its own. Account 101 still reads the system's
    // "00000000", so an account's change does not reach its neighbours.
    EXPECT_EQ(account_token.size(), 8u);
    EXPECT_NE(account_token, "00000000");
    EXPECT_EQ(s(web_version_token(t, e101)), "00000000");
    send("POST", "/rest/domain/b.test/image?category=logo", png);
    std::string other_token = s(web_version_token(other, 0));
    EXPECT_NE(other_token, "00000000");
    send("POST", "/rest/domain/a.test/image?category=logo", png);
    // Account 100 had its own token from the first upload. The tenant's change drops it, so the
    // account reads the tenant's token from here on.
    std::string tenant_token = s(web_version_token(t, 0));
    EXPECT_NE(tenant_token, "00000000");
    EXPECT_EQ(s(web_version_token(t, e100)), tenant_token);   // the tenant's accounts follow it
    EXPECT_EQ(s(web_version_token(other, e200)), other_token);
    // No system logo was stored in this test, yet the DELETE moves the system token. Both tenants
    // had tokens of their own, and both read the system's afterwards.
    call("DELETE", "/rest/system/image?category=logo");
    std::string system_token = s(web_version_token(0, 0));
    EXPECT_NE(system_token, "00000000");
    EXPECT_EQ(s(web_version_token(t, e100)), system_token);
    EXPECT_EQ(s(web_version_token(other, 0)), system_token);
}

}  // namespace

}  // namespace images_test
