// The message corpus: sipp's scenario messages and the torture cases of RFC 4475
// (tests/fixtures/sip). Every message parses, prints and parses again to the same
// record; selected facts of each are checked.
#include "core/str.h"
#include "sip/message.h"
#include "sip_test_util.h"
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corpus_test {

namespace {

using sip_test::describe;
using sip_test::print;
using sip_test::read_fixture;
using sip_test::s;

std::vector<std::string> corpus_files() {
    std::vector<std::string> names;
    std::string dir = std::string(QUILM_SOURCE_DIR) + "/tests/fixtures/sip";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ".sip") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

TEST(sip_corpus, every_message_prints_and_parses_back_the_same) {
    std::vector<std::string> files = corpus_files();
    ASSERT_GE(files.size(), 50u);
    for (const std::string& name : files) {
        // Its unterminated display name swallows the URI, '>' included: a URI
        // holding '>' cannot stand in angle brackets, so this one invalid case
        // does not read back the same. It must still parse and print.
        if (name == "torture_quotbal.sip") {
            sip_message m = sip_message::from_text(read_fixture(name));
            EXPECT_FALSE(print(m).empty());
            continue;
        }
        for (sip_transport transport : {sip_transport_none, sip_transport_udp}) {
            str text = read_fixture(name);
            ASSERT_GT(text.length(), 0) << name;
            sip_message first = sip_message::from_text(text, transport);
            std::string expected = describe(first);
            sip_message printed = first;
            str again_text = print(printed);
            sip_message again = sip_message::from_text(again_text, transport);
            EXPECT_EQ(describe(again), expected) << name << "\nprinted:\n" << s(again_text);
            // Printing what was parsed from a print gives the same text (boundary kept).
            again.edit_rare().boundary = printed.rare().boundary;
            EXPECT_EQ(s(print(again)), s(again_text)) << name;
        }
    }
}

TEST(sip_corpus, compact_names_expand) {
    sip_message m = sip_message::from_text(read_fixture("torture_wsinv.sip"));
    EXPECT_EQ(s(m.method), "INVITE");
    EXPECT_EQ(s(m.to.uri.to_text()), "sip:vivekg@chair-dnrc.example.com");
    EXPECT_EQ(s(m.to.tag), "1918181833n");
    EXPECT_EQ(s(m.from.display_name), "J Rosenberg \\\"");
    EXPECT_EQ(s(m.from.tag), "98asjd8");
    EXPECT_EQ(m.max_forwards, 68);
    EXPECT_EQ(m.cseq, 9u);
    EXPECT_EQ(s(m.cseq_method), "INVITE");
    ASSERT_EQ(m.via.size(), 3u);
    EXPECT_EQ(s(m.via[0]), "SIP  /   2.0 /UDP 192.0.2.2;branch=390skdjuw");
    EXPECT_EQ(s(m.via[1]), "SIP  / 2.0  / TCP     spindle.example.com   ; branch  =   z9hG4bK9ikj8");
    EXPECT_EQ(s(m.via[2]), "SIP  /    2.0   / UDP  192.168.255.111   ; branch= z9hG4bK30239");
    ASSERT_EQ(m.contact.size(), 1u);
    EXPECT_EQ(s(m.contact[0].display_name), "Quoted string \"\"");
    EXPECT_EQ(s(m.contact[0].get_parameter(str("newparam"))), "newvalue");
    EXPECT_EQ(s(m.contact[0].get_parameter(str("q"))), "0.33");
    ASSERT_EQ(m.route.size(), 1u);
    EXPECT_TRUE(m.route[0].uri.has_parameter(str("unknown-no-value")));
    EXPECT_EQ(s(m.get_header(str("Subject"), str("s"))), "");
    EXPECT_EQ(s(m.get_header(str("NewFangledHeader"), str())), "newfangled value continued newfangled value");
    ASSERT_EQ(m.body_parts.size(), 1u);
    ASSERT_EQ(m.body_parts[0].sdps.size(), 1u);
    EXPECT_EQ(m.body_parts[0].sdps[0].media.size(), 2u);

    // Printed again with long names: no compact form survives, short_header off.
    std::string printed = s(print(m));
    EXPECT_NE(printed.find("\r\nVia: SIP  / 2.0  / TCP"), std::string::npos);
    EXPECT_NE(printed.find("\r\nContact: \"Quoted string \\\"\\\"\" <sip:jdrosen@example.com>"), std::string::npos);
    EXPECT_EQ(printed.find("\r\nv:"), std::string::npos);
    EXPECT_EQ(printed.find("\r\nm:"), std::string::npos);

    sip_message e = sip_message::from_text(read_fixture("torture_esc01.sip"));
    EXPECT_EQ(s(e.call_id), "esc01.239409asdfakjkn23onasd0-3234");
    EXPECT_EQ(s(e.content_type), "application/sdp");
    EXPECT_EQ(s(e.request_uri.user), "sips:user@example.com");
    EXPECT_EQ(s(e.to.uri.user), "user");
    EXPECT_EQ(s(e.from.uri.user), "I have spaces");
    ASSERT_EQ(e.contact.size(), 1u);
    EXPECT_EQ(s(e.contact[0].uri.user), "caller");
    EXPECT_TRUE(e.contact[0].uri.has_parameter(str("lr")));
    EXPECT_EQ(s(e.contact[0].uri.get_parameter(str("name"))), "value%41");
}

TEST(sip_corpus, selected_facts) {
    struct {
        const char* file;
        bool request;
        const char* method;
        int status;
        const char* call_id;
        unsigned cseq;
        int vias;
        int contacts;
        int parts;
    } cases[] = {
        {"sipp_uac_invite.sip", true, "INVITE", 0, "1-12345@192.168.1.10", 1, 1, 1, 1},
        {"sipp_uas_100_trying.sip", false, "SIP/2.0", 100, "1-12345@192.168.1.10", 1, 1, 0, 0},
        {"sipp_uas_180_ringing.sip", false, "SIP/2.0", 180, "1-12345@192.168.1.10", 1, 1, 1, 0},
        {"sipp_uas_200_invite.sip", false, "SIP/2.0", 200, "1-12345@192.168.1.10", 1, 1, 1, 1},
        {"sipp_uac_ack.sip", true, "ACK", 0, "1-12345@192.168.1.10", 1, 1, 1, 0},
        {"sipp_uac_bye.sip", true, "BYE", 0, "1-12345@192.168.1.10", 2, 1, 1, 0},
        {"sipp_uas_200_bye.sip", false, "SIP/2.0", 200, "1-12345@192.168.1.10", 2, 1, 1, 0},
        {"sipp_branchc_register.sip", true, "REGISTER", 0, "1-12345@192.168.1.10", 1, 1, 1, 0},
        {"sipp_style_cancel.sip", true, "CANCEL", 0, "1-12345@192.168.1.10", 1, 1, 0, 0},
        {"sipp_style_options.sip", true, "OPTIONS", 0, "2-12345@192.168.1.10", 1, 1, 1, 0},
        {"sipp_style_subscribe.sip", true, "SUBSCRIBE", 0, "3-12345@192.168.1.10", 1, 1, 1, 0},
        {"sipp_style_notify.sip", true, "NOTIFY", 0, "3-12345@192.168.1.10", 1, 1, 1, 1},
        {"torture_intmeth.sip", true, "!interesting-Method0123456789_*+`.%indeed'~", 0,
         "intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{", 139122385, 1, 0, 0},
        {"torture_escnull.sip", true, "REGISTER", 0, "escnull.39203ndfvkjdasfkq3w4otrq0adsfdfnavd", 14398234, 1, 2, 0},
        {"torture_esc02.sip", true, "RE%47IST%45R", 0, "esc02.asdfnqwo34rq23i34jrjasdcnl23nrlknsdf", 29344, 1, 2, 0},
        {"torture_longreq.sip", true, "INVITE", 0, nullptr, 3882340, 30, 1, 1},
        {"torture_dblreq.sip", true, "REGISTER", 0, "dblreq.0ha0isndaksdj99sdfafnl3lk233412", 8, 1, 1, 0},
        {"torture_transports.sip", true, "OPTIONS", 0, "transports.kijh4akdnaqjkwendsasfdj", 60, 5, 0, 0},
        {"torture_mpart01.sip", true, "MESSAGE", 0, "3d9485ad0c49859b@Zmx1ZmZ5LW1hYy0xNi5sb2NhbA..", 1, 1, 1, 2},
        {"torture_unreason.sip", false, "SIP/2.0", 200, "unreason.1234ksdfak3j2erwedfsASdf", 35, 1, 1, 1},
        {"torture_noreason.sip", false, "SIP/2.0", 100, "noreason.asndj203insdf99223ndf", 35, 1, 1, 0},
        {"torture_badinv01.sip", true, "INVITE", 0, "badinv01.0ha0isndaksdjasdf3234nas", 8, 2, 1, 1},
        {"torture_clerr.sip", true, "INVITE", 0, "clerr.0ha0isndaksdjweiafasdk3", 8, 1, 1, 1},
        {"torture_scalar02.sip", true, "INVITE", 0, "scalar02.1.23skdfnf234nkl3jdsk3nd3ekjs", 1, 1, 0, 0},
        {"torture_scalarlg.sip", true, "REGISTER", 0, "scalarlg.23o0pd9vanlq3wnrlnewofjas9ui32", 0xFFFFFFFFu, 1, 1, 0},
        {"torture_bigcode.sip", false, "SIP/2.0", 2147483647, "bigcode.asdof3uj203asdnf3429uasdhfas3ehjasdfas9i",
         353494, 1, 1, 0},
        {"torture_multi01.sip", true, "INVITE", 0, "multi01.98asdh@192.0.2.2", 59, 1, 2, 1},
        {"torture_mcl01.sip", true, "OPTIONS", 0, "mcl01.fhn2323orihawfdoa3o4r52o3irsdf", 15932, 1, 0, 1},
        {"torture_insuf.sip", true, "INVITE", 0, "", 193942, 1, 0, 1},
        {"torture_inv2543.sip", true, "INVITE", 0, "inv2543.1717@ift.client.example.com", 56, 1, 0, 1},
    };
    for (const auto& c : cases) {
        sip_message m = sip_message::from_text(read_fixture(c.file), sip_transport_udp);
        EXPECT_EQ(m.is_request, c.request) << c.file;
        EXPECT_EQ(s(m.method), c.method) << c.file;
        EXPECT_EQ(m.status, c.status) << c.file;
        if (c.call_id) {
            EXPECT_EQ(s(m.call_id), c.call_id) << c.file;
        }
        EXPECT_EQ(m.cseq, c.cseq) << c.file;
        EXPECT_EQ(int(m.via.size()), c.vias) << c.file;
        EXPECT_EQ(int(m.contact.size()), c.contacts) << c.file;
        EXPECT_EQ(int(m.body_parts.size()), c.parts) << c.file;
    }
}

TEST(sip_corpus, torture_details) {
    sip_message mp = sip_message::from_text(read_fixture("torture_mpart01.sip"));
    ASSERT_EQ(mp.body_parts.size(), 2u);
    EXPECT_EQ(s(mp.body_parts[0].contents[0]), "Hello");
    EXPECT_EQ(s(mp.body_parts[1].content_type), "application/octet-stream");
    EXPECT_EQ(mp.body_parts[1].contents[0].length(), 160);

    // Bytes after the Content-Length in a datagram are not part of the message.
    sip_message dbl = sip_message::from_text(read_fixture("torture_dblreq.sip"), sip_transport_udp);
    EXPECT_TRUE(dbl.raw_body.empty());
    EXPECT_TRUE(dbl.body_parts.empty());

    sip_message mcl = sip_message::from_text(read_fixture("torture_mcl01.sip"));
    EXPECT_EQ(s(mcl.raw_body), "There");   // the last Content-Length counts

    sip_message esc = sip_message::from_text(read_fixture("torture_escnull.sip"));
    EXPECT_EQ(s(esc.to.uri.user), std::string("null-\0-null", 11));
    EXPECT_EQ(s(esc.contact[1].uri.user), std::string("\0\0", 2));
    EXPECT_EQ(s(esc.contact[1].uri.to_text()), "sip:%00%00@host5.example.com");

    sip_message semi = sip_message::from_text(read_fixture("torture_semiuri.sip"));
    EXPECT_EQ(s(semi.request_uri.user), "user;par=u@example.net");
    EXPECT_EQ(s(semi.request_uri.host), "example.com");
    EXPECT_EQ(s(semi.get_header(str("Accept"), str())),
              "application/sdp, application/pkcs7-mime, multipart/mixed, multipart/signed, message/sip, message/sipfrag");

    sip_message bad = sip_message::from_text(read_fixture("torture_badinv01.sip"));
    // Empty elements are skipped, the list goes on behind them.
    ASSERT_EQ(bad.via.size(), 2u);
    EXPECT_EQ(s(bad.via[0]), "SIP/2.0/UDP 192.0.2.15;;");
    EXPECT_EQ(s(bad.via[1]), ";");

    sip_message quot = sip_message::from_text(read_fixture("torture_quotbal.sip"));
    EXPECT_EQ(s(quot.to.display_name), "Mr. J. User <sip:j.user@example.com>");

    sip_message un = sip_message::from_text(read_fixture("torture_unreason.sip"));
    EXPECT_EQ(s(un.reason).substr(0, 16), "= 2**3 * 5**2 \xd0\xbd");

    sip_message lws = sip_message::from_text(read_fixture("torture_lwsstart.sip"));
    EXPECT_EQ(s(lws.request_uri.to_text()), "sip:user@example.com");
    sip_message unk = sip_message::from_text(read_fixture("torture_unkscm.sip"));
    EXPECT_EQ(s(unk.request_uri.scheme), "nobodyKnowsThisScheme");
    EXPECT_EQ(s(unk.request_uri.host), "totallyopaquecontent");

    sip_message clerr = sip_message::from_text(read_fixture("torture_clerr.sip"));
    EXPECT_EQ(clerr.raw_body.length(), clerr.raw_text.length() - clerr.raw_text.find(str("\r\n\r\n")) - 4);
}

}  // namespace

}  // namespace corpus_test
