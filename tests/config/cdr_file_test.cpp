#include "account_fixture.h"
#include "config/cdr_file.h"
#include "config/settings.h"
#include "core/file.h"
#include "core/str.h"
#include <string>

namespace cdr_file_test {

using account_test::s;
using account_test::t;

namespace {

const account_test::row_file installation[] = {{"domains/1.xml", "<name>alpha.net</name>"}};

class cdr_file_test : public account_test::account_dir_test {
protected:
    void SetUp() override {
        account_test::account_dir_test::SetUp();
        install(installation);
        settings_apply_defaults();
    }
};

const char* const header =
    "domain,primary_cid,call_id,from,to,dir,type,start,connect,end,trunk,local,remote,recloc,cmc,ipadr,cqdr,"
    "ivr_ext,ivr_user\r\n";

TEST_F(cdr_file_test, header_once) {
    EXPECT_TRUE(cdr_file_append(str(" cdr/2024/calls.csv\t"), str("a,b\r\n")));
    EXPECT_TRUE(cdr_file_append(str("cdr/2024/calls.csv"), str("c,d\r\n")));
    EXPECT_EQ(file("cdr/2024/calls.csv"), std::string(header) + "a,b\r\nc,d\r\n");

    // An empty file gets the header too, with the separator of the settings.
    ASSERT_TRUE(write_file(str(), str("empty.csv")));
    settings_store_value(setting_cdr_field_seperator, str(";"));
    EXPECT_TRUE(cdr_file_append(str("empty.csv"), str("x\r\n")));
    EXPECT_EQ(file("empty.csv").substr(0, 30), "domain;primary_cid;call_id;fro");
    EXPECT_EQ(s(cdr_file_header()).size(), std::string(header).size());
}

TEST_F(cdr_file_test, refused_names) {
    EXPECT_FALSE(cdr_file_append(str(" \t "), str("a\r\n")));
    EXPECT_FALSE(cdr_file_append(str("../calls.csv"), str("a\r\n")));
    EXPECT_FALSE(cdr_file_append(str("cdr/../../calls.csv"), str("a\r\n")));
    EXPECT_FALSE(file_exists("../calls.csv"));
    EXPECT_TRUE(logged("Refusing CDR file ../calls.csv outside the root directory"));
}

}  // namespace

}  // namespace cdr_file_test
