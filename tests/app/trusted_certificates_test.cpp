/*
 * Checks how the table of trusted certificates is filled at a start and on a forced reload, how
 * its rows reach the certificate cache, and how the TLS key log file is named and created. The
 * authorities are made on the spot by the openssl program, which also serves as an independent
 * reader of the subjects stored in the table. Each test works in the directory of its fixture, so
 * files have to be made there before certificates_load() runs. The cache is shared by the process
 * and is cleared on both sides of a test.
 */
#include "config/columns/certificates.h"
#include "config/trusted_certificates.h"
#include "tests/common/peer.h"
#include "tests/app/app_test_util.h"
#include "core/file.h"
#include "crypto/builtin_authorities.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "storage/table.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace trusted_certificates_test {

using app_test::logged_prefix;
using app_test::s;

namespace {

// Returns what the command wrote to standard output. The exit status is dropped, and a command
// that could not be started gives an empty string, so a failure shows in the caller's comparison.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The CN and OU values of the subject as openssl shows them, in order, joined by "#".
std::string openssl_subject(const std::string& pem_file) {
    // The multiline form puts each attribute on its own line with its long name, and utf8 with
    // -esc_msb leaves letters beyond ASCII unescaped, as the table stores them.
    std::string out = run("openssl x509 -noout -subject -nameopt multiline,utf8,-esc_msb -in " + pem_file);
    std::string joined;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find(" = ");
        // The heading line has no " = " and is passed over here.
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        // openssl pads the names so that the equal signs line up, so the spaces on both sides go
        // before the name is compared.
        key.erase(0, key.find_first_not_of(' '));
        key.erase(key.find_last_not_of(' ') + 1);
        if (key != "commonName" && key != "organizationalUnitName") continue;
        if (!joined.empty()) joined += "#";
        joined += line.substr(eq + 3);
    }
    return joined;
}

// A self-signed authority made by openssl, its key thrown away.
std::string make_authority(const std::string& dir, const std::string& file, const std::string& subject) {
    std::string path = dir + "/" + file;
    // The file name may contain a directory, such as vendor_ca/treq.pem, which has to exist before
    // openssl writes there. The subject stands in single quotes for the shell and so must not
    // contain one. Errors are discarded; a certificate that was not made shows up in the row
    // counts.
    run("mkdir -p $(dirname " + path + ") && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
        "-keyout /dev/null -out " + path + " -days 30 -subj '" + subject + "' 2>/dev/null");
    return path;
}

int rows_of_type(const char* type) { return certificates::rows.count(certificates::type, str(type)); }

class trusted_certificates_test : public app_test::app_dir_test {
protected:
    void SetUp() override {
        app_dir_test::SetUp();
        certificate_cache_clear();
        std::string path;
        // Without the openssl program the helpers would return empty text, so the test stops here
        // with a clear cause.
        ASSERT_TRUE(test_peer::program("openssl", "openssl", path));
    }
    void TearDown() override {
        certificate_cache_clear();
        app_dir_test::TearDown();
    }
};

}  // namespace

// An empty table gets the vendor, intermediate, root and maker rows in one
// start; the next start adds nothing; a forced reload adds the four vendor and
// intermediate rows again.
TEST_F(trusted_certificates_test, seeding_and_reloading) {
    make_authority(dir, vendor_authority_files[0], "/CN=Treq Root CA");
    make_authority(dir, vendor_authority_files[1], "/CN=Polycom Root CA");
    make_authority(dir, vendor_authority_files[2], "/CN=Yealink Equipment Issuing CA");
    // The unit is given before the common name, and the stored subject must keep that order: Test
    // Unit#Microsoft IT TLS CA 4.
    make_authority(dir, intermediate_authority_file, "/OU=Test Unit/CN=Microsoft IT TLS CA 4");
    // A set, because built-in roots with equal names share one row; counting the roots themselves
    // could give too many.
    std::set<std::string> subjects;
    for (int i = 0; i < builtin_root_count(); i++) {
        certificate c;
        ASSERT_TRUE(certificate_load_pem(c, str("default"), str(builtin_root_pem(i)), str()));
        subjects.insert(s(x509_name_common_names(c.get_subject())));
    }
    certificates_load(false);
    EXPECT_EQ(rows_of_type("client"), 3);
    int servers = rows_of_type("server");
    EXPECT_EQ(servers, int(subjects.size()) + 2);   // roots, the intermediate, the maker's root
    EXPECT_EQ(certificates::rows.count(certificates::subject, str("Quilm Root CA")), 1);
    EXPECT_EQ(certificates::rows.count(certificates::subject, str("Test Unit#Microsoft IT TLS CA 4")), 1);
    EXPECT_TRUE(certificate_cache_has(str("client"), str("Polycom Root CA")));
    EXPECT_TRUE(certificate_cache_has(str("server"), str("ISRG Root X1")));
    EXPECT_EQ(certificate_client_authorities().size(), 3u);
    // The total is kept to show that a second start finds every row and adds none.
    int total = certificates::rows.size();
    certificates_load(false);
    EXPECT_EQ(certificates::rows.size(), total);
    certificates_load(true);
    // The four are the three vendor files and the intermediate. The roots are not added again, and
    // the client rows double from 3 to 6.
    EXPECT_EQ(certificates::rows.size(), total + 4);
    EXPECT_EQ(rows_of_type("client"), 6);
}

// Each built-in row is stored under the CN and OU values openssl shows.
TEST_F(trusted_certificates_test, subjects_match_openssl) {
    // No authority files are made here, so the server rows come from what is built in.
    certificates_load(false);
    int checked = 0;
    for (int id = certificates::rows.first(); id > 0; id = certificates::rows.next(id)) {
        if (s(certificates::rows.get(id, certificates::type)) != "server") continue;
        std::string file = dir + "/row.pem";
        ASSERT_TRUE(write_file(certificates::rows.get(id, certificates::public_), str(file.c_str())));
        std::string subject = s(certificates::rows.get(id, certificates::subject));
        // The maker's own root is left out of the comparison, and so is not counted in checked.
        if (subject == "Quilm Root CA") continue;
        EXPECT_EQ(subject, openssl_subject(file)) << id;
        checked++;
    }
    // Guards against a loop that passes because it compared nothing.
    EXPECT_GT(checked, 100);
}

// Vendor files that are not there add no rows; broken rows go.
TEST_F(trusted_certificates_test, missing_files_and_broken_rows) {
    // Three rows with different gaps: a subject of white space alone, a row without a type, and a
    // row without a public part. The first two are removed by the load; the third stays in the
    // table but does not enter the cache.
    int blank = certificates::rows.new_row(false);
    certificates::rows.set(blank, certificates::subject, str("  \r\n"), false, false);
    certificates::rows.set(blank, certificates::type, str("server"), false, false);
    int untyped = certificates::rows.new_row(false);
    certificates::rows.set(untyped, certificates::subject, str("x"), false, false);
    int empty_public = certificates::rows.new_row(false);
    certificates::rows.set(empty_public, certificates::subject, str("kept.example"), false, false);
    certificates::rows.set(empty_public, certificates::type, str("domain"), false, false);
    certificates_load(false);
    EXPECT_FALSE(certificates::rows.exists(blank));
    EXPECT_FALSE(certificates::rows.exists(untyped));
    EXPECT_TRUE(certificates::rows.exists(empty_public));
    EXPECT_FALSE(certificate_cache_has(str("domain"), str("kept.example")));
    EXPECT_EQ(rows_of_type("client"), 0);
    EXPECT_TRUE(logged_prefix("Certificate file vendor_ca/treq.pem not found"));
}

// The key log holds every session's secrets: a relative path inside the root
// only, created for the owner alone.
TEST_F(trusted_certificates_test, key_log_file) {
    // Spaces around the setting are trimmed. An absolute path gives an empty result, and so does
    // each path here with a .. step, even a/.., which would not leave the root.
    struct {
        const char* setting;
        const char* path;
    } cases[] = {{"keys.log", "keys.log"},     {" logs/keys.log ", "logs/keys.log"}, {"/tmp/keys.log", ""},
                 {"../keys.log", ""},          {"a/../../keys.log", ""},            {"a/..", ""},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(s(key_log_path(str(c.setting))), c.path) << c.setting;
    ctrl_write_setting(setting_key_log_file, str("tls-keys.log"));
    certificates_load(false);
    EXPECT_EQ(s(load_file(str("tls-keys.log"))), "#Automatically generated SSL/TLS log file\n");
    struct stat st;
    ASSERT_EQ(stat((dir + "/tls-keys.log").c_str(), &st), 0);
    // The mask removes the file type bits from the mode, leaving the permissions: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ctrl_write_setting(setting_key_log_file, str("../outside.log"));
    certificates_load(false);
    EXPECT_TRUE(logged_prefix("The TLS key log file ../outside.log is not a relative path"));
    // The log line alone would not prove the refusal, so the place the path points to is checked
    // for a file as well.
    EXPECT_NE(access((dir + "/../outside.log").c_str(), F_OK), 0);
}

}  // namespace trusted_certificates_test
