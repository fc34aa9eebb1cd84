// The continuation of the clients' deferred DNS lookups is registered under
// the name the callback statistics show for it.
#include "clients/clients_start.h"
#include "clients/dns_dispatch.h"
#include "core/callback.h"
#include "core/str.h"
#include "net/dns_resolver.h"
#include <gtest/gtest.h>
#include <string>

namespace dns_dispatch_test {

namespace {

TEST(dns_dispatch, deferred_lookups_continue_under_their_statistics_name) {
    clients_start();
    EXPECT_EQ(dns_query_continue.current(), soap_dns_result_available);
    str name = callback_function_name(callback_function_id(soap_dns_result_available));
    EXPECT_EQ(std::string(name.data(), size_t(name.length())), "soap_dns_result_available");
}

}  // namespace

}  // namespace dns_dispatch_test
