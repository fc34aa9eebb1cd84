/*
 * Keeps a byte count per owner in a map, with their sum beside it, and refuses a take that would
 * carry an owner past the budget. A native takes through the require form or a hold object.
 * Whoever takes must give back under the same owner and with the same size, since the counts do
 * not know which allocation a byte belongs to.
 */
#include "script/script_memory.h"
#include "core/format.h"
#include "core/str.h"
#include "script/js_engine.h"
#include "script/script_tenant_scope.h"
#include <map>

namespace {

std::map<int, int64_t>& held() {
    static std::map<int, int64_t> m;
    return m;
}

int64_t total = 0;

}  // namespace

bool script_memory_take(int owner, int64_t bytes) {
    if (bytes <= 0) return true;
    int64_t& mine = held()[owner];
    // Comparing with what is left, not with a sum, keeps a huge request from overflowing: with 60
    // MB held, 4 MB more passes and one byte beyond that is refused.
    if (bytes > script_memory_budget - mine) return false;
    mine += bytes;
    total += bytes;
    return true;
}

void script_memory_give(int owner, int64_t bytes) {
    if (bytes <= 0) return;
    auto it = held().find(owner);
    if (it == held().end()) return;
    // Giving more than is held stops at zero, and the total drops by the same clamped amount, so
    // it stays the sum of the map: 100 held and 150 given takes 100 off both.
    int64_t given = bytes < it->second ? bytes : it->second;
    it->second -= given;
    total -= given;
    if (it->second == 0) held().erase(it);
}

int64_t script_memory_held(int owner) {
    auto it = held().find(owner);
    return it == held().end() ? 0 : it->second;
}

int64_t script_memory_total() { return total; }

void script_memory_require(duk_context* ctx, const char* native, int owner, int64_t bytes) {
    if (script_memory_take(owner, bytes)) return;
    script_refuse(ctx, native,
                  format_text("%d bytes more would pass the %d MB its scripts may keep beside their heaps",
                              {format_arg_int64(bytes), format_arg_int(int(script_memory_budget >> 20))}));
}

void script_memory_clear() {
    held().clear();
    total = 0;
}

script_memory_hold::script_memory_hold(duk_context* ctx, const char* native, int64_t n) {
    int who = js_context_owner(ctx);
    script_memory_require(ctx, native, who, n);
    // Set only after the take succeeded. A refusal leaves the constructor by an exception, so the
    // destructor does not run and gives back nothing that was not taken.
    owner = who;
    bytes = n;
}

script_memory_hold::~script_memory_hold() { script_memory_give(owner, bytes); }
