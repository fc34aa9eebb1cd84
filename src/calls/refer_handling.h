// A REFER inside the dialog of a call leg (or a CSTA or SOAP transfer put the
// same way): an attended transfer when the target carries Replaces, a park
// when it names a park orbit, else a blind transfer of the other party. Every
// refusal is an answer to the REFER; every accepted REFER ends with a final
// NOTIFY of its outcome before the referring leg goes.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <cstdint>

struct csta_transfer_request {
    str leg;                  // call-port key of the referring leg (port index or leg id)
    str target;               // the Refer-To as received
    str referred_by;          // as received; empty when none
    str user_agent;           // of the referring device; empty when none
    uint32_t transaction = 0; // the REFER's CSeq; 0: not from a SIP REFER, nothing is answered
};

void handle_transfer_request(const csta_transfer_request& request);
// The call ports' report_refer (their events row).
void refer_from_call_port(int index, const str& refer_to, const str& referred_by, const str& user_agent,
                          uint32_t cseq);

// Parks the account's call on the orbit named by the text; 0 on failure. Set by call park.
// Filled by call park.
extern provider<int(int tenant, int account, int leg, const str& orbit)> orbit_park_user_call;
