// The certificate files of the folder "certs" at start: a good one's
// authority is trusted for servers (a leaf it signed validates), files that
// do not read are logged and skipped, and other names are not read.
#include "crypto/certificates.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/str.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "crypto/chain_validation.h"
#include "tests/common/test_ca.h"
#include "tests/common/work_dir.h"
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace certificates_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

std::vector<std::string> log_texts() {
    std::vector<std::string> out;
    for (const log_record& r : log_buffer_global().records) out.push_back(s(r.text));
    return out;
}

int count_of(const std::string& line) {
    int n = 0;
    for (const std::string& t : log_texts()) n += t == line;
    return n;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(certs_folder, good_ones_are_trusted_and_bad_ones_logged_and_skipped) {
    ASSERT_TRUE(test_ca::have_openssl()) << "openssl is missing: install the Debian package openssl";
    scoped_work_dir work("quilm_certs_test");
    ASSERT_EQ(mkdir("ca", 0700), 0);
    ASSERT_EQ(mkdir("other", 0700), 0);
    ASSERT_EQ(mkdir("certs", 0700), 0);
    ASSERT_TRUE(test_ca::make_root("ca"));
    ASSERT_TRUE(test_ca::make_leaf("ca", "server", "mx.test", "DNS:mx.test"));
    std::string root = test_ca::file_text("ca/root.pem");
    // An authority of its own, in a file the start does not read.
    std::string other_cnf = "[req]\ndistinguished_name=dn\n[dn]\n[v3_ca]\nbasicConstraints=critical,CA:TRUE\n";
    write("other/ca.cnf", other_cnf);
    ASSERT_EQ(system("cd other && openssl req -x509 -newkey rsa:2048 -nodes -keyout o.key -out o.pem "
                     "-subj '/CN=Unread Root' -days 30 -config ca.cnf -extensions v3_ca 2>/dev/null"),
              0);

    // The ending in any case; a block whose DER is cut short; text without a
    // block; a .cer that is a directory; another ending.
    write("certs/root.CER", root);
    std::vector<str> blocks = pem_extract_blocks(str(root.c_str()), str("BEGIN CERTIFICATE"), str("END CERTIFICATE"));
    ASSERT_EQ(blocks.size(), 1u);
    str cut = blocks[0].left(300);
    write("certs/cut.cer", s(pem_encode(cut, "CERTIFICATE")));
    write("certs/garbage.cer", "no certificate here\n");
    ASSERT_EQ(mkdir("certs/folder.cer", 0700), 0);
    write("certs/unread.pem", test_ca::file_text("other/o.pem"));

    log_start();
    log_set_stderr(false);
    log_set_length(-1);
    log_set_level(log_webserver, str("9"));
    log_clear();
    certificate_cache_clear();
    certificate_files_load();

    EXPECT_TRUE(certificate_cache_has(str("server"), str("Test Root")));
    EXPECT_FALSE(certificate_cache_has(str("server"), str("Unread Root")));
    int length = (blocks[0].at(2) << 8) | blocks[0].at(3);
    EXPECT_EQ(count_of("Certificate: Cannot read " + std::to_string(length) + " bytes of certificate"), 1);
    EXPECT_EQ(count_of("Certificate: Cannot read certificate"), 1);
    EXPECT_EQ(count_of("Certificate: Nothing trusted from certs/cut.cer"), 1);
    EXPECT_EQ(count_of("Certificate: Nothing trusted from certs/garbage.cer"), 1);
    EXPECT_EQ(count_of("Certificate: Nothing trusted from certs/root.CER"), 0);

    // The leaf the trusted authority signed is trusted for servers (the
    // validity dates left unchecked: no clock in the test).
    std::vector<str> chain =
        pem_extract_blocks(str(test_ca::file_text("ca/server.leaf").c_str()), str("BEGIN CERTIFICATE"), str("END CERTIFICATE"));
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_FALSE(validate_chain(str("server"), usec_time(), chain, 0, 0).empty());

    certificate_cache_clear();
    log_set_level(log_webserver, str("0"));
    log_end();
}

}  // namespace certificates_test
