#include "core/dialog_state.h"
#include <string_view>
#include <unordered_set>

bool dialog_info_entry::is_blank() const { return state == dialog_state_terminated && cid.empty(); }

bool dialog_info_entry::operator==(const dialog_info_entry& o) const {
    return id == o.id && cid == o.cid && dir == o.dir && state == o.state && rendering == o.rendering &&
           resume == o.resume && remote == o.remote && local == o.local;
}

void dialog_info::clear() {
    dialogs.clear();
    body = str();
}

void dialog_info::bump_version() {
    ++version;
    body = str();
}

bool dialog_info_equal(const dialog_info& a, const dialog_info& b) { return a.dialogs == b.dialogs; }

void dialog_info_merge_ended(dialog_info& stored, const dialog_info& fresh) {
    // By id in a set: a search of the fresh entries per stored one grew with
    // the square of the account's calls.
    std::unordered_set<std::string_view> fresh_ids;
    fresh_ids.reserve(fresh.dialogs.size());
    for (const dialog_info_entry& f : fresh.dialogs) fresh_ids.insert(std::string_view(f.id.data(), size_t(f.id.length())));
    std::vector<dialog_info_entry> ended;
    for (const dialog_info_entry& e : stored.dialogs) {
        if (e.state == dialog_state_terminated) continue;
        if (fresh_ids.contains(std::string_view(e.id.data(), size_t(e.id.length())))) continue;
        ended.push_back(e);
        ended.back().state = dialog_state_terminated;
    }
    stored.dialogs = fresh.dialogs;
    for (dialog_info_entry& e : ended) stored.dialogs.push_back(std::move(e));
    stored.body = str();
}

std::map<int, dialog_info>& dialog_states() {
    static std::map<int, dialog_info> states;
    return states;
}

namespace {

// The last version each forgotten state had: a state made again for the
// account goes on from there, so that no watcher is sent a lower version.
std::map<int, uint32_t>& forgotten_versions() {
    static std::map<int, uint32_t> versions;
    return versions;
}

}  // namespace

void dialog_state_forget(int account) {
    auto& states = dialog_states();
    auto found = states.find(account);
    if (found == states.end()) return;
    forgotten_versions()[account] = found->second.version;
    states.erase(found);
}

dialog_info& dialog_state_new(int account) {
    dialog_info& info = dialog_states()[account];
    auto& versions = forgotten_versions();
    auto found = versions.find(account);
    if (found != versions.end()) {
        if (info.version < found->second) info.version = found->second;
        versions.erase(found);
    }
    return info;
}
