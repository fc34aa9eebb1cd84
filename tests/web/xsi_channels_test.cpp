// A legacy XSI channel ends with its connection: logged with its user and
// deleted; other connections leave it.
#include "tests/web/web_test_util.h"
#include "web/xsi_channels.h"

namespace xsi_channels_test {

namespace {

class xsi_channels_test : public web_connection_test {};

TEST_F(xsi_channels_test, closed_with_its_connection) {
    connect_client();
    int other = http_request_create()->id;
    xsi_channel_open(id, str("40@t.test"));
    ASSERT_EQ(xsi_channel_count(), 1);
    tcp_connection::remove(other);
    EXPECT_EQ(xsi_channel_count(), 1);
    tcp_connection::remove(id);
    EXPECT_EQ(xsi_channel_count(), 0);
    EXPECT_TRUE(test_log::logged("XSI connection to 40@t.test closed"));
}

}  // namespace

}  // namespace xsi_channels_test
