#include "script/js_room_natives.h"
#include "script/js_engine.h"
#include "script/script_tenant_scope.h"
#include <duktape.h>

provider<void(int, const str&, const str&)> script_room_check_in("script_room_check_in", provider_need::optional);
provider<void(int, const str&)> script_room_check_out("script_room_check_out", provider_need::optional);
provider<void(int, const str&, const str&, const str&)> script_room_move("script_room_move", provider_need::optional);

namespace {
int tenant_argument(duk_context* ctx, const char* native) {
    int tenant = duk_is_number(ctx, 0) ? int(duk_get_int(ctx, 0)) : 0;
    script_require_tenant(ctx, native, tenant);
    return tenant;
}
}  // namespace

duk_ret_t js_room_check_in(duk_context* ctx) {
    int tenant = tenant_argument(ctx, "roomCheckIn");
    if (tenant > 0) script_room_check_in(tenant, js_get_str(ctx, 2), js_get_str(ctx, 1));
    return 0;
}

duk_ret_t js_room_check_out(duk_context* ctx) {
    int tenant = tenant_argument(ctx, "roomCheckOut");
    if (tenant > 0) script_room_check_out(tenant, js_get_str(ctx, 1));
    return 0;
}

duk_ret_t js_room_move(duk_context* ctx) {
    int tenant = tenant_argument(ctx, "roomMove");
    if (tenant > 0) script_room_move(tenant, js_get_str(ctx, 1), js_get_str(ctx, 2), js_get_str(ctx, 3));
    return 0;
}
