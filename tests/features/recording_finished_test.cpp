// A finished recording: a message's file by the message's type, the SOAP
// notice, copies for shared mailboxes; a spoken comment joined in front of its
// message; a watched call recording announced once; a recording's preview;
// the fax e-mail's after-mail choice and the call-history table.
#include "features/voicemail/recording_finished.h"
#include "clients/email_template.h"
#include "clients/webclient.h"
#include "config/account_change.h"
#include "config/columns/cdr.h"
#include "config/columns/cdri.h"
#include "config/columns/cells.h"
#include "config/columns/emails.h"
#include "config/columns/messages.h"
#include "config/columns/recs.h"
#include "config/columns/wipers.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/file.h"
#include "features/call_history.h"
#include "features/voicemail/fax_email.h"
#include "features/voicemail/voicemail_email.h"
#include "media/wav_file.h"
#include "media/wav_format.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "util/encoding.h"
#include "util/timezone.h"
#include "clients/email_client.h"
#include <gtest/gtest.h>
#include <string>

namespace recording_finished_test {

namespace {

std::string s(const str& t) { return std::string(t.data(), size_t(t.length())); }

str templates(const str& name, int) {
    if (name == "email_voicemail.htm")
        return str("<html><head><title>Voicemail</title></head><body>[{ssi variable cell}][{ssi variable did}]</body></html>");
    if (name == "email_fax.htm") return str("<html><head><title>Fax</title></head><body>fax</body></html>");
    return str();
}

str wav(const char* data) {
    str d(data);
    str out = wav_linear_header(int32_t(d.length()), false);
    out += d;
    return out;
}

class recording_finished_test : public loaded_dir_test {
protected:
    int tenant = 0, owner = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        domain_file_read.provide(templates);
        ctrl_write_setting(setting_email_from, str("PBX <pbx@pbx.test>"));
        ctrl_write_setting(setting_email_smtp, str("127.0.0.1:9"));
        tenant = account_rows::add_tenant("pbx.test");
        owner = account_rows::add_extension(tenant, "100", "pw100secret");
        account_set_setting(owner, str("email_address"), str("Ann <ann@mx.test>"));
        emails::rows.delete_all_rows();
        webclient_reset_all();
    }
    void TearDown() override {
        webclient_reset_all();
        email_clients_clear();
        domain_file_read.provide(nullptr);
        loaded_dir_test::TearDown();
    }
    int message(const char* type, const char* file, int account = 0) {
        int m = messages::rows.new_row(false);
        messages::rows.set(m, messages::user, str(long(account ? account : owner)), false, true);
        messages::rows.set(m, messages::type, str(type), false, true);
        messages::rows.set(m, messages::new_, str("true"), false, true);
        messages::rows.set(m, messages::filename, str(file), false, true);
        messages::rows.set(m, messages::callid, str("cid-1"), false, true);
        messages::rows.set(m, messages::start, usec_time(usec_time::now().v - 5000000).to_text(), false, true);
        messages::rows.set(m, messages::from, str("\"Bob\" <sip:200@pbx.test>"), true, true);
        return m;
    }
    std::string cell(int m, const char* c) { return s(messages::rows.get(m, column_named(messages::rows, str(c)))); }
    int mails() { return emails::rows.row_count(); }
    std::string all_mail() {
        std::string out;
        for (int row : emails::rows.all_ids()) {
            str body = emails::rows.get(row, emails::body);
            // A body without parts travels in Base64 lines.
            out += s(emails::rows.get(row, emails::header)) + s(body) +
                   s(base64_decode(body.replace_all(str("\r"), str()).replace_all(str("\n"), str())));
        }
        return out;
    }
};

TEST_F(recording_finished_test, by_type) {
    struct row {
        const char* type;
        const char* send_recording;
        const char* preview;
        const char* new_after;
        bool preview_kept;
        int mails;
    } rows[] = {
        {"rec", "true", "PV", "false", true, 1},
        {"rec", "false", "PV", "false", true, 0},
        {"msg", "true", "PV", "true", true, 0},
        {"fax", "true", "3", "false", false, 1},
        {"page", "true", "PV", "to_be_played", false, 0},
        {"vmail", "true", "PV", "true", true, 0},
    };
    account_set_setting(owner, str("email_vmail"), str("attach"));
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + r.send_recording);
        emails::rows.delete_all_rows();
        log_clear();
        ctrl_write_setting(setting_send_recording, str(r.send_recording));
        std::string path = std::string("recordings/msg-") + r.type + r.send_recording + ".wav";
        write_file(wav("abcd"), str(path.c_str()));
        int m = message(r.type, path.c_str());
        recording_finished(tenant, str(r.preview), str(path.c_str()));
        ASSERT_TRUE(messages::rows.exists(m));
        EXPECT_EQ(cell(m, "avail"), "true");
        EXPECT_EQ(cell(m, "new"), r.new_after);
        EXPECT_EQ(cell(m, "preview"), r.preview_kept ? s(base64_encode(str(r.preview), 0)) : "");
        EXPECT_EQ(mails(), r.mails);
        if (std::string(r.type) != "vmail") {
            EXPECT_NE(cell(m, "duration"), "");
        }
        if (std::string(r.type) == "rec") {
            EXPECT_EQ(cell(m, "duration"), "5");
        }
        if (std::string(r.type) == "fax") {
            EXPECT_NE(all_mail().find("application/pdf"), std::string::npos);
        }
    }
}

TEST_F(recording_finished_test, a_recorded_call_not_sent_names_the_file) {
    ctrl_write_setting(setting_send_recording, str("false"));
    int m = message("rec", "recordings/rec1.wav");
    recording_finished(tenant, str(), str("recordings/rec1.wav"));
    EXPECT_TRUE(test_log::logged(
        "Not sending email with recorded file recordings/rec1.wav because send_recording setting is false"));
    EXPECT_EQ(cell(m, "new"), "false");
}

TEST_F(recording_finished_test, the_soap_notice_names_the_file_and_purpose) {
    ctrl_write_setting(setting_soap_mailbox_file, str("http://127.0.0.1:9/soap"));
    message("vmail", "recordings/msg2.wav");
    recording_finished(tenant, str(), str("recordings/msg2.wav"));
    std::vector<web_request> p = webclient_pending_requests();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].path, str("/soap"));
    EXPECT_EQ(p[0].headers.value_of(str("SOAPAction")), str("MailboxFile"));
    EXPECT_NE(s(p[0].body).find("<CallID>cid-1</CallID><File>recordings/msg2.wav</File><Purpose>mailbox</Purpose>"),
              std::string::npos);
    ctrl_write_setting(setting_soap_mailbox_file, str());
}

// The notice's values are XML text; its log line names where it went.
TEST_F(recording_finished_test, the_soap_notice_escapes_its_values) {
    ctrl_write_setting(setting_soap_mailbox_file, str("http://127.0.0.1:9/soap"));
    soap_mailbox_file_notice(tenant, str("a<b@x"), str("recordings/r.wav"), str("record"));
    std::vector<web_request> p = webclient_pending_requests();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_NE(s(p[0].body).find("<CallID>a&lt;b@x</CallID>"), std::string::npos) << s(p[0].body);
    EXPECT_TRUE(test_log::logged("SOAP: File written http://127.0.0.1:9/soap"));
    ctrl_write_setting(setting_soap_mailbox_file, str());
}

TEST_F(recording_finished_test, waiting_delivery_starts_and_when_clears) {
    int m = message("vmail", "recordings/msg3.wav");
    messages::rows.set(m, messages::when, str("send"), true, true);
    account_set_setting(owner, str("email_vmail"), str("plain"));
    recording_finished(tenant, str(), str("recordings/msg3.wav"));
    EXPECT_EQ(cell(m, "when"), "");
    EXPECT_EQ(mails(), 1);
}

TEST_F(recording_finished_test, shared_mailbox_copies) {
    int access = account_rows::add_extension(tenant, "102", "pw102secret");
    int group = account_rows::add_extension(tenant, "103", "pw103secret");
    account_set_setting(access, str("email_address"), str("c@mx.test"));
    account_set_setting(group, str("email_address"), str("d@mx.test"));
    account_set_setting(access, str("email_vmail"), str("plain"));
    account_set_setting(group, str("email_vmail"), str("plain"));
    account_set_setting(owner, str("mailbox_access"), str("102 100 999"));
    account_set_setting(owner, str("mailbox_group"), str("103"));
    account_set_setting(owner, str("delcopies"), str("true"));
    struct row {
        const char* owner_email;
        int mails;
    } rows[] = {{"Ann <ann@mx.test>", 0}, {"", 2}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.owner_email);
        emails::rows.delete_all_rows();
        account_set_setting(owner, str("email_address"), str(r.owner_email));
        std::string path = std::string("recordings/shared") + (r.mails ? "b" : "a") + ".wav";
        int m = message("vmail", path.c_str());
        recording_finished(tenant, str(), str(path.c_str()));
        int_set copies = messages::rows.find_all(messages::filename, str(path.c_str()));
        ASSERT_EQ(copies.size(), 3u);
        EXPECT_EQ(cell(m, "delcopy"), "true");
        for (int c : copies) {
            if (c == m) continue;
            int who = messages::rows.get(c, messages::user).to_int();
            EXPECT_TRUE(who == access || who == group);
            EXPECT_EQ(cell(c, "callid"), who == access ? "cid-1" : "cid-1#" + std::to_string(group));
            EXPECT_EQ(cell(c, "delcopy"), who == access ? "true" : "");
        }
        EXPECT_EQ(mails(), r.mails);
    }
}

TEST_F(recording_finished_test, a_comment_goes_in_front_of_its_message) {
    write_file(wav("MSG1"), str("recordings/msg4.wav"));
    write_file(wav("CMT"), str("recordings/comment4.wav"));
    int m = message("vmail", "recordings/msg4.wav");
    messages::rows.set(m, messages::comment, str("recordings/comment4.wav"), false, true);
    messages::rows.set(m, messages::preview, base64_encode(str("old"), 0), true, true);
    recording_finished(tenant, str("new"), str("recordings/comment4.wav"));
    EXPECT_EQ(s(load_file(str("recordings/msg4.wav"))), s(wav("CMTMSG1")));
    EXPECT_EQ(cell(m, "comment"), "");
    EXPECT_EQ(cell(m, "preview"), s(base64_encode(str("oldnew"), 0)));
    EXPECT_EQ(cell(m, "filename"), "recordings/msg4.wav");
    std::vector<dir_entry> left;
    list_directory(left, str("recordings"));
    for (const dir_entry& e : left) EXPECT_FALSE(is_atomic_write_leftover(e.name)) << s(e.name);
    // A comment of another format is not joined; the message stays whole.
    str ulaw = wav_header_template(wav_ulaw_mono);
    write_file(ulaw, str("recordings/comment5.wav"));
    messages::rows.set(m, messages::comment, str("recordings/comment5.wav"), true, true);
    recording_finished(tenant, str(), str("recordings/comment5.wav"));
    EXPECT_EQ(s(load_file(str("recordings/msg4.wav"))), s(wav("CMTMSG1")));
    EXPECT_EQ(cell(m, "comment"), "");
}

TEST_F(recording_finished_test, a_watched_call_recording_is_announced_once) {
    ctrl_write_setting(setting_email_list_performance, str("ops@mx.test"));
    ctrl_write_setting(setting_email_new_recording, str("email"));
    int watched = wipers::rows.new_row(false);
    wipers::rows.set(watched, wipers::context, str("record"), false, true);
    wipers::rows.set(watched, wipers::name, str("recordings/call9.wav"), false, true);
    wipers::rows.set(watched, wipers::info, str("call-9@pbx"), false, true);
    wipers::rows.set(watched, wipers::domain, str(long(tenant)), true, true);
    int other = wipers::rows.new_row(false);
    wipers::rows.set(other, wipers::context, str("temp"), false, true);
    wipers::rows.set(other, wipers::name, str("recordings/call9.wav"), true, true);
    recording_finished(tenant, str(), str("recordings/call9.wav"));
    EXPECT_EQ(mails(), 1);
    EXPECT_NE(all_mail().find("Recording available"), std::string::npos);
    EXPECT_NE(all_mail().find("The call with the Call-ID call-9@pbx has been recorded."), std::string::npos) << all_mail();
    EXPECT_FALSE(wipers::rows.exists(watched));
    EXPECT_TRUE(wipers::rows.exists(other));
    recording_finished(tenant, str(), str("recordings/call9.wav"));
    EXPECT_EQ(mails(), 1);
}

TEST_F(recording_finished_test, a_recording_preview_is_kept_in_its_row) {
    int r = recs::rows.new_row(false);
    recs::rows.set(r, recs::f, str("recordings/r1.wav"), true);
    recording_finished(tenant, str("PP"), str("recordings/r1.wav"));
    EXPECT_EQ(s(recs::rows.get(r, recs::p)), s(base64_encode(str("PP"), 0)));
}

TEST_F(recording_finished_test, fax_after_mail) {
    struct row {
        const char* style;
        const char* option;
        int mails;
        bool pdf;
        const char* new_after;  // nullptr: the row is gone
    } rows[] = {
        {"attach", "", 1, true, "false"},
        {"plain", "", 1, false, "false"},
        {"plain", "read", 1, false, "false"},
        {"none", "", 0, false, "true"},
        {"none", "delete", 0, false, "true"},
        {"attach", "delete", 1, true, nullptr},
    };
    write_file(str("%PDF-1.4"), str("recordings/msg8.pdf"));
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.style) + "/" + r.option);
        emails::rows.delete_all_rows();
        account_set_setting(owner, str("email_vmail"), str(r.style));
        account_set_setting(owner, str("vmail_option"), str(r.option));
        int m = message("fax", "recordings/msg8.pdf");
        fax_message_email(2, m);
        EXPECT_EQ(mails(), r.mails);
        EXPECT_EQ(all_mail().find("msg8.pdf") != std::string::npos, r.pdf);
        EXPECT_EQ(messages::rows.exists(m), r.new_after != nullptr);
        if (r.new_after) {
            EXPECT_EQ(cell(m, "new"), r.new_after);
        }
        if (messages::rows.exists(m)) messages::rows.delete_row(m);
    }
}

TEST_F(recording_finished_test, the_fax_receipt_carries_the_document) {
    fax_sent_receipt_email(owner, str("12125550100"), 2, 3, str("%PDF-doc"), str("page 1\npage 2"));
    ASSERT_EQ(mails(), 1);
    EXPECT_NE(all_mail().find("fax.pdf"), std::string::npos);
    EXPECT_NE(all_mail().find("application/pdf"), std::string::npos);
}

TEST_F(recording_finished_test, voicemail_cell_and_did_variables) {
    account_set_setting(owner, str("email_vmail"), str("plain"));
    const char* numbers[][2] = {{"5550100", ""}, {"5550101", "false"}, {"5550102", "true"}};
    for (auto& n : numbers) {
        int row = cells::rows.new_row(false);
        cells::rows.set(row, cells::user, str(long(owner)), false, true);
        cells::rows.set(row, cells::number, str(n[0]), false, true);
        cells::rows.set(row, cells::out, str(n[1]), true, true);
    }
    int m = message("vmail", "");
    messages::rows.set(m, messages::did, str("12125550199"), true, true);
    voicemail_message_email(m);
    ASSERT_EQ(mails(), 1);
    EXPECT_NE(all_mail().find("[5550100 5550102]"), std::string::npos) << all_mail();
    EXPECT_EQ(all_mail().find("[]"), std::string::npos);
}

str dictionary(const str&, const str& item, const str&) { return item; }

TEST_F(recording_finished_test, call_history_cells) {
    dict_translate.provide(dictionary);
    struct row {
        long talk_ms;
        const char* shown;
    } rows[] = {{3599500, "<li>durtalk: 1:00:00</li>"}, {3599499, "<li>durtalk: 59:59</li>"},
                {59499, "<li>durtalk: 00:59</li>"}, {0, nullptr}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.talk_ms);
        cdri::rows.delete_all_rows();
        int call = cdr::rows.new_row(false);
        cdr::rows.set(call, cdr::i, str("hist-1"), false);
        cdr::rows.set(call, cdr::t0, str("1700000000.000000"), true);
        int item = cdri::rows.new_row(false);
        cdri::rows.set(item, cdri::cid, str("hist-1"), false);
        cdri::rows.set(item, cdri::y, str("mailbox"), false);
        cdri::rows.set(item, cdri::u, str(long(owner)), false);
        cdri::rows.set(item, cdri::s, str("1700000061.600000"), false);
        cdri::rows.set(item, cdri::dt, str(r.talk_ms), true);
        std::string html = s(email_call_history(call, str("en"), false));
        EXPECT_NE(html.find("<table class=\"cText\"><tr class=\"cdr-detail\"><td style=\"vertical-align: top\"><p>01:02</p></td>"),
                  std::string::npos)
            << html;
        EXPECT_NE(html.find("100 (mailbox)"), std::string::npos) << html;
        if (r.shown) {
            EXPECT_NE(html.find(std::string("<ul>") + r.shown + "</ul>"), std::string::npos) << html;
        } else {
            EXPECT_EQ(html.find("<ul>"), std::string::npos) << html;
        }
        cdr::rows.delete_row(call);
    }
    EXPECT_EQ(email_call_history(0, str("en"), false), str());
    dict_translate.provide(nullptr);
}

}  // namespace

}  // namespace recording_finished_test
