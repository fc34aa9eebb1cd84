/*
 * Checks the tenant backup from single values up to the whole archive: how rows become XML, how
 * the document is enciphered, how the checks of the document and of all members detect a change,
 * and how a document is read back. A backup job is stepped by hand until its phase is "done", and
 * its document, members and sizes are then examined. Many tests damage a good archive bit by bit
 * or case by case and expect the exact reason. The log serves as a second result, so its wording
 * matters too.
 */
#include "integrations/backup/backup_document.h"
#include "integrations/backup/backup_job.h"
#include "config/columns/audiofiles.h"
#include "config/columns/cdr.h"
#include "config/columns/extensions.h"
#include "config/columns/recs.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "core/file.h"
#include "core/format.h"
#include "crypto/hash.h"
#include "net/chunk_buffer.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "util/encoding.h"
#include "util/tar.h"
#include "util/text.h"
#include "util/xml.h"
#include "web/http_connections.h"
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace backup_document_test {

namespace {

// Passes the length along, so enciphered bytes and texts with zero bytes compare in full.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

class backup_document_test : public loaded_dir_test {
protected:
    // The jobs are kept in a global list and go before the loaded directory they read from.
    void TearDown() override {
        backup_jobs_clear();
        loaded_dir_test::TearDown();
    }
    // Every step of a job of the tenant until it is done; the step count.
    static int run(backup_job& job, int tenant, const char* cdr = "", const char* recs = "", bool size = false) {
        // The job is filled in directly and not through backup_job_start, so it needs no
        // connection. The size wish is set both as an argument and as the flag.
        job.tenant = tenant;
        job.tenant_text = str(tenant);
        job.args = {{str("cdr"), str(cdr)}, {str("recs"), str(recs)}, {str("size"), str(size ? "true" : "")}};
        job.size_only = size;
        int steps = 0;
        // The bound turns a job that never reaches "done" into a failed expectation instead of an
        // endless loop.
        while (job.phase != "done" && steps < 10000) {
            job.step();
            steps++;
        }
        return steps;
    }
    // This string type takes the character first and the count second, the reverse of std::string.
    static void file(const char* path, int bytes) { write_file(str('x', bytes), str(path)); }
};

// A member takes a header of 512 bytes plus its data rounded up to full blocks: 513 bytes need two
// blocks, so 512 + 1024 = 1536. An empty member is its header alone.
TEST(tar_member_size, rounds_up_to_blocks_after_the_header) {
    struct {
        int size, want;
    } cases[] = {{0, 512}, {1, 1024}, {512, 1024}, {513, 1536}};
    for (auto& c : cases) EXPECT_EQ(tar_member_size(c.size), c.want) << c.size;
}

// Columns come out sorted by name, whatever order they were given in: z, a, m gives a and then z,
// as the empty m is left out. A value that is not UTF-8, or that holds a control byte such as
// zero, goes out as Base64 and is marked so. Tab, carriage return and line feed stay plain text.
TEST_F(backup_document_test, row_xml_keeps_utf8_values_in_column_order) {
    struct {
        column_map row;
        const char* wrapper;
        const char* want;
    } cases[] = {
        {{}, "x", "<x></x>"},
        {{}, "", ""},
        {{{str("b"), str("a<b")}}, "r", "<r><b>a&lt;b</b></r>"},
        {{{str("z"), str("1")}, {str("a"), str("2")}, {str("m"), str()}}, "", "<a>2</a><z>1</z>"},
        {{{str("bad"), str("\xff\xfe")}, {str("ok"), str("\xc3\xa4")}}, "r",
         "<r><bad encoding=\"base64\">//4=</bad><ok>\xc3\xa4</ok></r>"},
        {{{str("nul"), str("a\0b", 3)}, {str("lines"), str("a\r\n\tb")}},
         "",
         "<lines>a\r\n\tb</lines><nul encoding=\"base64\">YQBi</nul>"},
    };
    // The table name and the row number 7 appear in the log line alone, not in the XML.
    for (auto& c : cases) EXPECT_EQ(s(backup_row_xml(c.row, str(c.wrapper), str("t"), 7)), c.want);
    EXPECT_TRUE(test_log::logged("Backup: bad of t row 7 is not UTF-8, kept in Base64"));
    EXPECT_TRUE(test_log::logged("Backup: nul of t row 7 is text with control bytes, kept in Base64"));
    // The record tables' columns are named in words.
    backup_row_xml({{str("l"), str("\xff")}}, str("obj"), str("cdr"), 5);
    EXPECT_TRUE(test_log::logged("Backup: call log of cdr row 5 is not UTF-8, kept in Base64"));
    backup_row_xml({{str("trace"), str("\xff")}}, str("ext"), str("cdre"), 6);
    EXPECT_TRUE(test_log::logged("Backup: SIP trace of cdre row 6 is not UTF-8, kept in Base64"));
}

// The enciphered document is the plain one plus 16 bytes for the IV, with no padding, which a
// length that is no multiple of 16 brings out. An empty password leaves the document as it is, and
// a plain document is recognized and returned even if a password is given.
TEST_F(backup_document_test, encryption_edges) {
    str doc = backup_declaration + "\r\n<domain version=\"1.0.0\"></domain>x";   // not a multiple of 16
    str enc = backup_encrypt(doc, str("pw"));
    EXPECT_EQ(enc.length(), doc.length() + 16);
    EXPECT_NE(s(backup_encrypt(doc, str("pw"))), s(enc)) << "a fresh IV each time";
    EXPECT_EQ(s(backup_encrypt(doc, str())), s(doc));
    EXPECT_EQ(s(backup_decrypt(enc, str("pw"))), s(doc));
    EXPECT_EQ(s(backup_decrypt(doc, str("pw"))), s(doc)) << "plain with a password";
    EXPECT_EQ(s(backup_decrypt(doc, str())), s(doc));
    // The order of the tests shows in the lines. Without a password the complaint is about the
    // password, even if the member is missing. Fewer than 16 bytes cannot hold the IV and count as
    // corrupted. Exactly 16 bytes are an IV with no document behind it, which looks the same as a
    // wrong password.
    struct {
        str member;
        const char* password;
        const char* line;
    } cases[] = {
        {enc, "", "Need the password to decrypt the backup file"},
        {str(), "", "Need the password to decrypt the backup file"},   // no member
        {str(), "pw", "Corrupted backup file"},
        {str('a', 15), "pw", "Corrupted backup file"},
        {str('a', 16), "pw", "Decryption of backup file failed, check password"},
        {enc, "wrong", "Decryption of backup file failed, check password"},
    };
    // The log drops a line repeated at once, so each is looked for after its first case.
    std::set<std::string> seen;
    // A failure returns an empty document, so a caller has to treat empty as refused.
    for (auto& c : cases) {
        EXPECT_TRUE(backup_decrypt(c.member, str(c.password)).empty()) << c.line;
        if (seen.insert(c.line).second) {
            EXPECT_TRUE(test_log::logged(c.line)) << c.line;
        }
    }
}

// Every bit of the document member and of its check matters: one flipped
// anywhere, or either cut short, is told apart from a wrong password.
TEST_F(backup_document_test, the_check_of_a_document) {
    str doc = backup_declaration + "\r\n<domain version=\"1.0.0\"><cdr><obj><l>[]</l></obj></cdr></domain>";
    // The empty password covers the plain document, whose check holds digests but no HMAC; the
    // other covers the enciphered one, whose check is keyed as well.
    for (const char* password : {"", "pw"}) {
        str member = backup_encrypt(doc, str(password));
        str check = backup_check(member, str(password));
        EXPECT_TRUE(check.starts_with("quilm tenant backup check 1\n")) << s(check);
        EXPECT_EQ(check.find(str("password hmac-sha256 ")) >= 0, *password != 0) << s(check);
        backup_opened o = backup_open_member(member, &check, str(password));
        EXPECT_EQ(o.result, backup_open::ok) << password;
        EXPECT_TRUE(o.checked);
        EXPECT_EQ(s(o.document), s(doc));
        // An empty check counts as damaged, unlike a null pointer, which means that the archive
        // has none. The last case is a complete, well-formed document that does not belong to this
        // check.
        struct {
            str member, check;
        } damaged[] = {{member.left(member.length() - 1), check},
                       {member + str("x"), check},
                       {member, check.left(check.length() - 1)},
                       {member, check.left(check.length() / 2)},
                       {member, str()},
                       {backup_encrypt(doc + " ", str(password)), check}};
        for (auto& d : damaged) {
            o = backup_open_member(d.member, &d.check, str(password));
            EXPECT_EQ(o.result, backup_open::damaged) << password << " " << s(d.check);
            EXPECT_TRUE(o.document.empty());
        }
        // The bits of the member come first and those of the check follow. With a member of 100
        // bytes, bit 803 lies in byte 100, which is byte 0 of the check. Even a bit in the check's
        // heading or in a line end has to be noticed.
        for (int bit = 0; bit < 8 * (member.length() + check.length()); bit++) {
            str m = member, c = check;
            str& in = bit / 8 < member.length() ? m : c;
            int at = bit / 8 < member.length() ? bit / 8 : bit / 8 - member.length();
            in.set_at(at, (unsigned char)(in.at(at) ^ (1 << (bit % 8))));
            o = backup_open_member(m, &c, str(password));
            ASSERT_EQ(o.result, backup_open::damaged) << password << " bit " << bit;
        }
    }
    // Kept for the rest of the test, since another call would give another IV and another salt.
    str member = backup_encrypt(doc, str("pw"));
    str check = backup_check(member, str("pw"));
    EXPECT_NE(s(backup_check(member, str("pw"))), s(check)) << "a fresh salt each time";
    // Where the HMAC does not hold, the password and a change cannot be told
    // apart unless the password deciphers the document.
    EXPECT_EQ(backup_open_member(member, &check, str("wrong")).result, backup_open::wrong_password_or_changed);
    EXPECT_TRUE(test_log::logged("Decryption of backup file failed, check password"));
    // An empty password is told apart from a wrong one before anything is deciphered.
    EXPECT_EQ(backup_open_member(member, &check, str()).result, backup_open::password_needed);
    // A check made with one password is no check for the same member under another.
    str other = backup_check(member, str("other"));
    EXPECT_EQ(backup_open_member(member, &other, str("pw")).result, backup_open::changed);
    // One bit changed in the enciphered document and both digests of the
    // check written again, its HMAC kept: changed, with the right password,
    // wherever the bit is; where it falls in the declaration the password
    // cannot be told from a wrong one.
    auto forged = [&](int at) {
        // Builds a check whose two digests fit the changed document while its HMAC line stays, so
        // the HMAC is the one thing left that can disagree.
        str m = member;
        m.set_at(at, (unsigned char)(m.at(at) ^ 0x04));
        // The final newline is cut off first, so the split does not end in an empty line and the
        // last entry is the check's own digest.
        std::vector<str> lines = str_split(check.left(check.length() - 1), '\n', -1);
        lines[1] = "document sha256 " + hex_encode(sha256_digest(m), false);
        str text;
        // The last line is left out here, because its digest covers all the text before it and is
        // computed anew just below.
        for (size_t k = 0; k + 1 < lines.size(); k++) text += lines[k] + "\n";
        text += "check sha256 " + hex_encode(sha256_digest(text), false) + "\n";
        return std::make_pair(m, text);
    };
    // The first 16 bytes are the IV, so offset 16 + 3 is byte 3 of the declaration and offset 2
    // lies in the IV, on which the start of the text depends. Both spoil the declaration, the one
    // sign that a password is right. A change further back leaves it readable, which proves the
    // password and leaves a change as the only explanation.
    struct {
        int at;
        backup_open result;
        const char* line;
    } forgeries[] = {
        {member.length() / 2, backup_open::changed,
         "the document does not match the HMAC of its check, though the password deciphers it: the document or its "
         "check was changed after the backup was written (its digests written again)"},
        {member.length() - 1, backup_open::changed, nullptr},
        {16 + 3, backup_open::wrong_password_or_changed,
         "the password does not match the document's check: a wrong password, or a document changed after the backup "
         "was written (its digests written again)"},
        {2, backup_open::wrong_password_or_changed, nullptr},
    };
    for (auto& f : forgeries) {
        auto [m, c] = forged(f.at);
        // No document comes out of any of these, also where the password was right.
        backup_opened o = backup_open_member(m, &c, str("pw"));
        EXPECT_EQ(o.result, f.result) << f.at;
        EXPECT_TRUE(o.document.empty()) << f.at;
        if (f.line) {
            EXPECT_EQ(s(o.why), f.line);
        }
    }
    // A plain document restores with a password given, as without a check.
    str plain_check = backup_check(doc, str());
    // The check has no key here, so the password given has nothing to match and is ignored.
    EXPECT_EQ(backup_open_member(doc, &plain_check, str("pw")).result, backup_open::ok);
    // The plain check of an enciphered member, or the reverse: not what was written.
    str swapped = backup_check(member, str());
    // Whether the check is keyed has to agree with whether the member is enciphered. A mismatch is
    // damage, also when the digests themselves are right.
    EXPECT_EQ(backup_open_member(member, &swapped, str("pw")).result, backup_open::damaged);
    str keyed_plain = backup_check(doc, str("pw"));
    EXPECT_EQ(backup_open_member(doc, &keyed_plain, str("pw")).result, backup_open::damaged);
    // No check: read as before, said so by the caller.
    backup_opened old = backup_open_member(member, nullptr, str("pw"));
    EXPECT_EQ(old.result, backup_open::ok);
    EXPECT_FALSE(old.checked);
    EXPECT_EQ(s(old.document), s(doc));
    // Without a check there is no HMAC to consult, so the answer is a plain wrong password.
    EXPECT_EQ(backup_open_member(member, nullptr, str("wrong")).result, backup_open::wrong_password);
}

// The members as the streamer records them, for a check made by hand.
std::vector<sent_member> sent_of(const std::map<str, str>& members, const char* not_whole = "") {
    // The default for not_whole is an empty name, which no member has, so all count as sent whole.
    std::vector<sent_member> sent;
    for (const auto& [name, bytes] : members) {
        sent_member m;
        m.name = name;
        m.size = bytes.length();
        m.sha256 = sha256_digest(bytes);
        m.whole = name != not_whole;
        sent.push_back(m);
    }
    return sent;
}

// The restore refuses a check larger than its bound unread: the largest the
// writer makes stays within it (keyed, sizes of 15 digits, a short member
// among names of the longest length a tar name has).
TEST_F(backup_document_test, the_checks_stay_within_the_bounds_the_restore_reads) {
    // The document's check holds digests of fixed length, so it does not grow with the document;
    // one member of 5000 bytes is enough, with and without a key.
    EXPECT_LE(backup_check(str('d', 5000), str("pw")).length(), backup_check_most);
    EXPECT_LE(backup_check(str('d', 5000), str()).length(), backup_check_most);
    // The bound grows with the number of members and with the longest name, so both are varied,
    // from an archive with no members to one with 500.
    for (int longest : {1, 13, tar_name_longest}) {
        for (int count : {0, 1, 3, 500}) {
            std::vector<sent_member> sent;
            for (int k = 0; k < count; k++) {
                // The first member gets the longest name and the others short numbers, so the
                // bound has to hold for a mixed list. Every second member is marked as not whole,
                // which covers both kinds of line.
                str name = format_text("%d", {format_arg_int(k)});
                if (k == 0) name = str('n', longest);
                sent.push_back(sent_member{name, int64_t(999999999999999), sha256_digest(name), k % 2 == 0});
            }
            for (const char* password : {"", "pw"}) {
                str check = backup_members_check(backup_members_seal(str(password)), sent);
                // The archive holds the check itself too.
                EXPECT_LE(check.length(), backup_members_check_most(count + 1, longest))
                    << count << " members, longest " << longest;
            }
        }
    }
}

// Every bit of every member matters: one flipped in a file member or in the
// check of them all, a member missing, added or of another length, is
// refused and named; the check's key is the password's.
TEST_F(backup_document_test, the_check_of_every_member) {
    // The document names members.check in its root element, as the writer's own documents do. That
    // attribute is what lets the restore notice a check that was taken away.
    str doc = backup_declaration + "\r\n<domain version=\"1.0.0\" check=\"members.check\"><locations/></domain>";
    for (const char* password : {"", "pw"}) {
        str pw(password);
        str enc = backup_encrypt(doc, pw);
        // Streamed as the writer sends them, the check made from what went out.
        chunk_buffer out;
        // Has to come before the first push: from here on the buffer notes name, size and digest
        // of what goes out, and the check is made from these notes.
        out.record_members();
        out.push_named(str("domain.xml"), enc);
        out.push_named(backup_check_member, backup_check(enc, pw));
        out.push_named(str("1"), str("a small member"));
        out.push_named(str("name-100"), str('n', 700));
        // Given as a function and not as finished bytes, because the content depends on the
        // members sent before it. It therefore comes last, ahead of the end blocks.
        out.push_made_member(backup_members_member, backup_members_seal(pw), backup_members_check);
        out.push(tar_end_blocks());
        std::map<str, str> archive;
        ASSERT_EQ(tar_read_entries(out.join(), archive), tar_step::end);
        // The document, its own check, the two files and the check of the members.
        ASSERT_EQ(archive.size(), 5u);
        str check = archive[backup_members_member];
        EXPECT_TRUE(check.starts_with("quilm tenant backup members 1\nmember ")) << s(check);
        EXPECT_EQ(check.find(str("password hmac-sha256 ")) >= 0, *password != 0) << s(check);
        // The last argument says whether the document announced a check; it decides what a missing
        // one means.
        backup_members_result r = backup_check_members(archive, pw, true);
        EXPECT_TRUE(r.checked) << s(r.why);
        EXPECT_TRUE(r.why.empty() && r.not_whole.empty());

        const str small = archive[str("1")];
        // All 112 bits of the 14 bytes are tried. The message has to name this member and not
        // speak of the archive in general.
        for (int bit = 0; bit < 8 * small.length(); bit++) {
            std::map<str, str> m = archive;
            m[str("1")].set_at(bit / 8, (unsigned char)(small.at(bit / 8) ^ (1 << (bit % 8))));
            r = backup_check_members(m, pw, true);
            ASSERT_EQ(s(r.why), "member 1 of the archive does not match its check: it is damaged") << bit;
            ASSERT_FALSE(r.checked);
        }
        // The check vouches for itself before its lines are used. Otherwise a bit flipped in a
        // name or a size would be blamed on a member that is in order.
        for (int bit = 0; bit < 8 * check.length(); bit++) {
            std::map<str, str> m = archive;
            m[backup_members_member].set_at(bit / 8, (unsigned char)(check.at(bit / 8) ^ (1 << (bit % 8))));
            r = backup_check_members(m, pw, true);
            ASSERT_EQ(s(r.why), "the check of the archive's members is damaged") << password << " bit " << bit;
        }
        // The members and the check have to agree both ways: a name listed but absent is refused,
        // and so is a member present but not listed. The last two cases differ in the announcement
        // alone. Without it a missing check is no error, but the result still says that nothing
        // was checked.
        struct {
            const char* what;
            void (*change)(std::map<str, str>&);
            bool announced;
            const char* why;
        } cases[] = {
            {"a member removed", [](std::map<str, str>& m) { m.erase(str("1")); }, true,
             "member 1, which the check of the archive's members names, is not in the archive"},
            {"the document's check removed", [](std::map<str, str>& m) { m.erase(backup_check_member); }, true,
             "member domain.xml.check, which the check of the archive's members names, is not in the archive"},
            {"a member added", [](std::map<str, str>& m) { m[str("2")] = str("x"); }, true,
             "member 2 of the archive is not in the check of its members"},
            {"a byte added", [](std::map<str, str>& m) { m[str("name-100")] += "n"; }, true,
             "member name-100 of the archive does not match its check: it is damaged"},
            {"a byte less", [](std::map<str, str>& m) { m[str("name-100")] = str('n', 699); }, true,
             "member name-100 of the archive does not match its check: it is damaged"},
            {"the check cut short", [](std::map<str, str>& m) { m[backup_members_member] = m[backup_members_member].left(90); },
             true, "the check of the archive's members is damaged"},
            {"the check removed", [](std::map<str, str>& m) { m.erase(backup_members_member); }, true,
             "the archive has no check of its members, though its document says it was written with one"},
            {"the check removed, none announced", [](std::map<str, str>& m) { m.erase(backup_members_member); }, false,
             ""},
        };
        for (auto& c : cases) {
            // A fresh copy for every case, so the changes do not add up.
            std::map<str, str> m = archive;
            c.change(m);
            r = backup_check_members(m, pw, c.announced);
            EXPECT_EQ(s(r.why), c.why) << c.what << " " << password;
            EXPECT_FALSE(r.checked) << c.what;
        }
    }
    // The key is the password's: a check without one for an enciphered
    // document, with one for a plain document, or under another password is
    // no check of the archive. The HMAC is found wrong only once every
    // digest holds: a damaged member is told as such under any password.
    str enc = backup_encrypt(doc, str("pw"));
    // The same archive twice, once with an enciphered and once with a plain document. The audio
    // member is the same in both.
    std::map<str, str> keyed{{str("domain.xml"), enc}, {str("1"), str("audio")}};
    std::map<str, str> plain{{str("domain.xml"), doc}, {str("1"), str("audio")}};
    // The password given on opening is "pw" throughout, while the check is made with the one in
    // the table. An unkeyed check of an enciphered document could be written again by anyone, so
    // it does not pass even though its digests hold.
    struct {
        std::map<str, str> members;
        const char* seal_password;
        const char* why;
    } keys[] = {
        {keyed, "", "the check of the archive's members is not keyed by the password that enciphers its document"},
        {plain, "pw", "the check of the archive's members is keyed, but its document is plain"},
        {keyed, "other",
         "the check of the archive's members does not match the password: it was changed by someone without it"},
        {keyed, "pw", ""},
        {plain, "", ""},
    };
    for (auto& k : keys) {
        std::map<str, str> m = k.members;
        m[backup_members_member] = backup_members_check(backup_members_seal(str(k.seal_password)), sent_of(k.members));
        backup_members_result r = backup_check_members(m, str("pw"), true);
        EXPECT_EQ(s(r.why), k.why) << k.seal_password;
        // In this table checked is true exactly where no reason is given.
        EXPECT_EQ(r.checked, !*k.why);
    }
    EXPECT_NE(s(backup_members_seal(str("pw"))), s(backup_members_seal(str("pw")))) << "a fresh salt each time";
    // A member the writer could not send whole is named, and still checked.
    std::map<str, str> m = plain;
    // An empty seal gives an unkeyed check, which fits the plain document. The member "1" is
    // marked as not sent whole, so its line starts with "short" and its 5 bytes.
    m[backup_members_member] = backup_members_check(str(), sent_of(plain, "1"));
    EXPECT_NE(m[backup_members_member].find(str("\nshort 5 ")), -1) << s(m[backup_members_member]);
    backup_members_result r = backup_check_members(m, str(), true);
    EXPECT_TRUE(r.checked);
    ASSERT_EQ(r.not_whole.size(), 1u);
    EXPECT_EQ(s(r.not_whole[0]), "1");
    // The same length in other letters, so it is the digest that catches it and not the size.
    m[str("1")] = str("AUDIO");
    EXPECT_EQ(s(backup_check_members(m, str(), true).why), "member 1 of the archive does not match its check: it is damaged");
}

TEST_F(backup_document_test, the_root_announces_the_member_check) {
    // Just an attribute of the real root element counts. Comments and processing instructions
    // before it are skipped, either kind of quote will do, and a > inside quotes does not end the
    // tag. The attribute on a child, inside a comment, with another value, on a root of another
    // name or in a tag that does not end announces nothing.
    struct {
        str document;
        bool announces;
    } cases[] = {
        {backup_declaration + "\r\n<domain version=\"1.0\" check=\"members.check\"><x/></domain>", true},
        {backup_declaration + "\r\n<!-- a > b --><?pi x?>\n<domain check='members.check' version=\"a>b\"/>", true},
        {backup_declaration + "\r\n<domain version=\"1.0\"><x check=\"members.check\"/></domain>", false},
        {backup_declaration + "\r\n<!-- <domain check=\"members.check\"> --><domain version=\"1\"></domain>", false},
        {backup_declaration + "\r\n<domain check=\"other\"></domain>", false},
        {backup_declaration + "\r\n<domains check=\"members.check\"></domains>", false},
        {backup_declaration + "\r\n<domain check=\"members.check\"", false},
    };
    for (auto& c : cases) EXPECT_EQ(backup_document_announces_members(c.document), c.announces) << s(c.document);
    // The documents above are made by hand; this one comes from a real job, so the writer and the
    // reader are held to the same spelling.
    backup_job job;
    run(job, account_rows::add_tenant("a.test"));
    EXPECT_TRUE(backup_document_announces_members(job.document)) << s(job.document.left(80));
    // The restore reads both from one walk of the document.
    backup_document_read read_back = backup_read_document(job.document);
    EXPECT_EQ(s(read_back.problem), "");
    EXPECT_TRUE(read_back.announces_members);
}

TEST_F(backup_document_test, a_document_reads_back_whole_or_names_its_problem) {
    // Wraps a body in the declaration and a root element, so that a case shows just what matters
    // to it.
    auto doc = [](const char* body) {
        return backup_declaration + "\r\n<domain version=\"1.0.0\">" + body + "</domain>";
    };
    // A problem is reported with its place in words, counted from 1 among records of the same
    // kind: a bad second call is "call record 2". The two cuts are counted from the start of the
    // document. 23 bytes of declaration and line end and 24 of the root tag make 47, so 61 stops
    // right after the letter a, and 75 stops inside the closing tag of the call records.
    struct {
        str document;
        const char* problem;
    } cases[] = {
        {doc("<cdr><obj><l>[{&quot;m&quot;:1}]</l></obj><ext><trace encoding=\"base64\">//4A</trace></ext></cdr>"), ""},
        {backup_declaration + "\r\n<!-- x --><domain/>", ""},
        {doc("<cdr><obj><i>a</i></obj><obj><l>\xff</l></obj></cdr>"), "the call log of call record 2 is not UTF-8"},
        {doc("<cdr><ext/><ext><trace>a\x01</trace></ext></cdr>"),
         "the SIP trace of extension leg record 2 holds a control byte that XML text may not hold"},
        {doc("<cdr><trunk><trace encoding=\"base64\">//4</trace></trunk></cdr>"),
         "the SIP trace of trunk leg record 1 is marked Base64 but is not Base64"},
        {doc("<cdr><ivr><l encoding=\"hex\">41</l></ivr></cdr>"),
         "the language of call state record 1 is in an encoding the restore does not read"},
        {doc("<recordings><rec><n>&amq;</n></rec></recordings>"),
         "the note of recording 1 holds an entity the restore does not read"},
        {doc("<recordings><rec><n>a&#46;b&#x2e;c&#x2E;&#x1F600;&#9;</n></rec></recordings>"), ""},
        {doc("<recordings><rec><n>&#X2E;</n></rec></recordings>"),
         "the note of recording 1 holds a character reference that is malformed or names no character XML text may hold"},
        {doc("<recordings><rec><n>&#1;</n></rec></recordings>"),
         "the note of recording 1 holds a character reference that is malformed or names no character XML text may hold"},
        {doc("<recordings><rec><n>&#xD800;</n></rec></recordings>"),
         "the note of recording 1 holds a character reference that is malformed or names no character XML text may hold"},
        {doc("<recordings><rec><n>&#x110000;</n></rec></recordings>"),
         "the note of recording 1 holds a character reference that is malformed or names no character XML text may hold"},
        {doc("<recordings><rec><n>&#46</n></rec></recordings>"),
         "the note of recording 1 holds a character reference that is malformed or names no character XML text may hold"},
        {doc("<recordings><rec><n a=\"&#46;\">x</n></rec></recordings>"),
         "the note of recording 1 holds a character reference in an attribute, which the restore does not read"},
        {doc("<users><display>\xc3</display></users>"), "the display of account 1 is not UTF-8"},
        {doc("<locations><name>a</name></locations><locations>\xff</locations>"), "location 2 is not UTF-8"},
        {doc("<cdr><obj><l>a</i></obj></cdr>"),
         "the document is malformed in the call log of call record 1: an element is closed by another's closing tag"},
        {doc("<cdr><obj><l>a</l></obj></cdr>").left(61),
         "the document is malformed in the call log of call record 1: the document ends before its elements close "
         "(cut short)"},
        {doc("<cdr><obj><l>a</l></obj></cdr>").left(75),
         "the document is malformed in the call records: the document ends inside a tag (cut short)"},
        {doc("<domains><display>\xff</display></domains>"), "the display of the tenant settings is not UTF-8"},
        {doc("") + "<x/>", "the document is malformed: markup after the root element"},
        {doc("<did><n a>1</n></did>"), "the document is malformed in the n of DID 1: a tag with a byte out of place"},
        {doc("<![CDATA[x]]>"), "the document is malformed: a declaration inside the document"},
        {str("<domain/>"), "the document does not begin with the XML declaration"},
    };
    // An empty problem means that the document reads back whole.
    for (auto& c : cases) EXPECT_EQ(s(backup_document_problem(c.document)), c.problem) << s(c.document);
    // The markup the reader refuses, each where it stands.
    str head = backup_declaration + "\r\n";
    // Here the markup itself is wrong, not a value. Comments are accepted before and inside the
    // root, processing instructions just before it, and anything else outside the root counts as
    // text. Once an element has been opened the message names it; before that it speaks of the
    // document as a whole.
    struct {
        str document;
        const char* problem;
    } markup[] = {
        {head, "the document holds no root element"},
        {head + "text<domain/>", "the document is malformed: text outside the root element"},
        {head + "<!DOCTYPE domain><domain/>", "the document is malformed: text outside the root element"},
        {head + "</domain>", "the document is malformed: text outside the root element"},
        {head + "<domain/>text", "the document is malformed: text outside the root element"},
        {head + "<domain/></domain>", "the document is malformed: text outside the root element"},
        {head + "<!-- open <domain/>", "the document is malformed: a comment does not end"},
        {head + "<?pi <domain/>", "the document is malformed: a processing instruction does not end"},
        {doc("<locations><?pi?></locations>"), "the document is malformed in location 1: a declaration inside the document"},
        {doc("<locations><!-- x --><name>a</name></locations>"), ""},
        {doc("<locations><name a=\"1\"b=\"2\">x</name></locations>"),
         "the document is malformed in the name of location 1: a tag with a byte out of place"},
        {doc("<locations><name a=1>x</name></locations>"),
         "the document is malformed in the name of location 1: an attribute without quotes"},
        {doc("<locations><name a=\"1>x</name></locations>"),
         "the document is malformed in the name of location 1: an attribute's value does not end"},
        {doc("<locations><name a=\"<\">x</name></locations>"),
         "the document is malformed in the name of location 1: an attribute holds \"<\""},
        {doc("<locations><1name>x</1name></locations>"),
         "the document is malformed in location 1: an element without a name"},
        {doc("<locations><name>x</ name></locations>"),
         "the document is malformed in the name of location 1: a closing tag with a byte out of place"},
        {doc("<locations><name>x</name x></locations>"),
         "the document is malformed in the name of location 1: a closing tag with a byte out of place"},
        {head + "<domain><locations></", "the document is malformed in location 1: the document ends inside a tag (cut short)"},
        {head + "<domain><locations><name", "the document is malformed in the name of location 1: the document ends inside a tag (cut short)"},
        {doc("<locations><name encoding=\"base64\"><x/></name></locations>"),
         "the name of location 1 is marked Base64 but holds elements"},
    };
    for (auto& c : markup) EXPECT_EQ(s(backup_document_problem(c.document)), c.problem) << s(c.document);
}

// A value's character references are the characters they name, beside
// its entities ("&amp;#46;" stays the text "&#46;").
TEST_F(backup_document_test, character_references_are_read_as_their_characters) {
    // Decoding happens once: "&amp;#46;" becomes "&#46;" and is not read again as a dot. Decimal
    // and hexadecimal forms both work, with hex digits in either case. A reference without its
    // semicolon stays as it stands here, whereas the check of a whole document refuses it.
    struct {
        const char* element;
        const char* value;
    } cases[] = {
        {"<n>a&#46;b</n>", "a.b"},
        {"<n>&#x2e;&#x2E;</n>", ".."},
        {"<n>&#x1F600;&#233;</n>", "\xf0\x9f\x98\x80\xc3\xa9"},
        {"<n>&amp;#46;&lt;&#60;&gt;</n>", "&#46;<<>"},
        {"<n>&#46</n>", "&#46"},
        {"<n>plain</n>", "plain"},
    };
    for (auto& c : cases) EXPECT_EQ(s(backup_element_value(xml_element(str(c.element), 0))), c.value) << c.element;
}

TEST_F(backup_document_test, encrypted_columns_that_failed_to_decrypt) {
    // Bytes that are not UTF-8 are the sign that a column did not decrypt. What replaces them
    // depends on the column: the URL becomes empty, while a password becomes 16 characters from
    // 0-9 and a-z, so that it is not left blank. A readable value such as the PIN is kept.
    column_map row{{str("acturl_call"), str("\xff")},
                   {str("prov_pass"), str("\xff\x01")},
                   {str("prov_pin"), str("1234")},
                   {str("display"), str("\xff")}};
    backup_fix_encrypted(row, str("domains"));
    EXPECT_EQ(s(row[str("acturl_call")]), "");
    EXPECT_EQ(row[str("prov_pass")].length(), 16);
    for (int i = 0; i < 16; i++) {
        int c = row[str("prov_pass")].at(i);
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'));
    }
    EXPECT_EQ(s(row[str("prov_pin")]), "1234");
    EXPECT_EQ(s(row[str("display")]), "\xff") << "not an encrypted column";
    // The columns concerned depend on the table, so the trunk's password needs the table name
    // "trunks" to be found.
    column_map trunk{{str("reg_pass"), str("\xfe")}};
    backup_fix_encrypted(trunk, str("trunks"));
    EXPECT_EQ(trunk[str("reg_pass")].length(), 16);
}

// A backup holds names in place of row ids, since the ids differ once the data is restored.
// Writing turns ids into names, and restoring looks the names up again within the tenant.
TEST_F(backup_document_test, reference_conversions_both_ways) {
    int t = account_rows::add_tenant("a.test");
    int other = account_rows::add_tenant("b.test");
    int a = account_rows::add_extension(t, "100", "pw");
    int b = account_rows::add_extension(t, "101", "pw");
    // Both trunks are called "gw", but this one belongs to the other tenant. The name alone does
    // not tell them apart when it is read back.
    int global = trunks::rows.new_row(false);
    trunks::rows.set(global, trunks::name, str("gw"), false, false);
    trunks::rows.set(global, trunks::domain, str(other), false, false);
    int own = trunks::rows.new_row(false);
    trunks::rows.set(own, trunks::name, str("gw"), false, false);
    trunks::rows.set(own, trunks::domain, str(t), false, false);
    // A null value stands for one of the two lists built below, because the row ids are known at
    // run time only. A null want means that the column has to be gone from the row, not merely
    // empty.
    struct {
        const char* value;
        void (*write)(column_map&, const str&);
        const char* want;   // nullptr: removed
    } writes[] = {
        {"999", backup_account_to_name, nullptr},
        {"", backup_account_to_name, nullptr},
        {nullptr, backup_accounts_to_names, "101 100 101"},
        {"998 997", backup_accounts_to_names, nullptr},
        {nullptr, backup_trunks_to_names, "gw gw"},
        {"555", backup_moh_to_name, nullptr},
    };
    // Two references to 101, one to 100 and an id without an account. Written as names this is
    // "101 100 101": the unknown id is dropped, while order and repetition stay.
    str list = str(b) + " " + str(a) + " 999 " + str(b);
    str trunk_list = str(global) + " " + str(own);
    for (auto& c : writes) {
        // The function itself decides which list is used: the trunk conversion gets the trunks,
        // the other the accounts.
        column_map row{{str("c"), c.value ? str(c.value) : (c.write == backup_trunks_to_names ? trunk_list : list)}};
        c.write(row, str("c"));
        if (!c.want) EXPECT_EQ(row.count(str("c")), 0u) << (c.value ? c.value : "list");
        else EXPECT_EQ(s(row[str("c")]), c.want);
    }
    // On the way back repetition goes and the order is no longer that of the names: "101 nobody
    // 100 101" gives the ids of 100 and 101, once each. A column whose single name is unknown is
    // removed.
    column_map row{{str("u"), str("101 nobody 100 101")}, {str("x"), str("nobody")}, {str("tr"), str("gw")}};
    backup_names_to_accounts(t, row, str("u"));
    backup_name_to_account(t, row, str("x"));
    backup_names_to_trunks(t, row, str("tr"));
    EXPECT_EQ(s(row[str("u")]), s(str(a) + " " + str(b)));
    EXPECT_EQ(row.count(str("x")), 0u);
    EXPECT_EQ(s(row[str("tr")]), s(str(own))) << "the tenant's trunk before any other";
}

TEST_F(backup_document_test, phases_and_sections) {
    int t = account_rows::add_tenant("a.test");
    {
        // A tenant without data still gives a complete document, with the empty sections left out.
        // A negative result of find means that the text is absent.
        backup_job empty;
        run(empty, t);
        EXPECT_EQ(s(empty.document.left(22)), "<?xml version=\"1.0\"?>\r");
        EXPECT_TRUE(empty.document.ends_with("</domain>"));
        EXPECT_LT(empty.document.find(str("<cdr>")), 0);
        EXPECT_LT(empty.document.find(str("<recordings>")), 0);
        EXPECT_LT(empty.document.find(str("<users>")), 0);
    }
    int a = account_rows::add_extension(t, "100", "pw");
    int ext = users::rows.get(a, users::id).to_int();
    // The flags tell which recordings the extension has. Both the name and the second greeting are
    // flagged, but a flag alone is not enough: the file must also have content.
    extensions::rows.set(ext, extensions::prompts, str("{\"name\":true,\"personal2\":true}"), false, false);
    file("recordings/name1.wav", 0);   // empty: no member
    write_file(str("greeting"), str("recordings/personal") + str(a) + "-2.wav");
    // Eleven, so that the member numbers reach two digits and the sorting by bytes shows.
    for (int i = 0; i < 11; i++) {
        int f = audiofiles::rows.new_row(false);
        audiofiles::rows.set(f, audiofiles::domain, str(t), false, false);
    }
    for (int i = 0; i < 3; i++) {
        int r = cdr::rows.new_row(false);
        cdr::rows.set(r, cdr::d, str(t), true);
    }
    int rec = recs::rows.new_row(false);
    recs::rows.set(rec, recs::d, str(t), false);
    recs::rows.set(rec, recs::f, str("recordings/r.wav"), true);
    // 700 bytes, more than one tar block, so the recording is not an empty file that might be left
    // out.
    file("recordings/r.wav", 700);

    backup_job job;
    run(job, t, "true", "true");
    std::vector<std::string> names;
    // The members are kept in a map with text keys, so "10", "11" and "12" come before "2", and
    // names that start with a letter come after all the numbers.
    for (auto& [n, p] : job.file_members) names.push_back(s(n));
    ASSERT_GE(names.size(), 13u);
    EXPECT_EQ(names[0], "1");
    EXPECT_EQ(names[1], "10") << "byte order";
    EXPECT_EQ(names[2], "11");
    EXPECT_EQ(names[3], "12");
    EXPECT_EQ(names.back(), "personal2-100");
    EXPECT_EQ(job.file_members.count(str("name-100")), 0u) << "an empty recorded name";
    EXPECT_GE(job.document.find(str("<cdr><obj>")), 0);
    EXPECT_GE(job.document.find(str("<location>recordings/r.wav</location>")), 0);

    // The size run asks for neither calls nor recordings, yet it counts both, so they can be shown
    // before anything is chosen. It collects no file members.
    backup_job size;
    int steps = run(size, t, "", "", true);
    EXPECT_EQ(size.cdr, 3);
    EXPECT_EQ(size.recs, 1);
    EXPECT_TRUE(size.file_members.empty());
    // 11 audio files of 0 bytes, the greeting, the document, its check and
    // the member check with a line for each of them
    std::vector<sent_member> listed;
    // Rebuilds by hand the list from which the member check is made, because the length of that
    // check depends on names and sizes. The digest is 32 zero bytes, as its length counts here and
    // not its value.
    auto list = [&](const str& name, int64_t bytes) {
        sent_member m;
        m.name = name;
        m.size = bytes;
        m.sha256 = str('\0', 32);
        listed.push_back(m);
    };
    list(str("domain.xml"), size.document.length());
    // The check of an empty document stands in for the real one: what is needed is its length,
    // which does not follow the document's.
    list(backup_check_member, backup_check(str(), str()).length());
    for (int i = 1; i <= 11; i++) list(str(i), 0);
    list(str("personal2-100"), 8);
    // Eleven empty files are 11 * 512 = 5632 bytes of headers, and the greeting of 8 bytes takes
    // 512 + 512 = 1024. The document and the two checks are added in the same way, and the end
    // blocks are not part of the sum.
    EXPECT_EQ(size.other, 11 * 512 + tar_member_size(8) + tar_member_size(size.document.length()) +
                              tar_member_size(backup_check(str(), str()).length()) +
                              tar_member_size(backup_members_check(str(), listed).length()));
    // The job spreads its work over several steps, so a caller must not expect one step to finish
    // it.
    EXPECT_GT(steps, 4);
}

// What a size-only run announces is the archive's length to its end blocks,
// with a password too: there the cipher's IV comes before the document and
// may take it into one more block, which the document lengths around a
// block's end show.
TEST_F(backup_document_test, the_announced_size_is_the_archive_length) {
    // The trunk's name serves as padding: it makes the document longer byte by byte without
    // changing anything else in it.
    int t = account_rows::add_tenant("a.test");
    int f = trunks::rows.new_row(false);
    trunks::rows.set(f, trunks::domain, str(t), false, false);
    backup_job first;
    run(first, t);
    // Chooses where the padding starts. If the first document leaves a remainder of 100 in its
    // last block, this is 392, which brings it to 492, 20 bytes short of the block's end. The 24
    // lengths tried from there lead over that end, where the 16 bytes of the IV decide whether one
    // more block is needed.
    const int below_end = (512 - 20 - first.document.length() % 512) % 512;
    for (const char* password : {"", "pw"}) {
        for (int pad = below_end; pad < below_end + 24; pad++) {
            trunks::rows.set(f, trunks::name, str('d', pad), false, false);
            // Two separate jobs with the same password: one just announces the size, the other
            // makes the archive it is compared with.
            backup_job size, whole;
            size.password = whole.password = str(password);
            run(size, t, "", "", true);
            run(whole, t);
            const int document_length = whole.document.length();
            chunk_buffer out;
            backup_archive_push(whole, out);
            // The announced size leaves out the end blocks, so they are taken off the real length
            // before the two are compared.
            EXPECT_EQ(size.other, out.join().length() - tar_end_size)
                << "password '" << password << "', document of " << document_length << " bytes";
        }
    }
}

TEST_F(backup_document_test, a_second_request_on_the_connection_changes_nothing) {
    int t = account_rows::add_tenant("a.test");
    int u = account_rows::add_tenant("b.test");
    account_rows::add_extension(t, "100", "pw");
    std::map<str, str> args{{str("cdr"), str("true")}};
    // A job is found by the id of its connection, so the request has to exist before the job
    // starts.
    int id = http_request_create()->id;
    backup_job_start(t, id, args, str("one"));
    backup_job* job = backup_job_find(id);
    ASSERT_NE(job, nullptr);
    // Another tenant, other arguments and another password on the same connection. The job that is
    // running keeps all of its own values and just counts the conflict; otherwise the second
    // request could turn one tenant's backup into another's.
    backup_job_start(u, id, {{str("size"), str("true")}}, str("two"));
    EXPECT_EQ(job->tenant, t);
    EXPECT_EQ(s(job->password), "one");
    EXPECT_FALSE(job->size_only);
    EXPECT_EQ(job->conflicts, 1);
    EXPECT_TRUE(backup_running_for(t));
    // The refused request leaves no trace for its own tenant, which is thus not held to be busy.
    EXPECT_FALSE(backup_running_for(u));
    http_requests_clear();
    backup_timer();   // the connection is gone: the job goes
    // The pointer job must not be used from here on, because the timer has removed the job it
    // pointed to.
    EXPECT_EQ(backup_job_find(id), nullptr);
}

}  // namespace

}  // namespace backup_document_test
