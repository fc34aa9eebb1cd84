// An account's numbers over REST: the list, changes, additions, deletions
// and the recording of a number, uploaded and fetched.
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "core/file.h"
#include "rest/account_numbers.h"
#include "tests/rest/rest_test_util.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace account_numbers_test {

namespace {

// Low byte first, the byte order that WAVE headers use.
void put16(std::string& out, uint16_t v) {
    out += char(v & 0xff);
    out += char(v >> 8);
}
// Lowest byte first: 8000 is 0x1F40 and is written as 40 1F 00 00.
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out += char((v >> (8 * i)) & 0xff);
}
// A RIFF/WAVE file of the format with 800 bytes of samples.
std::string wav(uint16_t format, uint16_t channels, uint32_t rate) {
    // Format 1 is linear PCM and gets 16 bits a sample; the other format used here, 7 for mu-law,
    // has 8.
    uint16_t bits = format == 1 ? 16 : 8;
    std::string data(800, '\x11');
    std::string out = "RIFF";
    // Counts the bytes that follow this field: 4 for "WAVE", 24 for the format chunk and 8 for the
    // data header make 36, with the samples 836.
    put32(out, uint32_t(36 + data.size()));
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, format);
    put16(out, channels);
    put32(out, rate);
    // Bytes per second: 16000 for one PCM channel at 8000 Hz, 8000 for mu-law.
    put32(out, rate * channels * bits / 8);
    put16(out, uint16_t(channels * bits / 8));
    put16(out, bits);
    out += "data";
    put32(out, uint32_t(data.size()));
    return out + data;
}

// Fixture with two accounts, 41 and 42, and an administrator's session. The numbers of 41 are
// changed; 42 supplies a number that is taken and a path that must not reach them.
class account_numbers_test : public rest_test {
protected:
    int t = 0, a = 0, b = 0;
    void SetUp() override {
        rest_test::SetUp();
        // Recordings are stored relative to the working directory. The result is not checked, so a
        // directory that already exists does no harm.
        mkdir("recordings", 0755);
        t = tenant("a.test");
        a = account(t, "41");
        b = account(t, "42");
        sign_in(session_level_tenant, admin("ann", t, "Tq7#mZ2!vR9@kL4$"), t);
    }
    // Reads the table on each call, so it also shows a primary number that was changed in between.
    int primary(int account_id) { return users::rows.get(account_id, users::alias).to_int(); }
    std::string cell(int n, column c) { return s(user_alias::rows.get(n, c)); }
    // Writes the HTTP request by hand to choose the content type and send raw bytes.
    // Content-Length and the str both take the size explicitly, because the zero bytes in a WAVE
    // header would end a C string.
    rest_response upload(int n, const std::string& bytes, const char* type = "audio/wav") {
        std::string request = "PUT /rest/account/41@a.test/alias/" + std::to_string(n) + " HTTP/1.1\r\nHost: " + host +
                              "\r\nCookie: session=" + cookie + "\r\nContent-Type: " + type +
                              "\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes;
        connection().dispatch(str(request.data(), int(request.size())));
        return read_reply();
    }
    std::string put_primary(int n) {
        return call("PUT", "/rest/account/41@a.test/alias/" + std::to_string(n), "{\"primary\":true}").body;
    }
};

TEST_F(account_numbers_test, list_change_add_and_delete) {
    int first = primary(a);
    rest_response r = post("/rest/account/41@a.test/alias", "{\"display\":\"43\",\"text\":\"Sales\",\"primary\":false}");
    ASSERT_EQ(r.status, 200) << r.body;
    // The reply is the row number of the new alias, which forms its path from here on. The status
    // is asserted first, as stoi throws on a text that is no number.
    int added = std::stoi(r.body);
    EXPECT_GT(added, first);
    EXPECT_EQ(cell(added, user_alias::text), "Sales");
    // The list is an object keyed by alias row number. The new number's name was never sent; it
    // follows from the display value.
    EXPECT_EQ(get("/rest/account/41@a.test/alias").body,
              "{\"" + std::to_string(first) + "\":{\"user\":" + std::to_string(a) +
                  ",\"primary\":true,\"name\":\"41\",\"display\":\"41\",\"text\":\"\",\"wav\":\"\",\"comment\":\"\"},\"" +
                  std::to_string(added) + "\":{\"user\":" + std::to_string(a) +
                  ",\"primary\":false,\"name\":\"43\",\"display\":\"43\",\"text\":\"Sales\",\"wav\":\"\",\"comment\":\"\"}}");
    std::string n = "/rest/account/41@a.test/alias/" + std::to_string(added);
    // The cases run in order on the same rows, and what they left behind is checked once after the
    // loop.
    struct {
        const char* method;
        std::string target;
        const char* body;
        int status;
        const char* reply;
    } cases[] = {
        {"POST", "/rest/account/41@a.test/alias", "{\"display\":\"43\"}", 404, ""},   // A has it already
        {"POST", "/rest/account/41@a.test/alias", "{\"display\":\"42\"}", 200, "0"},   // another account's
        {"POST", "/rest/account/41@a.test/alias", "{\"text\":\"x\"}", 404, ""},
        {"POST", "/rest/account/41@a.test/alias", "{\"display\":5}", 400,
         "{\"error\":\"wrong_type\",\"field\":\"display\"}"},
        {"PUT", n, "{\"primary\":false,\"display\":\"\"}", 200, ""},
        {"PUT", n, "{\"display\":\"42\",\"comment\":\"c\",\"wav\":\"/etc/passwd\"}", 200, ""},   // 42 is taken
        {"PATCH", n, "{}", 404, ""},
    };
    for (const auto& c : cases) {
        rest_response got = call(c.method, c.target, c.body);
        EXPECT_EQ(got.status, c.status) << c.method << " " << c.target << " " << c.body;
        // A 200 with an empty expected reply leaves the body unchecked. For a 404 the body must be
        // the common refusal text.
        if (c.status != 200 || *c.reply) {
            EXPECT_EQ(got.body, c.status == 404 ? refused_unsupported : c.reply) << c.body;
        }
    }
    // Sending primary as false takes nothing away: the first number is still the primary one.
    EXPECT_EQ(primary(a), first);
    EXPECT_EQ(cell(added, user_alias::name), "43");
    // Fields are judged one by one. The empty display and the taken 42 are ignored, yet the
    // comment sent along with 42 is stored, and a recording path from the client is not.
    EXPECT_EQ(cell(added, user_alias::display), "43");
    EXPECT_EQ(cell(added, user_alias::comment), "c");
    EXPECT_EQ(cell(added, user_alias::wav), "");
    EXPECT_EQ(put_primary(added), std::to_string(added));
    EXPECT_EQ(primary(a), added);

    // Deleting: another account's number and the last number are refused.
    EXPECT_EQ(call("DELETE", "/rest/account/42@a.test/alias/" + std::to_string(added)).status, 404);
    // The primary number may be deleted while another remains. After that the first one is the
    // last and is refused.
    EXPECT_EQ(call("DELETE", n).body, "true");
    EXPECT_FALSE(user_alias::rows.exists(added));
    EXPECT_EQ(call("DELETE", "/rest/account/41@a.test/alias/" + std::to_string(first)).status, 404);
    // Account 41 itself may not list its own numbers with a user session.
    sign_in(session_level_user, a, t);
    EXPECT_EQ(get("/rest/account/41@a.test/alias").status, 403);
}

// Follows one recording through upload, refused replacements, a replacement that is accepted, and
// a partial download.
TEST_F(account_numbers_test, recordings_upload_and_download) {
    int n = primary(a);
    std::string path = "recordings/alias" + std::to_string(n) + ".wav";
    std::string good = wav(1, 1, 8000), ulaw = wav(7, 1, 8000);
    // The content type is matched without regard to case, and the parameter after the semicolon is
    // ignored.
    EXPECT_EQ(upload(n, good, "Audio/WAV; charset=x").body, std::to_string(n));
    EXPECT_EQ(cell(n, user_alias::wav), path);
    EXPECT_EQ(s(load_file(str(path.data(), int(path.size())))), good);
    // Not acceptable: 0, and the working recording stays.
    for (const std::string& bad : {wav(1, 2, 8000), wav(1, 1, 16000), std::string("no audio")}) {
        // Two channels, 16000 Hz and a text that is no WAVE file are each turned down. Cell and
        // file are checked after every attempt, so a refused upload must not overwrite the file
        // first.
        EXPECT_EQ(upload(n, bad).body, "0");
        EXPECT_EQ(cell(n, user_alias::wav), path);
        EXPECT_EQ(s(load_file(str(path.data(), int(path.size())))), good);
    }
    // Replaces the PCM file, so the download below can tell which of the two is served.
    EXPECT_EQ(upload(n, ulaw).body, std::to_string(n));
    // The whole file streams through the server loop: the end-to-end test fetches it.
    rest_response r = call("GET", "/rest/account/41@a.test/alias/" + std::to_string(n) + "?format=wav", "", "Range: bytes=0-9\r\n");
    // Both ends of the range are included, so bytes 0 to 9 are ten bytes, answered as partial
    // content.
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, ulaw.substr(0, 10));
    // No recording, or another account's number: 404.
    EXPECT_EQ(get("/rest/account/42@a.test/alias/" + std::to_string(n) + "?format=wav").status, 404);
    // Here path and number belong together, and the 404 comes from the lack of a recording.
    EXPECT_EQ(get("/rest/account/42@a.test/alias/" + std::to_string(primary(b)) + "?format=wav").status, 404);
}

}  // namespace

}  // namespace account_numbers_test
