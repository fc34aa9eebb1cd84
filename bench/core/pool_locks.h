// A benchmark that starts threads shares the pool's block lists among them, as
// the daemon's threads do: they must be locked, as the daemon locks them once
// it has a second thread (a unit or bench program leaves them unlocked). Call
// before the first thread starts.
#pragma once
#include "core/named_mutex.h"

namespace bench {
inline void lock_pool_for_threads() { named_mutex_enable(); }
}  // namespace bench
