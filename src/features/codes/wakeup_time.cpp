#include "features/codes/wakeup_time.h"
#include "core/str.h"

bool wakeup_time_complete(const str& digits, bool terminated) {
    int n = digits.length();
    if (n != 3 && n != 4) return false;
    const char* d = digits.data();
    if (d[n - 2] < '0' || d[n - 2] > '5') return false;
    if (n == 3) return terminated || (d[0] != '0' && d[0] != '1' && d[0] != '2');
    if (d[0] < '0' || d[0] > '9' || d[1] < '0' || d[1] > '9') return false;
    return (d[0] - '0') * 10 + (d[1] - '0') <= 23;
}
