#include "features/codes/code_families.h"
#include "core/str.h"
#include "features/codes/starcode_call.h"

str mailbox_code(starcode_call&, const str& column, str&, const str& argument, bool& go_on) {
    go_on = false;
    // The caller's own mailbox; the process step hands the call to it.
    if (column == "code_govm" && argument.empty()) return str("mailbox");
    return str("unavail");
}
