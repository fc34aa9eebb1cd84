#include "core/dialog_state.h"

bool dialog_info_entry::is_blank() const { return state == dialog_state_terminated && cid.empty(); }
