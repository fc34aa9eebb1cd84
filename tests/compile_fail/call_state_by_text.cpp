// Compiled by the build's checks, never linked: a call application's state
// named by its stored text, as a misspelt one would be, must not compile
// (with QUILM_STATE_BY_TEXT set to the application, its view's state set from
// a text; with QUILM_STATE_COMPARED_WITH_TEXT, its state compared with one;
// with QUILM_STATE_MEMBER_BY_TEXT, a number the state keeps given its text:
// the placed call's, or set to QUILM_EXTCALL the outbound call's, to
// QUILM_ACD the queued call's, to QUILM_HANDLER the call handler's);
// without any of them the same by the state's own values must.
#include "features/group/hunt_call.h"
#include "features/group/paging_call.h"
#include "features/codes/service_flag_call.h"
#include "features/ivr_node.h"
#include "features/door_opener.h"
#include "calls/call_originator.h"
#include "features/group/conference_call.h"
#include "calls/outbound_call.h"
#include "features/queues/queue_call.h"
#include "features/codes/starcode_call.h"
#include "features/call_handler.h"
#include "features/voicemail/mailbox_call.h"

// The numbers start at 1 because the preprocessor reads an undefined name in an #if as 0: with no
// selector set, none of the tests below holds and the #else part is compiled. A build can pass a
// name, as in QUILM_STATE_BY_TEXT=QUILM_DOOR, which becomes 5 when the chain is evaluated, so
// these defines have to stand above it. Two equal numbers would hide the later application's
// branch behind the earlier one.
#define QUILM_HUNT 1
#define QUILM_PAGING 2
#define QUILM_SRVFLAG 3
#define QUILM_IVRNODE 4
#define QUILM_DOOR 5
#define QUILM_ORIGINATOR 6
#define QUILM_CONFERENCE 7
#define QUILM_EXTCALL 8
#define QUILM_ACD 9
#define QUILM_STARCODE 10
#define QUILM_HANDLER 11
#define QUILM_MAILBOX 12

// Every application comes in by reference, so none has to be constructed here. The preprocessor
// keeps just the first branch that holds, so one compile checks one planted fault; with two
// selectors set, the later branch goes unseen. A selector value that has no branch, such as
// QUILM_STATE_MEMBER_BY_TEXT set to QUILM_PAGING, ends in the #else part and compiles.
bool call_state_access(hunt_call& hunt, paging_call& paging, service_flag_call& flag, ivr_node_session& node,
                       door_session& door, call_originator& originator, conference_call& conference,
                       outbound_call& outbound, acd_call& acd, starcode_call& starcode, call_handler& handler,
                       mailbox_call& mailbox) {
#if QUILM_STATE_BY_TEXT == QUILM_HUNT
    // Only the argument's type may make this fail: the same call with hunt_phase::stage1 compiles
    // in the #else part. The compiler does not look at what the text says, so a well-spelt one
    // proves as much as a misspelt one.
    hunt.set_state(str("stage1"));
    return true;
#elif QUILM_STATE_COMPARED_WITH_TEXT == QUILM_HUNT
    // This has to fail for want of a comparison between a state and a str; an implicit conversion
    // between the two could let it compile.
    return hunt.state() == str("connected");
#elif QUILM_STATE_BY_TEXT == QUILM_PAGING
    paging.set_state(str("a"));
    return true;
#elif QUILM_STATE_COMPARED_WITH_TEXT == QUILM_PAGING
    return paging.state() == str("s");
#elif QUILM_STATE_BY_TEXT == QUILM_SRVFLAG
    flag.set_state(str("pin"));
    return true;
#elif QUILM_STATE_COMPARED_WITH_TEXT == QUILM_SRVFLAG
    return flag.state() == str("menu");
#elif QUILM_STATE_BY_TEXT == QUILM_IVRNODE
    node.set_state(str("announcement"));
    return true;
#elif QUILM_STATE_COMPARED_WITH_TEXT == QUILM_IVRNODE
    return node.state() == str("announcement");
#elif QUILM_STATE_BY_TEXT == QUILM_DOOR
    door.set_state(str("opened"));
    return true;
#elif QUILM_STATE_COMPARED_WITH_TEXT == QUILM_DOOR
    return door.state() == str("closed");
#elif QUILM_STATE_BY_TEXT == QUILM_ORIGINATOR
    originator.set_state(str("c2d"));
    return true;
#elif QUILM_STATE_COMPARED_WITH_TEXT == QUILM_ORIGINATOR
    return originator.state() == str("wakeup");
#elif QUILM_STATE_BY_TEXT == QUILM_CONFERENCE
    conference.set_state(str("muted"));
    return true;
#elif QUILM_STATE_COMPARED_WITH_TEXT == QUILM_CONFERENCE
    return conference.state() == str("conference");
#elif QUILM_STATE_BY_TEXT == QUILM_EXTCALL
    outbound.set_state(str("connected"));
    return true;
#elif QUILM_STATE_COMPARED_WITH_TEXT == QUILM_EXTCALL
    return outbound.state() == str("ringing1");
#elif QUILM_STATE_MEMBER_BY_TEXT == QUILM_EXTCALL
    // A number assigned directly, without a setter, so the member's own type has to refuse the
    // text.
    outbound.wrong_entries = str("2");
    return true;
#elif QUILM_STATE_BY_TEXT == QUILM_ACD
    acd.set_state(str("waiting"));
    return true;
#elif QUILM_STATE_COMPARED_WITH_TEXT == QUILM_ACD
    return acd.state() == str("ringing");
#elif QUILM_STATE_BY_TEXT == QUILM_STARCODE
    starcode.set_state(str("cfae1"));
    return true;
#elif QUILM_STATE_COMPARED_WITH_TEXT == QUILM_STARCODE
    return starcode.state() == str("cm");
#elif QUILM_STATE_BY_TEXT == QUILM_MAILBOX
    // The mailbox's setter is put_state. Under a wrong method name this line would fail whatever
    // its argument, and prove nothing about text.
    mailbox.put_state(str("menu"));
    return true;
#elif QUILM_STATE_COMPARED_WITH_TEXT == QUILM_MAILBOX
    return mailbox.state() == str("record");
#elif QUILM_STATE_MEMBER_BY_TEXT == QUILM_ACD
    acd.book_entry = str("12");
    return true;
#elif QUILM_STATE_BY_TEXT == QUILM_HANDLER
    handler.set_state(str("ringing"));
    return true;
#elif QUILM_STATE_COMPARED_WITH_TEXT == QUILM_HANDLER
    return handler.state() == str("connected");
#elif QUILM_STATE_MEMBER_BY_TEXT == QUILM_HANDLER
    handler.loops = str("2");
    return true;
#elif QUILM_STATE_MEMBER_BY_TEXT == QUILM_ORIGINATOR
    originator.answer_limit = str("30");
    return true;
#else
    // Uses the same setters and members as the branches above, with values of their own types. If
    // one of them is renamed, this part stops compiling too, which tells a stale branch from a
    // real refusal.
    originator.set_state(originator_phase::click_to_dial);
    originator.answer_limit = 30;
    conference.set_state(conference_phase::muted);
    door.set_state(door_phase::opened);
    node.set_state(ivr_phase::announcement);
    flag.set_state(srvflag_phase::pin);
    hunt.set_state(hunt_phase::stage1);
    paging.set_state(page_phase::announcing);
    outbound.set_state(outbound_phase::connected);
    outbound.wrong_entries = 2;
    acd.set_state(acd_phase::waiting);
    acd.book_entry = 12;
    starcode.set_state(starcode_phase::cfae1);
    handler.set_state(call_handler_phase::ringing);
    handler.loops = 2;
    mailbox.put_state(mailbox_phase::menu);
    // One comparison for each application. At run time && could stop early, but the compiler
    // checks every operand.
    return hunt.state() == hunt_phase::connected && paging.state() == page_phase::speaking &&
           flag.state() == srvflag_phase::menu && node.state() == ivr_phase::announcement &&
           door.state() == door_phase::closed && originator.state() == originator_phase::wakeup &&
           conference.state() == conference_phase::conference && outbound.state() == outbound_phase::ringing1 &&
           acd.state() == acd_phase::ringing && starcode.state() == starcode_phase::cm &&
           handler.state() == call_handler_phase::connected &&
           mailbox.state() == mailbox_phase::record;
#endif
}
