// The voicemail e-mail: recipients by style and type, the attachment's name
// and type (the MP3 after transcoding), the subject without line breaks, and
// the owner's after-mail choice.
#include "features/voicemail/voicemail_email.h"
#include "clients/email_client.h"
#include "clients/email_template.h"
#include "config/account_change.h"
#include "config/columns/emails.h"
#include "config/columns/messages.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/file.h"
#include "util/json.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>

namespace voicemail_email_test {

namespace {

// Copies by length and not up to a zero byte, so binary content survives too.
std::string s(const str& t) { return std::string(t.data(), size_t(t.length())); }

// The title carries a line break and a second line shaped like a header, to show what becomes of
// it in the subject. Other template names get an empty text.
str template_file(const str& name, int) {
    if (name == "email_voicemail.htm") return str("<html><head><title>New message\r\nBcc: evil@x.test</title></head><body>{from}</body></html>");
    return str();
}

// Works on the rows that voicemail_message_email leaves in the emails table, so recipients,
// subject and attachment can be checked without a mail server. The owner has an address but no
// style yet; each test sets email_vmail itself before it sends.
class voicemail_email_test : public loaded_dir_test {
protected:
    int tenant = 0, owner = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        domain_file_read.provide(template_file);
        ctrl_write_setting(setting_email_from, str("PBX <pbx@pbx.test>"));
        ctrl_write_setting(setting_email_smtp, str("127.0.0.1:9"));
        tenant = account_rows::add_tenant("pbx.test");
        owner = account_rows::add_extension(tenant, "100", "pw100secret");
        account_set_setting(owner, str("email_address"), str("Ann <ann@mx.test>"));
        // The queue is emptied after the tenant and the owner are set up, so that row_count()
        // covers just the mails the test causes.
        email_clients_clear();
        emails::rows.delete_all_rows();
    }
    void TearDown() override {
        email_clients_clear();
        domain_file_read.provide(nullptr);
        loaded_dir_test::TearDown();
    }
    // An empty mp3 stands for a message that wasn't transcoded. The row starts as new, which makes
    // the "read" choice visible later as a change to "false".
    int message(const char* type, const char* file, const char* mp3 = "") {
        int m = messages::rows.new_row(false);
        messages::rows.set(m, messages::user, str(long(owner)), false, true);
        messages::rows.set(m, messages::type, str(type), false, true);
        messages::rows.set(m, messages::new_, str("true"), false, true);
        messages::rows.set(m, messages::filename, str(file), false, true);
        messages::rows.set(m, messages::mp3, str(mp3), false, true);
        messages::rows.set(m, messages::duration, str("4"), false, true);
        messages::rows.set(m, messages::start, usec_time::now().to_text(), false, true);
        messages::rows.set(m, messages::from, str("\"Bob\" <sip:200@pbx.test>"), false, true);
        return m;
    }
    // The headers are kept as a JSON list of [name, value] pairs. The first pair with exactly this
    // name wins, upper and lower case included. A missing header and an empty one both give an
    // empty string.
    static std::string header(int row, const std::string& name) {
        json_value list = json_value::from_text(emails::rows.get(row, emails::header));
        for (const json_value& pair : list.array_items()) {
            const std::vector<json_value>& items = pair.array_items();
            if (items.size() == 2 && s(items[0].text_value()) == name) return s(items[1].text_value());
        }
        return std::string();
    }
    // Joins header and body for searches that needn't know which of the two holds a word; a
    // recipient and an attachment's name are both looked for this way.
    std::string all_of(int row) { return s(emails::rows.get(row, emails::header)) + s(emails::rows.get(row, emails::body)); }
};

TEST_F(voicemail_email_test, attach_style_mails_the_wav_under_its_name) {
    account_set_setting(owner, str("email_vmail"), str("attach"));
    // The file has to exist before the call, since its name and type are expected in the mail.
    write_file(str("RIFFwave"), str("recordings/msg5.wav"));
    voicemail_message_email(message("vmail", "recordings/msg5.wav"));
    ASSERT_EQ(emails::rows.row_count(), 1);
    int row = emails::rows.first();
    std::string text = all_of(row);
    EXPECT_NE(text.find("msg5.wav"), std::string::npos);
    EXPECT_NE(text.find("audio/wav"), std::string::npos);
    // No line break of the title reaches the header block.
    EXPECT_EQ(header(row, "Subject"), "New messageBcc: evil@x.test");
    // CR and LF are dropped with nothing put in their place, so "New message\r\nBcc:" becomes "New
    // messageBcc:" and stays one subject. An empty result here means that no Bcc pair with a value
    // was made of the title's second line.
    EXPECT_EQ(header(row, "Bcc"), "");
}

TEST_F(voicemail_email_test, the_mp3_after_transcoding) {
    account_set_setting(owner, str("email_vmail"), str("attach"));
    // Only the MP3 is written. The row names a WAV as well, but a filled mp3 field decides which
    // file is attached and that its type is audio/mp3.
    write_file(str("ID3"), str("recordings/msg6.mp3"));
    voicemail_message_email(message("vmail", "recordings/msg6.wav", "recordings/msg6.mp3"));
    ASSERT_EQ(emails::rows.row_count(), 1);
    std::string text = all_of(emails::rows.first());
    EXPECT_NE(text.find("msg6.mp3"), std::string::npos);
    EXPECT_NE(text.find("audio/mp3"), std::string::npos);
}

// The type "rec" goes to email_recadr, and the style "none", which stops the mail of a "vmail",
// doesn't stop this one.
TEST_F(voicemail_email_test, a_recorded_call_goes_to_email_recadr_even_with_style_none) {
    account_set_setting(owner, str("email_vmail"), str("none"));
    account_set_setting(owner, str("email_recadr"), str("rec@mx.test"));
    account_set_setting(owner, str("vmail_option"), str("delete"));
    int m = message("rec", "recordings/rec1.wav");
    voicemail_message_email(m);
    ASSERT_EQ(emails::rows.row_count(), 1);
    EXPECT_NE(all_of(emails::rows.first()).find("rec@mx.test"), std::string::npos);
    // The owner's "delete" choice isn't applied to a recorded call: the mail went out, yet the row
    // has no "deleted" flag. The search gives -1 when the word is absent.
    EXPECT_EQ(messages::rows.get(m, messages::urgent).find(str("deleted")), -1);
}

TEST_F(voicemail_email_test, style_none_and_after_mail_options) {
    account_set_setting(owner, str("email_vmail"), str("none"));
    account_set_setting(owner, str("vmail_option"), str("read"));
    // The file is there: a message whose file vanished is dropped with the counts.
    write_file(str("RIFF"), str("recordings/msg7.wav"));
    int m = message("vmail", "recordings/msg7.wav");
    voicemail_message_email(m);
    EXPECT_EQ(emails::rows.row_count(), 0);
    // The "read" choice depends on a mail being made. With style "none" there is none, so the
    // message stays new and can be used again below.
    EXPECT_EQ(messages::rows.get(m, messages::new_), str("true"));

    account_set_setting(owner, str("email_vmail"), str("plain"));
    // The same row is sent again with only the style changed, which shows that the style alone
    // held back both the mail and the change to read.
    voicemail_message_email(m);
    EXPECT_EQ(emails::rows.row_count(), 1);
    ASSERT_TRUE(messages::rows.exists(m));
    EXPECT_EQ(messages::rows.get(m, messages::new_), str("false"));

    account_set_setting(owner, str("vmail_option"), str("delete"));
    // This message has no file name, which isn't the same as a vanished file: the row isn't
    // dropped, and the after-mail choice still applies.
    int d = message("vmail", "");
    voicemail_message_email(d);
    // "delete" only marks the message. The row is still there afterwards with the word "deleted"
    // among its flags, so code that counts or lists messages has to look at the flag.
    EXPECT_NE(messages::rows.get(d, messages::urgent).find(str("deleted")), -1);
    EXPECT_TRUE(messages::rows.exists(d));
}

}  // namespace

}  // namespace voicemail_email_test
