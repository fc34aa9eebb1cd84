// Calls the system places by itself, without a caller: click-to-dial first.
// Least form until the call originator's ringing exists: the call object is
// made, and every start fails (486 "Busy Here" and its log line).
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <vector>

class call_originator {
public:
    int call = 0;
    int account = 0;

    // A new call object of the account (context "caller", state "idle").
    call_originator(int account, const str& from, const str& to, const str& call_id);
    call_originator(const call_originator&) = delete;
    call_originator& operator=(const call_originator&) = delete;

    // "c2d": the source rings and confirms; "c2d2": connects at once.
    bool start_click_to_dial(const str& destination, const str& source, const str& extra, int timeout_seconds);
    bool start_click_to_dial_connect(const str& destination, const str& source, const str& extra,
                                     int timeout_seconds);
    // "mwi": the number rings for the seconds; who answers hears the mailbox
    // prompt and reaches the account's mailbox with key 1. Least form until the
    // ringing exists: the call ends at once with 486 "Busy Here".
    bool start_mwi_call(const str& number, int timeout_seconds);
    // A fax of 1-bit page bitmaps (216 bytes a row) to the destination within the seconds. Least form until the fax call exists (calls/fax_sending.cpp): the call ends at once with 486 "Busy Here".
    bool send_fax(const str& destination, const std::vector<str>& pages, int timeout_seconds);
};

// The receipt mail of a sent fax with the document; the fax call reports its
// end here once it sends pages. Filled by the voicemail's fax e-mail.
extern provider<void(int account, const str& destination, int pages_sent, int total_pages, const str& document,
                     const str& report)>
    fax_sent_receipt;
