#include "config/call_hooks.h"
#include "core/str.h"

provider<void(int, int, int, int, const str&, const str&)> cobj_log("cobj_log", provider_need::required);
provider<void(int, int, const str&, bool)> cobj_hangup("cobj_hangup", provider_need::required);
provider<int(int)> cobj_tenant("cobj_tenant", provider_need::required);
provider<str(int)> cobj_call_id("cobj_call_id", provider_need::required);
provider<void()> call_objects_clear("call_objects_clear", provider_need::required);
provider<void()> call_legs_clear("call_legs_clear", provider_need::required);
