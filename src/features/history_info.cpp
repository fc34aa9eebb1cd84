#include "features/history_info.h"
#include "config/catalogue.h"
#include "core/str.h"
#include "sip/name_addr.h"
#include "storage/object_store.h"
#include "util/text.h"

void cobj_history_info_run(int call, int, const str& target, const str& reason, std::vector<str>& entries) {
    entries.clear();
    int primary = cobjs.get(call, str("leg")).to_int();
    str history = primary > 0 ? legs.get(primary, str("history")) : str();
    for (const str& entry : str_split(history, ' ', -1))
        if (!entry.empty()) entries.push_back(entry);
    int n = cobjs.get(call, str("history")).to_int() + 1;
    cobjs.set(call, str("history"), str(n));
    str last_index = entries.empty() ? str() : name_addr::from_text(entries.back()).get_parameter(str("index"));
    sip_uri uri = sip_uri::from_text(target);
    if (!reason.empty()) uri.set_header(str("Reason"), reason);
    name_addr entry = name_addr::from_uri(uri);
    entry.set_parameter(str("index"), last_index.empty() ? str(n) : last_index + "." + str(n));
    entries.push_back(entry.to_text());
}
