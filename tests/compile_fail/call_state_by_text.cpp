// Compiled by the build's checks, never linked: a call application's state
// named by its stored text, as a misspelt one would be, must not compile
// (with QUILM_STATE_BY_TEXT set to the application, its view's state set from
// a text; with QUILM_STATE_COMPARED_WITH_TEXT, its state compared with one);
// without either the same by the state's own values must.
#include "features/group/hunt_call.h"

#define QUILM_HUNT 1

bool call_state_access(hunt_call& hunt) {
#if QUILM_STATE_BY_TEXT == QUILM_HUNT
    hunt.set_state(str("stage1"));
    return true;
#elif QUILM_STATE_COMPARED_WITH_TEXT == QUILM_HUNT
    return hunt.state() == str("connected");
#else
    hunt.set_state(hunt_phase::stage1);
    return hunt.state() == hunt_phase::connected;
#endif
}
