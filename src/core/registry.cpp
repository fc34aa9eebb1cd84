#include "core/registry.h"
#include "core/str.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Constant-initialised, so providers of any file may add themselves during
// static initialisation in whatever order the linker chose.
constinit provider_record* first_record = nullptr;

str names_where(provider_need need, bool provided) {
    str out;
    for (provider_record* r = first_record; r; r = r->next) {
        if (r->need != need || r->provided != provided) continue;
        if (!out.empty()) out += ' ';
        out += r->name;
    }
    return out;
}

}  // namespace

void provider_record_add(provider_record* record) {
    // Appended at the end so listings follow declaration order within a file.
    provider_record** tail = &first_record;
    while (*tail) tail = &(*tail)->next;
    record->next = nullptr;
    *tail = record;
}

str providers_missing_required() { return names_where(provider_need::required, false); }

str providers_absent_optional() { return names_where(provider_need::optional, false); }

provider_record* provider_record_find(const char* name) {
    for (provider_record* r = first_record; r; r = r->next)
        if (strcmp(r->name, name) == 0) return r;
    return nullptr;
}

void named_event_overflow(const char* name) {
    fprintf(stderr, "Event %s has more than %d subscribers\n", name, named_event_capacity);
    abort();
}
