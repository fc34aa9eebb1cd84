#include "clients/push_notifications.h"
#include "core/str.h"

void push_missed_call(int, int, const str&, const std::map<str, str>&) {}
