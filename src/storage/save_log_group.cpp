#include "storage/save_log_group.h"
#include "core/file.h"
#include "core/malloc_memory.h"
#include "core/str.h"
#include "storage/save_log_append.h"
#include "storage/save_log_applier.h"
#include "storage/save_log_record.h"
#include "storage/save_log_state.h"
#include <cstdlib>
#include <cstring>
#include <new>

namespace save_log_internal {

namespace {

// The saves of an open group, per directory, held on the thread that opened
// it until it closes; a newer save of a name takes the place of the older.
struct group_item {
    char kind;
    bool fresh;
    char* name;   // malloc'd, terminated
    char* text;   // malloc'd; null when empty
    size_t text_length;
};

struct group_directory {
    char* absolute;   // malloc'd
    str directory;    // as the saves named it
    mvector<group_item> items;
};

struct group_hook {
    void (*write)(void* context);
    void* context;
};

struct save_group_state {
    int depth = 0;
    mvector<group_directory>* held = nullptr;
    size_t items = 0;
    size_t bytes = 0;
    mvector<group_hook>* hooks = nullptr;
};

thread_local save_group_state group;

// A group this large is appended in parts: what it holds is memory the
// applier's backlog does not see.
constexpr size_t group_items_most = 1024;
constexpr size_t group_bytes_most = 4u << 20;

void free_item(group_item& it) {
    free(it.name);
    free(it.text);
    it.name = it.text = nullptr;
}

group_directory* group_directory_of(const char* absolute, bool make, const str* directory) {
    if (!group.held) {
        if (!make) return nullptr;
        void* room = malloc(sizeof(mvector<group_directory>));
        if (!room) abort();
        group.held = new (room) mvector<group_directory>;
    }
    for (group_directory& d : *group.held)
        if (strcmp(d.absolute, absolute) == 0) return &d;
    if (!make) return nullptr;
    group.held->push_back(group_directory{copy_bytes(absolute, int64_t(strlen(absolute)) + 1), *directory, {}});
    return &group.held->back();
}

// The newest save of the name the open group holds; null when none.
const group_item* group_item_of(const char* absolute, const char* name) {
    if (group.items == 0) return nullptr;
    group_directory* d = group_directory_of(absolute, false, nullptr);
    if (!d) return nullptr;
    for (const group_item& it : d->items)
        if (strcmp(it.name, name) == 0) return &it;
    return nullptr;
}

// Takes the saves into the open group; false when no group is open on this
// thread or the log is not in use (the caller hands them over itself then).
bool group_take(const str& directory, const save_item* items, int n) {
    if (group.depth == 0 || !shared.enabled) return false;
    char absolute[4096];
    if (!absolute_path(directory, absolute, sizeof absolute)) return false;
    for (int i = 0; i < n; i++) {
        size_t name_length = strlen(items[i].name);
        if (name_length == 0 || name_length > name_most || items[i].text_length > 0x7fffff00u - name_length)
            return false;
    }
    group_directory* d = group_directory_of(absolute, true, &directory);
    for (int i = 0; i < n; i++) {
        const save_item& x = items[i];
        group_item* same = nullptr;
        for (group_item& it : d->items)
            if (strcmp(it.name, x.name) == 0) same = &it;
        bool fresh = x.fresh;
        if (same) {
            // A file first made in this group has nothing on disk yet: its
            // removal drops it, its rewrite still makes it.
            bool made_here = same->kind == kind_write && same->fresh;
            group.bytes -= same->text_length;
            free(same->text);
            same->text = nullptr;
            if (x.kind == kind_remove && made_here) {
                free(same->name);
                d->items.erase(d->items.begin() + (same - d->items.data()));
                group.items--;
                continue;
            }
            fresh = fresh || made_here;
        } else {
            d->items.push_back(group_item{x.kind, false, copy_bytes(x.name, int64_t(strlen(x.name)) + 1), nullptr, 0});
            same = &d->items.back();
            group.items++;
        }
        same->kind = x.kind;
        same->fresh = fresh && x.kind == kind_write;
        same->text_length = x.kind == kind_write ? x.text_length : 0;
        same->text = same->text_length ? copy_bytes(x.text, int64_t(x.text_length)) : nullptr;
        group.bytes += same->text_length;
    }
    if (group.items >= group_items_most || group.bytes >= group_bytes_most) commit_group();
    return true;
}

}  // namespace

void commit_group() {
    if (group.hooks && !group.hooks->empty()) {
        mvector<group_hook> hooks;
        hooks.swap(*group.hooks);
        for (const group_hook& h : hooks) h.write(h.context);
    }
    if (!group.held || group.items == 0) return;
    mvector<group_directory> taken;
    taken.swap(*group.held);
    group.items = 0;
    group.bytes = 0;
    mvector<save_item> items;
    for (group_directory& d : taken) {
        items.clear();
        for (const group_item& it : d.items)
            items.push_back(save_item{it.kind, it.name, it.text, it.text_length, it.fresh});
        if (!items.empty() && !hand_over_items(d.directory, items.data(), int(items.size()))) {
            settle(true);
            for (const group_item& it : d.items) {
                str path = d.directory;
                path += "/";
                path += it.name;
                if (it.kind == kind_remove) remove_file(path, true);
                else write_file(str(it.text, int(it.text_length)), path);
            }
        }
        for (group_item& it : d.items) free_item(it);
        free(d.absolute);
    }
}

bool hand_over_grouped(const str& directory, const save_item* items, int n) {
    return group_take(directory, items, n) || hand_over_items(directory, items, n);
}

bool hand_over(const str& directory, char kind, const char* name, const char* text, size_t text_length, bool fresh) {
    save_item item{kind, name, text, text_length, fresh};
    return hand_over_grouped(directory, &item, 1);
}

bool group_pending(const str& directory, const char* name, str* text, save_log_pending& result) {
    char absolute[4096];
    if (group.items == 0 || !absolute_path(directory, absolute, sizeof absolute)) return false;
    const group_item* it = group_item_of(absolute, name);
    if (!it) return false;
    if (it->kind == kind_remove) {
        result = save_log_pending_removal;
        return true;
    }
    if (text && it->text_length) *text = str(it->text, int(it->text_length));
    result = save_log_pending_write;
    return true;
}

void group_reset_in_child() {
    // What the parent's open group holds is the parent's to append.
    group.held = nullptr;
    group.items = 0;
    group.bytes = 0;
    group.depth = 0;
    group.hooks = nullptr;
}

}  // namespace save_log_internal

using namespace save_log_internal;

void save_group_open() { group.depth++; }

void save_group_close() {
    if (group.depth > 0 && --group.depth == 0) commit_group();
}

void save_group_commit() { commit_group(); }

void save_group_before_commit(void (*write)(void* context), void* context) {
    if (!group.hooks) {
        void* room = malloc(sizeof(mvector<group_hook>));
        if (!room) abort();
        group.hooks = new (room) mvector<group_hook>;
    }
    for (const group_hook& h : *group.hooks)
        if (h.write == write && h.context == context) return;
    group.hooks->push_back(group_hook{write, context});
}

void save_group_forget(void* context) {
    if (!group.hooks) return;
    for (size_t i = group.hooks->size(); i-- > 0;)
        if ((*group.hooks)[i].context == context) group.hooks->erase(group.hooks->begin() + long(i));
}

bool save_group_open_now() { return group.depth > 0; }
