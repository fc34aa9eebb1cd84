// Who owns a stored recording, as the tables that name it record it.
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/attendants.h"
#include "config/columns/audiofiles.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/messages.h"
#include "config/columns/mohs.h"
#include "config/columns/recs.h"
#include "config/columns/user_alias.h"
#include "features/attendant_recordings.h"
#include "features/ivr_node.h"
#include "features/queues/queue_recordings.h"
#include "features/recording_owner.h"
#include "features/voicemail/mailbox_greetings.h"
#include "storage/disk_table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include <string>

namespace recording_owner_test {

using test_log::text;

// Two tenants hold the rows, and each kind of row is given to just one of them, so an answer with
// the wrong tenant or the wrong account differs from the expected ids.
class recording_owner_test : public loaded_dir_test {
protected:
    int a = 0, b = 0;
    int ext_a = 0, ext_b = 0, attendant_b = 0, queue_a = 0, node_b = 0, gone_mailbox = 0;

    // Each of the three file cells can name a recording of its own; an empty text leaves that cell
    // naming none.
    int message(int account, const char* file, const char* mp3, const char* comment) {
        int m = messages::rows.new_row(false);
        messages::rows.set(m, messages::user, str(account), false, false);
        messages::rows.set(m, messages::filename, str(file), false, false);
        messages::rows.set(m, messages::mp3, str(mp3), false, false);
        messages::rows.set(m, messages::comment, str(comment), false, false);
        return m;
    }

    // The order matters: the base loads the tables first, accounts need the tenant ids, and the
    // recording rows need the account ids.
    void SetUp() override {
        loaded_dir_test::SetUp();
        a = account_rows::add_tenant("a.test");
        b = account_rows::add_tenant("b.test");
        ext_a = account_rows::add_account(a, "extensions", extensions::rows.new_row(false), {"100"});
        ext_b = account_rows::add_account(b, "extensions", extensions::rows.new_row(false), {"200"});
        int att_row = attendants::rows.new_row(false);
        // The file is set on the attendant's own row before an account is tied to it, so the owner
        // has to be found by going from this row to the account.
        attendants::rows.set(att_row, attendants::wf2, str("recordings/b-menu.wav"), false, false);
        attendant_b = account_rows::add_account(b, "attendants", att_row, {"201"});
        queue_a = account_rows::add_account(a, "acds", acds::rows.new_row(false), {"101"});
        node_b = account_rows::add_account(b, "ivrnodes", ivrnodes::rows.new_row(false), {"202"});
        message(ext_b, "recordings/msg900.wav", "recordings/msg900.mp3", "");
        // The sound file and the comment file sit in one row, and both names must lead to ext_a.
        message(ext_a, "recordings/msg901.wav", "", "recordings/comment901.wav");
        // A message whose mailbox went: nobody's any more.
        message(98765, "recordings/msg902.wav", "", "");
        // This row carries tenant and account itself, so the expected answer is b with ext_b.
        int rec = recs::rows.new_row(false);
        recs::rows.set(rec, recs::f, str("recordings/b.test/200/20270101-1.wav"), false);
        recs::rows.set(rec, recs::d, str(b), false);
        recs::rows.set(rec, recs::a, str(ext_b), false);
        // Only a tenant is stored here, no account, which is why the table expects account 0 for
        // this file.
        int audio = audiofiles::rows.new_row(false);
        audiofiles::rows.set(audio, audiofiles::name, str("audio_upload/audio-5.wav"), false, false);
        audiofiles::rows.set(audio, audiofiles::domain, str(a), false, false);
        // The cell holds the bare file name. The test asks for it both bare and with audio_moh/ in
        // front, and both must be found.
        int moh = mohs::rows.new_row(false);
        mohs::rows.set(moh, mohs::file, str("b-music.wav"), false, false);
        mohs::rows.set(moh, mohs::domain, str(b), false, false);
        // The alias row already exists, made when ext_a was added as 100, so it is looked up and
        // not created. The name alone finds the right row because only one account is called 100.
        int alias = user_alias::rows.find(user_alias::name, str("100"));
        user_alias::rows.set(alias, user_alias::wav, str("recordings/alias77.wav"), false, false);
    }
};

// The table tells two empty answers apart. A stored file whose mailbox has no account, such as
// msg902 with user 98765, is found with tenant -1 and account 0; a name that no row or name form
// matches is not found and gives 0 and 0.
TEST_F(recording_owner_test, each_recording_belongs_to_the_account_and_tenant_its_rows_name) {
    struct row {
        std::string file;
        bool found;
        int tenant;
        int account;
    };
    // Built inside the test because the ids are known only after SetUp.
    const row rows[] = {
        {"recordings/msg900.wav", true, b, ext_b},
        {"recordings/msg900.mp3", true, b, ext_b},
        {"recordings/msg901.wav", true, a, ext_a},
        {"recordings/comment901.wav", true, a, ext_a},
        {"recordings/msg902.wav", true, -1, 0},
        {"recordings/b.test/200/20270101-1.wav", true, b, ext_b},
        {"audio_upload/audio-5.wav", true, a, 0},
        {"audio_moh/b-music.wav", true, b, 0},
        {"b-music.wav", true, b, 0},
        {"recordings/alias77.wav", true, a, ext_a},
        {"recordings/b-menu.wav", true, b, attendant_b},
        // The account's own recordings, by the names its recording code gives them.
        {text(mailbox_name_recording_path(ext_b)), true, b, ext_b},
        {text(mailbox_ringback_recording_path(ext_a)), true, a, ext_a},
        {text(personal_greeting_path(ext_a, str("3"))), true, a, ext_a},
        {text(attendant_greeting_path(attendant_b)), true, b, attendant_b},
        {text(attendant_recording_path(attendant_b, str("4"))), true, b, attendant_b},
        {text(acd_recording_path(queue_a, str("7"))), true, a, queue_a},
        {text(ivr_node_recording_file(node_b)), true, b, node_b},
        // Another account type's name form, a spelling no row stores, nobody's.
        {text(mailbox_name_recording_path(attendant_b)), false, 0, 0},
        {text(attendant_greeting_path(ext_a)), false, 0, 0},
        {"./recordings/msg900.wav", false, 0, 0},
        {"recordings//msg900.wav", false, 0, 0},
        {"recordings/msg903.wav", false, 0, 0},
        {"recordings/name99999.wav", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const row& r : rows) {
        recording_owner o = recording_owner_of(str(r.file.c_str()));
        EXPECT_EQ(o.found, r.found) << r.file;
        // Tenant and account are compared even when nothing was found, so a miss must leave both
        // at 0.
        EXPECT_EQ(o.tenant, r.tenant) << r.file;
        EXPECT_EQ(o.account, r.account) << r.file;
    }
}

}  // namespace recording_owner_test
