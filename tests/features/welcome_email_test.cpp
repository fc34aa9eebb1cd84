/*
 * Sends the welcome mail to one account and takes the queued row in the emails table apart, down
 * to the bytes of the inline image. Hooks supply the template, the QR image, the app token and the
 * web address, so the expected texts are fixed. The image hook leaves the text it was asked for in
 * qr_text, which shows the form chosen without decoding a picture. The app permission comes from
 * group rows read through a cache, so the cache has to be rebuilt after those rows change.
 */
#include "clients/email_client.h"
#include "clients/email_compose.h"
#include "clients/email_template.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/columns/domains.h"
#include "config/columns/emails.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "features/email_notifications.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "util/encoding.h"
#include "util/image.h"
#include "util/json.h"
#include "util/mime_parts.h"
#include "util/png.h"
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace welcome_email_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

std::string qr_text;   // what the QR image was asked for

// Reads the template from the web directory of the source tree, so the test covers the real page
// and a change to its markup can fail it. A file that can't be opened gives an empty text.
str source_file(const str& name, int) {
    std::ifstream f(std::string(QUILM_SOURCE_DIR) + "/web/" + s(name), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string t = ss.str();
    return str(t.data(), int(t.size()));
}

// A real image for the text: one dark row per byte of it.
str qr_image(const str& text, int size) {
    qr_text = s(text);
    grey_alpha_image image;
    image.resize(size, size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) image.set_pixel(x, y, (x + y + text.length()) % 2 ? 0 : 255, 255);
    return png_write_grey_alpha(image);
}

// PNG stores its numbers with the highest byte first. The cast to uint8_t comes before widening
// because char may be signed: 0x89 would otherwise become 0xFFFFFF89 and spoil the upper bytes.
// The caller makes sure that four bytes are there.
uint32_t be32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}

// The PNG signature, then chunks up to IEND whose CRCs all check.
bool png_chunks_check(const std::string& png) {
    if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    size_t at = 8;
    // A chunk takes at least 12 bytes: length, type and CRC with four each, and then its data.
    // IHDR has 13 bytes of data, so after the 8-byte signature the next chunk starts at 8 + 12 +
    // 13 = 33.
    while (at + 12 <= png.size()) {
        uint32_t length = be32(png, at);
        // The length comes from the data itself, so it is checked against the size before the data
        // and the CRC behind it are read.
        if (at + 12 + length > png.size()) return false;
        // The CRC covers the type and the data but not the length field, hence the start four
        // bytes in.
        std::string type_and_data = png.substr(at + 4, 4 + length);
        if (crc32(str(type_and_data.data(), int(type_and_data.size()))) != be32(png, at + 8 + length)) return false;
        // IEND has to end exactly where the data ends; bytes left behind it fail the check.
        if (type_and_data.compare(0, 4, "IEND") == 0) return at + 12 + length == png.size();
        at += 12 + length;
    }
    // The chunks ran out without an IEND, so the image is cut short.
    return false;
}

class welcome_email_test : public loaded_dir_test {
protected:
    int tenant = 0, account = 0;

    void SetUp() override {
        loaded_dir_test::SetUp();
        domain_file_read.provide(source_file);
        script_qrcode_png.provide(qr_image);
        // A negative lifetime gets a token text of its own, so the QR text shows which kind was
        // asked for.
        app_token_create.provide([](int, int, int seconds) { return str(seconds < 0 ? "forever1234" : "tok1234567"); });
        tenant_web_base_url.provide([](int) { return str("https://pbx.test:8443"); });
        ctrl_write_setting(setting_email_from, str("PBX <pbx@pbx.test>"));
        ctrl_write_setting(setting_email_smtp, str("127.0.0.1:9"));
        tenant = account_rows::add_tenant("pbx.test");
        domains::rows.set(tenant, domains::display, str("Example Office"), false, false);
        account = account_rows::add_extension(tenant, "100", "pw100secret");
        account_set_setting(account, str("email_address"), str("Ann <ann@mx.test>"));
        int group = groups::rows.new_row(false);
        groups::rows.set(group, groups::name, str("apps"), false, false);
        groups::rows.set(group, groups::domain, str(tenant), false, false);
        // The app permission is built in two steps: this group holds extension 100 by name, and
        // the permission row below points to the group through ref.
        groups::rows.set(group, groups::members, str("{\"specific\":[\"100\"]}"), true, false);
        int permission = group_permissions::rows.new_row(false);
        group_permissions::rows.set(permission, group_permissions::ref, str(group), false, false);
        group_permissions::rows.set(permission, group_permissions::name, str("app"), false, false);
        group_permissions::rows.set(permission, group_permissions::scope, str("\"public\""), true, false);
        // Has to follow the rows above: the permission is looked up in the cache, which knows
        // nothing of them until it is rebuilt.
        group_cache_rebuild(tenant);
        email_clients_clear();
        emails::rows.delete_all_rows();
        qr_text.clear();
    }
    void TearDown() override {
        email_clients_clear();
        loaded_dir_test::TearDown();
    }

    // The header value of the queued mail's row.
    static std::string header(int row, const std::string& name) {
        json_value list = json_value::from_text(emails::rows.get(row, emails::header));
        for (const json_value& pair : list.array_items()) {
            const std::vector<json_value>& items = pair.array_items();
            if (items.size() == 2 && s(items[0].text_value()) == name) return s(items[1].text_value());
        }
        return std::string();
    }
};

// The welcome mail of a user with the app permission: the HTML names the
// inline part "cid:code.png", and that part is the QR code's PNG, whole
// (every chunk CRC checks), made of the token form of the QR text.
TEST_F(welcome_email_test, the_qr_code_travels_as_an_inline_png_the_html_names) {
    send_welcome_email(account, 0);
    ASSERT_EQ(emails::rows.row_count(), 1);
    int row = emails::rows.first();
    EXPECT_EQ(qr_text, "{\"s\":\"pbx.test:8443\",\"t\":\"tok1234567\"}");
    EXPECT_EQ(header(row, "Subject"), "Welcome to Example Office");
    std::string type = header(row, "Content-Type");
    size_t b = type.find("boundary=\"");
    ASSERT_EQ(type.rfind("multipart/mixed;", 0), 0u) << type;
    ASSERT_NE(b, std::string::npos) << type;
    // The text boundary=" is 10 characters long, so the value starts at b + 10 and runs to the
    // next quote. The check before this line keeps npos from being used as a position.
    std::string boundary = type.substr(b + 10, type.find('"', b + 10) - b - 10);
    std::vector<str> parts = mime_split_parts(emails::rows.get(row, emails::body), str(boundary.c_str()));
    // The preamble, the HTML, the image.
    ASSERT_EQ(parts.size(), 3u);
    // Splits a part at its first blank line. The headers keep the line break of their last line,
    // so each can be searched for with "\r\n" at its end; the body starts four bytes further and
    // is decoded from base64.
    auto content = [](const str& part) {
        std::string p = s(part);
        size_t end = p.find("\r\n\r\n");
        return std::make_pair(p.substr(0, end + 2), s(base64_decode(str(p.substr(end + 4).c_str()))));
    };
    auto [html_headers, html] = content(parts[1]);
    EXPECT_NE(html_headers.find("Content-Type: text/html;charset=\"utf-8\"\r\n"), std::string::npos) << html_headers;
    // The name after "cid:" has to equal the Content-Id of the image part without its angle
    // brackets, or a mail reader can't put the two together.
    EXPECT_NE(html.find("<img src=\"cid:code.png\""), std::string::npos) << html;
    EXPECT_NE(html.find("/welcome.htm?app=tok1234567&#38;lang=en"), std::string::npos) << html;
    auto [image_headers, image] = content(parts[2]);
    EXPECT_NE(image_headers.find("Content-Id: <code.png>\r\n"), std::string::npos) << image_headers;
    EXPECT_NE(image_headers.find("Content-Disposition: inline\r\n"), std::string::npos) << image_headers;
    EXPECT_NE(image_headers.find("Content-Type: image/png\r\n"), std::string::npos) << image_headers;
    EXPECT_TRUE(png_chunks_check(image)) << image.size();
}

// email_qrcode "0": no app link, a QR code of the password form whose app
// password is made once and kept; "-1": the token form with a token that
// does not expire; without the permission no image at all.
TEST_F(welcome_email_test, qr_code_forms_follow_email_qrcode) {
    ctrl_write_setting(setting_email_qrcode, str("0"));
    send_welcome_email(account, 0);
    std::string pass = s(account_setting(account, str("app_pass")));
    ASSERT_EQ(pass.size(), 16u);
    EXPECT_EQ(qr_text, "{\"url\":\"https://pbx.test:8443\",\"user\":\"100@pbx.test\",\"pass\":\"" + pass + "\"}");
    // The second mail has to carry the same app password; a new one would make the QR code of the
    // first mail useless.
    send_welcome_email(account, 0);
    EXPECT_EQ(s(account_setting(account, str("app_pass"))), pass);
    EXPECT_TRUE(test_log::logged("Sending a application link works only for time-based tokens"));

    ctrl_write_setting(setting_email_qrcode, str("-1"));
    send_welcome_email(account, 0);
    EXPECT_EQ(qr_text, "{\"s\":\"pbx.test:8443\",\"t\":\"forever1234\"}");

    // A positive lifetime would give the token form again, so a missing image below can only come
    // from the missing permission.
    ctrl_write_setting(setting_email_qrcode, str("600"));
    group_permissions::rows.delete_all_rows();
    group_cache_rebuild(tenant);
    qr_text.clear();
    // Removes the mails of the three sends above, so that the one row left is the last mail.
    emails::rows.delete_all_rows();
    send_welcome_email(account, 0);
    EXPECT_EQ(qr_text, "");
    ASSERT_EQ(emails::rows.row_count(), 1);
    // Without an image there is nothing to enclose, so the mail is plain HTML and not
    // multipart/mixed.
    EXPECT_EQ(header(emails::rows.first(), "Content-Type").rfind("text/html", 0), 0u);
}

}  // namespace

}  // namespace welcome_email_test
