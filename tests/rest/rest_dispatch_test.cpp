#include "rest/rest_dispatch.h"
#include "tests/web/web_test_util.h"
#include "web/request_preamble.h"
#include <gtest/gtest.h>
#include <string>

namespace {

class rest_dispatch_test : public web_connection_test {
protected:
    void SetUp() override {
        web_connection_test::SetUp();
        rest_dispatch.provide(rest_dispatch_request);
    }
    // The status line and the body of the answer to a get-password POST to the path.
    std::string status_of(const std::string& path) {
        connect_client();
        const std::string request_body = "{\"method\":\"get-password\",\"username\":\"nobody\"}";
        send_text("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(request_body.size()) + "\r\n\r\n" + request_body);
        std::string reply = received();
        close(client);
        client = -1;
        size_t body = reply.find("\r\n\r\n");
        return reply.substr(0, reply.find("\r\n")) + " " + (body == std::string::npos ? "" : reply.substr(body + 4));
    }
};

// Empty words (doubled and trailing slashes) do not count; the routes take
// the words by their place and number.
TEST_F(rest_dispatch_test, routes_by_the_non_empty_words_of_the_path) {
    // A challenge's id changes with every answer: only its start is compared.
    const std::string challenge = "HTTP/1.1 200 Ok {\"id\":";
    const std::string denied = "HTTP/1.1 403 Permission Denied ", missing = "HTTP/1.1 404 Not Found ";
    struct case_row {
        const char* path;
        const std::string& start;
    } cases[] = {
        {"/rest/system/2nd", denied},
        {"/rest//system///2nd/", denied},
        {"/rest/system/login", challenge},
        {"//rest/system//login//", challenge},
        {"/rest/system/login/x", missing},
        {"/rest/system/nothing", missing},
        {"/rest/system/2nd/more", missing},
        {"/rest/", missing},
        {"/rest/system", missing},
        {"/rest/domain/self/2nd", denied},
        {"/rest/user/self/2nd", denied},
        {"/rest/domain/self/stats/x", missing},
        {"/rest/a/b/c/d/e/f/g", missing},
    };
    for (const case_row& c : cases) {
        std::string got = status_of(c.path);
        if (&c.start == &challenge)
            EXPECT_EQ(got.substr(0, challenge.size()), challenge) << c.path;
        else
            EXPECT_EQ(got, c.start) << c.path;
    }
}

}  // namespace
