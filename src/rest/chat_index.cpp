#include "rest/chat_index.h"
#include "clients/push_notifications.h"
#include "config/catalogue.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include <map>
#include <set>
#include <utility>

namespace {

using tenant_index = std::set<std::pair<int64_t, int>>;

std::map<int, tenant_index>& chat_index() {
    static std::map<int, tenant_index> m;
    return m;
}

}  // namespace

void chat_index_add_run(int tenant, int conversation, int64_t ms) {
    if (!chist::rows.get(conversation, chist::n).starts_with("+")) return;
    chat_index()[tenant].insert({ms, conversation});
}

void chat_index_remove_run(int tenant, int conversation, int64_t ms) {
    auto it = chat_index().find(tenant);
    if (it != chat_index().end()) it->second.erase({ms, conversation});
}

std::vector<int> chat_index_rows(int tenant) {
    std::vector<int> out;
    auto it = chat_index().find(tenant);
    if (it == chat_index().end()) return out;
    for (auto r = it->second.rbegin(); r != it->second.rend(); ++r) out.push_back(r->second);
    return out;
}

void chat_index_clear() { chat_index().clear(); }

void push_chat_notification_run(const str& token, const str& body, const str& destination, const str& title) {
    push_chat_document(token, body, destination, title);
}
