#include "rest/chat_index.h"
#include "clients/push_notifications.h"
#include "config/columns/chist.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include <map>
#include <iterator>
#include <utility>

namespace {

// Keyed by the negated stamp, so ascending order is newest first; equal
// stamps keep the order of insertion.
using tenant_index = std::multimap<int64_t, int>;

std::map<int, tenant_index>& chat_index() {
    static std::map<int, tenant_index> m;
    return m;
}

}  // namespace

void chat_index_rebuild(int tenant) {
    tenant_index& index = chat_index()[tenant];
    index.clear();
    for (int id : chist::rows.find_all(chist::d, str(tenant))) {
        int64_t stamp = chist::rows.get(id, chist::s).to_long();
        if (chist::rows.get(id, chist::n).starts_with("+") && stamp != 0) index.emplace(-stamp, id);
    }
}

void chat_index_drop(int tenant) { chat_index().erase(tenant); }

void chat_index_add_run(int tenant, int conversation, int64_t ms) {
    if (ms == 0 || !chist::rows.get(conversation, chist::n).starts_with("+")) return;
    chat_index()[tenant].emplace(-ms, conversation);
}

void chat_index_remove_run(int tenant, int conversation, int64_t ms) {
    if (ms == 0) return;
    auto it = chat_index().find(tenant);
    if (it == chat_index().end()) return;
    auto [from, to] = it->second.equal_range(-ms);
    for (auto e = from; e != to; ++e)
        if (e->second == conversation) {
            it->second.erase(e);
            return;
        }
}

void chat_index_move_run(int tenant, int conversation, int64_t old_ms, int64_t new_ms) {
    if (old_ms == new_ms) return;
    chat_index_remove_run(tenant, conversation, old_ms);
    chat_index_add_run(tenant, conversation, new_ms);
}

int chat_index_size(int tenant) {
    auto it = chat_index().find(tenant);
    return it == chat_index().end() ? 0 : int(it->second.size());
}

std::vector<int> chat_index_page(int tenant, int64_t skip, int count) {
    std::vector<int> out;
    auto it = chat_index().find(tenant);
    if (it == chat_index().end() || skip < 0 || skip >= int64_t(it->second.size())) return out;
    auto e = it->second.begin();
    std::advance(e, skip);
    for (; e != it->second.end() && int(out.size()) < count; ++e) out.push_back(e->second);
    return out;
}

std::vector<int> chat_index_rows(int tenant) { return chat_index_page(tenant, 0, chat_index_size(tenant)); }

void chat_index_clear() { chat_index().clear(); }

void push_chat_notification_run(const str& token, const str& body, const str& destination, const str& title) {
    push_chat_document(token, body, destination, title);
}
