/*
 * Finds the tenant and account a recording file belongs to. It asks the tables that name files
 * outright first, and only then rebuilds the paths that accounts give their own recordings and
 * compares them. The first source that knows the file ends the search, even if its account no
 * longer exists. The answer is therefore an owner, a found file with tenant -1 that belongs to
 * nobody, or not found.
 */
#include "features/recording_owner.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/attendants.h"
#include "config/columns/audiofiles.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/messages.h"
#include "config/columns/mohs.h"
#include "config/columns/recs.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "core/str.h"
#include "features/attendant_recordings.h"
#include "features/group/paging_call.h"
#include "features/ivr_node.h"
#include "features/queues/queue_recordings.h"
#include "features/voicemail/mailbox_greetings.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include <vector>

namespace {

// Counts as found only when the account's row exists; otherwise the caller decides what a missing
// account means.
recording_owner of_account(int account) {
    recording_owner o;
    o.found = account > 0 && users::rows.exists(account);
    if (!o.found) return o;
    o.tenant = account_domain_id(account);
    o.account = account;
    return o;
}

// Takes the row's own cells as the answer, without looking up whether the account still exists.
recording_owner of_tenant(const str& tenant, const str& account) {
    recording_owner o;
    o.found = true;
    o.tenant = tenant.to_int();
    o.account = account.to_int();
    return o;
}

// A voicemail message, its MP3 copy or its spoken comment: the mailbox's.
bool message_file(const str& file, recording_owner& o) {
    for (column c : {messages::filename, messages::mp3, messages::comment}) {
        int row = messages::rows.find(c, file);
        if (row <= 0) continue;
        o = of_account(messages::rows.get(row, messages::user).to_int());
        // A message whose mailbox went is nobody's a tenant may claim.
        if (!o.found) o = recording_owner{true, -1, 0};
        // True even for a mailbox that has gone, which keeps the later sources from giving the
        // file to some other account.
        return true;
    }
    return false;
}

bool call_recording(const str& file, recording_owner& o) {
    int row = recs::rows.find(recs::f, file);
    if (row <= 0) return false;
    o = of_tenant(recs::rows.get(row, recs::d), recs::rows.get(row, recs::a));
    return true;
}

bool tenant_audio(const str& file, recording_owner& o) {
    if (int row = audiofiles::rows.find(audiofiles::name, file)) {
        o = of_tenant(audiofiles::rows.get(row, audiofiles::domain), str());
        return true;
    }
    // Music rows name their files bare (in the music folder) or by path.
    if (int row = mohs::rows.find(mohs::file, file)) {
        o = of_tenant(mohs::rows.get(row, mohs::domain), str());
        return true;
    }
    // 10 is the length of "audio_moh/". A file directly in that folder is looked up by its bare
    // name, audio_moh/jazz.wav as jazz.wav; a further slash means a subfolder and rules this
    // lookup out.
    if (file.starts_with("audio_moh/") && file.find(str("/"), 10) < 0)
        if (int row = mohs::rows.find(mohs::file, file.substr(10))) {
            o = of_tenant(mohs::rows.get(row, mohs::domain), str());
            return true;
        }
    if (int row = user_alias::rows.find(user_alias::wav, file)) {
        o = of_tenant(user_alias::rows.get(row, user_alias::domain), user_alias::rows.get(row, user_alias::user));
        return true;
    }
    return false;
}

// The announcement cells of the call-feature accounts.
struct type_cells {
    // rows and type point to the table's own objects. The type name leads from a row of this table
    // back to its account in users.
    table* rows;
    const str* type;
    std::vector<column> cells;
};

bool account_cell(const str& file, recording_owner& o) {
    const type_cells kinds[] = {
        {&attendants::rows, &attendants_table_name,
         {attendants::wavfile, attendants::wf1, attendants::wf2, attendants::wf3, attendants::wf4, attendants::wf5}},
        {&acds::rows, &acds_table_name,
         {acds::wavfile0, acds::wavfile1, acds::wavfile2, acds::wavfile3, acds::wavfile4, acds::wavfile5,
          acds::wavfile6, acds::wavfile7, acds::wavfile8, acds::wavfile9}},
        {&hoots::rows, &hoots_table_name, {hoots::wavfile}},
        {&ivrnodes::rows, &ivrnodes_table_name, {ivrnodes::wavfile}},
        {&hunts::rows, &hunts_table_name, {hunts::rat}},
    };
    for (const type_cells& k : kinds)
        for (column c : k.cells) {
            int row = k.rows->find(c, file);
            if (row <= 0) continue;
            // The row found is not an account number. The account is the users row with this
            // table's type and this row as its id: row 7 of attendants belongs to the users row of
            // type attendants with id 7.
            o = of_account(users::rows.find(users::type, *k.type, users::id, str(row)));
            if (!o.found) o = recording_owner{true, -1, 0};
            return true;
        }
    return false;
}

// The numbers in the name, each a candidate for the account or the greeting
// number its own recordings are named by.
std::vector<str> numbers_in(const str& file) {
    std::vector<str> out;
    int i = 0, n = file.length();
    while (i < n) {
        if (file.at(i) < '0' || file.at(i) > '9') {
            i++;
            continue;
        }
        int start = i;
        while (i < n && file.at(i) >= '0' && file.at(i) <= '9') i++;
        // Runs of more than nine digits are dropped whole, since 999999999 fits an int and a
        // longer number may not. The rest stay text, so leading zeros survive for the path
        // comparison: "a_12_03.wav" gives "12" and "03".
        if (i - start <= 9) out.push_back(file.substr(start, i - start));
    }
    return out;
}

// Whether the file is one the account's own recording code names for it.
bool own_recording(int account, const str& file, const std::vector<str>& numbers) {
    // The expected path is built by the functions that name the recordings and compared whole, so
    // the naming rules are not repeated here and a number that merely occurs in the name proves
    // nothing. Which paths are possible depends on the account's type; a type not handled here
    // owns no file this way.
    str type = users::rows.get(account, users::type);
    if (type == extensions_table_name) {
        if (file == mailbox_name_recording_path(account) || file == mailbox_ringback_recording_path(account)) return true;
        for (const str& n : numbers)
            if (file == personal_greeting_path(account, n)) return true;
        return false;
    }
    if (type == attendants_table_name) {
        if (file == attendant_greeting_path(account)) return true;
        for (const str& n : numbers)
            if (file == attendant_recording_path(account, n)) return true;
        return false;
    }
    if (type == acds_table_name) {
        for (const str& n : numbers)
            if (file == acd_recording_path(account, n)) return true;
        return false;
    }
    if (type == hoots_table_name) return file == paging_recording_path(account);
    if (type == ivrnodes_table_name) return file == ivr_node_recording_file(account);
    return false;
}

bool account_recording(const str& file, recording_owner& o) {
    std::vector<str> numbers = numbers_in(file);
    // Each number is tried as the account while the full list goes along as possible greeting
    // numbers, so the order of the two in the name does not matter.
    for (const str& n : numbers) {
        int account = n.to_int();
        if (account <= 0 || !users::rows.exists(account) || !own_recording(account, file, numbers)) continue;
        o = of_account(account);
        return true;
    }
    return false;
}

}  // namespace

recording_owner recording_owner_of(const str& file) {
    recording_owner o;
    // An empty name must stop here, as the lookups below could match it with a row whose file cell
    // is empty.
    if (file.empty()) return o;
    // The order decides when several sources could match: rows that hold the file's name come
    // before the comparison with rebuilt paths.
    if (message_file(file, o) || call_recording(file, o) || tenant_audio(file, o) || account_cell(file, o) ||
        account_recording(file, o))
        return o;
    // A fresh value instead of o, so that nothing a source left in it can pass for an answer.
    return recording_owner{};
}
