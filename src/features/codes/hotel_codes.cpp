#include "features/codes/code_families.h"
#include "core/str.h"
#include "features/codes/starcode_call.h"

str hotel_code(starcode_call&, const str&, str&, const str&, bool& go_on) {
    go_on = false;
    return str("unavail");
}
