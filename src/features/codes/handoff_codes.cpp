#include "features/codes/code_families.h"
#include "core/str.h"
#include "features/codes/starcode_call.h"

str handoff_code(starcode_call& view, const str& column, str&, const str& argument, bool& go_on) {
    go_on = false;
    // The target of an intercom call, the orbit of a retrieve and the choices
    // of the call-management menu are keyed in the states that follow.
    if (column == "code_intercom") return str(argument.empty() ? "ie" : "not_allowed");
    if (column == "code_retrieve") return str("re");
    if (column == "code_credit") return str("credit");
    if (column == "code_cm") {
        view.i3 = str();
        return str("cm");
    }
    if (column == "code_echo") return str("echo");
    return str("unavail");
}
