#include "config/call_objects.h"
#include "core/str.h"

provider<void(int, int, int, int, const str&, const str&)> cobj_log("cobj_log", provider_need::required);
provider<void(int, int, const str&, bool)> cobj_hangup("cobj_hangup", provider_need::required);
