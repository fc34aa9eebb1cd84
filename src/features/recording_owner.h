// Who a stored recording belongs to: the tenant and account that the tables
// naming the file record for it (voicemail messages and their comments, call
// recordings, tenant audio and music files, recorded numbers), or the account
// whose own recordings (recorded name, greetings, announcements) lie under
// that name. What is none of these belongs to nobody a tenant can claim.
#pragma once

class str;

struct recording_owner {
    bool found = false;
    int tenant = 0;    // 0: the system's own rows; below 0: an account that is gone
    int account = 0;   // 0 when the file belongs to the tenant as a whole
};

// The owner of the file named exactly so (as its row stores it, relative to
// the root directory, or a cloud location).
recording_owner recording_owner_of(const str& file);
