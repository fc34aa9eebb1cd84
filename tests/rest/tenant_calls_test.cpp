// The tenant's calls in progress and the packet capture download of a call
// record: only the tenant's own, only files below the capture folder.
#include "calls/call_records.h"
#include "net/tcp_connection.h"
#include "tests/common/call_cells.h"
#include "config/columns/cdr.h"
#include "core/file.h"
#include "rest/tenant_calls.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include "tests/rest/rest_test_util.h"
#include "web/http_request.h"
#include <gtest/gtest.h>
#include <string>

namespace tenant_calls_test {

namespace {

// Two tenants stand ready in each test, so that a row of the second can be tried against a session
// of the first. Calls in progress are rows of cobjs, call records rows of cdr::rows. Small replies
// go through get() of the base class, a capture through chunked().
class tenant_calls_test : public rest_test {
protected:
    int a = 0, b = 0;
    void SetUp() override {
        rest_test::SetUp();
        a = tenant("a.test");
        b = tenant("b.test");
    }
    void TearDown() override {
        // The calls test expects "[]" before it adds a row, so none of a test's calls may stay in
        // cobjs.
        cobjs.clear();
        rest_test::TearDown();
    }
    // Adds a call in progress and returns its row. The two parties and the start time are fixed,
    // so the entries of the expected list differ only in id, state and connect time.
    int call_object(int tenant_id, const char* id, const char* state, const char* connect, const char* nolog = "") {
        int c = cobjs.new_row();
        cobjs.set(c, cobj_col::domain, tenant_id);
        cobjs.set(c, cobj_col::call_id, str(id));
        cobjs.set(c, cobj_col::from, str("<sip:100@a.test>"));
        cobjs.set(c, cobj_col::to, str("<sip:200@a.test>"));
        set_cell_text(cobjs, c, cobj_col::start_time, str("1700000000.000000"));
        set_cell_text(cobjs, c, cobj_col::connect_time, str(connect));
        cobjs.set(c, cobj_col::state, str(state));
        // With the default "" the cell stays unset, which is the ordinary call that the list
        // shows.
        if (*nolog) cobjs.set(c, cobj_col::private_call, str(nolog));
        return c;
    }
    // Stores the capture path as given, without creating or checking the file. That lets a test
    // name a path outside the folder, a missing file or none.
    int record(int tenant_id, const std::string& pcap) {
        int id = cdr::rows.new_row(false);
        cdr::rows.set(id, cdr::i, str("call"), false);
        cdr::rows.set(id, cdr::d, str(tenant_id), false);
        cdr::rows.set(id, cdr::p, str(pcap.c_str()), true);
        return id;
    }
    // The reply of a chunked download, its chunks joined.
    rest_response chunked(const std::string& target) {
        // The request is complete in one string: the session cookie signs it in, and the length of
        // 0 ends it at the blank line.
        std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nCookie: session=" + cookie +
                              "\r\nContent-Length: 0\r\n\r\n";
        connection().dispatch(str(request.data(), int(request.size())));
        std::string raw;
        // Server and client run in this one thread, so each round first lets the server send and
        // then reads what arrived. Without the alternation a large body could fill the socket and
        // stall. The bound ends a download that never finishes.
        for (int round = 0; round < 20000; round++) {
            tcp_connections_send_deferred();
            // Looked up again in each round, because the request may be finished and gone since
            // the last one.
            if (http_request* c = http_request_find(id)) {
                c->flush();
                c->send_pending_output();
            }
            pollfd p{client, POLLIN, 0};
            // Waits up to 5 ms only while nothing has arrived; after the first byte it takes just
            // what is ready.
            while (poll(&p, 1, raw.empty() ? 5 : 0) == 1) {
                char buffer[65536];
                ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                raw.append(buffer, size_t(n));
            }
            size_t end = raw.find("\r\n\r\n");
            // A reply that is not chunked ends with its head. If the header is missing, find()
            // gives npos, which is greater than end, and the same words inside a body also lie
            // behind end.
            if (end != std::string::npos && raw.find("Transfer-Encoding: chunked") > end) break;
            if (raw.size() >= 5 && raw.compare(raw.size() - 5, 5, "0\r\n\r\n") == 0) break;
            // Gives up after some 400 silent rounds of up to 5 ms, about two seconds.
            if (round > 400 && raw.empty()) break;
        }
        rest_response r;
        size_t end = raw.find("\r\n\r\n");
        if (end == std::string::npos) return r;
        r.head = raw.substr(0, end + 4);
        r.status = std::stoi(raw.substr(raw.find(' ') + 1, 3));
        // A chunk is its size in hex, a line end, the data and another line end. For
        // "5\r\nhello\r\n" the data starts 3 bytes after at and the next chunk 10 bytes after it.
        // Size 0 ends the body.
        for (size_t at = end + 4; at < raw.size();) {
            size_t eol = raw.find("\r\n", at);
            size_t n = std::stoul(raw.substr(at, eol - at), nullptr, 16);
            if (n == 0) break;
            r.body += raw.substr(eol + 2, n);
            at = eol + 2 + n + 2;
        }
        return r;
    }
};

}  // namespace

TEST_F(tenant_calls_test, calls_in_progress_of_the_tenant_only) {
    sign_in(session_level_tenant, 0, a);
    EXPECT_EQ(get("/rest/domain/a.test/calls").body, "[]");
    call_object(a, "c1@x", "alerting", "");
    call_object(b, "c2@x", "connected", "1700000005.000000");
    // The private call belongs to the right tenant and is connected, yet it must be missing below,
    // like the call of the other tenant.
    call_object(a, "c3@x", "connected", "1700000005.000000", "true");
    call_object(a, "c4@x", "connected", "1700000009.000000");
    // The whole text is compared, so the order of keys and calls counts too. A call not yet
    // connected is listed with an empty connect time.
    EXPECT_EQ(get("/rest/domain/a.test/calls").body,
              "[{\"id\":\"c1@x\",\"from\":\"<sip:100@a.test>\",\"to\":\"<sip:200@a.test>\",\"start\":\"1700000000.000000\","
              "\"connect\":\"\",\"cmc\":\"\",\"state\":\"alerting\"},{\"id\":\"c4@x\",\"from\":\"<sip:100@a.test>\","
              "\"to\":\"<sip:200@a.test>\",\"start\":\"1700000000.000000\",\"connect\":\"1700000009.000000\","
              "\"cmc\":\"\",\"state\":\"connected\"}]");
    EXPECT_EQ(call("DELETE", "/rest/domain/a.test/calls").status, 404);
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for domain admins: DELETE /rest/domain/a.test/calls"));
    // Naming another tenant in the path is refused outright rather than answered with an empty
    // list.
    EXPECT_EQ(get("/rest/domain/b.test/calls").status, 403);
}

TEST_F(tenant_calls_test, captures_of_own_records_below_the_capture_folder) {
    std::string capture = "pcap/20240101/1200-00a1.pcap";
    std::string bytes(200000, '\0');
    // 31 is odd, so 256 bytes in a row run through all byte values, line ends and zeros included.
    // With 200000 bytes the body also needs several reads of the 65536-byte buffer.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char(i * 31);
    make_parent_directories(str(capture.c_str()));
    ASSERT_TRUE(write_file(str(bytes.data(), int(bytes.size())), str(capture.c_str())));
    int mine = record(a, capture);
    // Both records name the same existing file, so only the record's tenant can make the
    // difference.
    int theirs = record(b, capture);
    int outside = record(a, "pbx.xml");
    // Starts with the capture folder but leads back out of it, which a comparison of the prefix
    // alone would let pass.
    int climbing = record(a, "pcap/../pbx.xml");
    int gone = record(a, "pcap/20240101/gone.pcap");
    int none = record(a, "");
    sign_in(session_level_tenant, 0, a);
    rest_response r = chunked("/rest/domain/a.test/pcap?id=" + std::to_string(mine));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.head.find("Content-Type: application/vnd.tcpdump.pcap"), std::string::npos) << r.head;
    EXPECT_EQ(r.body, bytes);
    // Foreign, outside, missing and empty captures and the id 0 get the same 404, so the status
    // does not reveal that a record of another tenant exists.
    for (int id : {theirs, outside, climbing, gone, none, 0})
        EXPECT_EQ(get("/rest/domain/a.test/pcap?id=" + std::to_string(id)).status, 404) << id;
    EXPECT_TRUE(test_log::logged("REST: Unsupported call for admins: GET /rest/domain/a.test/pcap"));
    // The missing file passes the checks of tenant and folder and fails only when the file itself
    // is looked at.
    EXPECT_TRUE(test_log::logged("Could not fstat pcap/20240101/gone.pcap"));
    sign_in(session_level_admin);
    // The system path serves records of other tenants to an administrator, but the limit to the
    // capture folder holds there as well.
    EXPECT_EQ(chunked("/rest/system/pcap?id=" + std::to_string(theirs)).body, bytes);
    EXPECT_EQ(get("/rest/system/pcap?id=" + std::to_string(outside)).status, 404);
    EXPECT_EQ(post("/rest/system/pcap?id=" + std::to_string(theirs), "{}").status, 404);
}

}  // namespace tenant_calls_test
