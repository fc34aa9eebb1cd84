/*
 * Intersects row-id sets in two ways. The whole intersections order their operands by size and
 * fold them pairwise, while the limited ones walk one set, probe the others for each id and add
 * straight to the caller's result.
 */
#include "storage/index_sets.h"
#include "core/int_set.h"

namespace {

// Takes two to four sets, the room that order has. Sizes 5, 3, 3 for a, b, c give the order b, c,
// a, so the first intersection already holds at most 3 ids.
void intersect_sorted(int_set& result, const int_set* const* sets, int n) {
    const int_set* order[4];
    for (int i = 0; i < n; i++) order[i] = sets[i];
    // Insertion sort keeps sets of equal size in argument order.
    for (int i = 1; i < n; i++) {
        const int_set* s = order[i];
        int j = i;
        while (j > 0 && order[j - 1]->size() > s->size()) {
            order[j] = order[j - 1];
            j--;
        }
        order[j] = s;
    }
    // Built aside: result may be one of the arguments.
    int_set r = *order[0];
    for (int i = 1; i < n; i++) r = int_set_intersection(r, *order[i]);
    result = r;
}

// A limit of zero or less means no limit. It is tested first, so a negative one is not turned into
// a huge unsigned number.
bool full(const int_set& result, int limit) { return limit > 0 && result.size() >= uint64_t(limit); }

}  // namespace

void int_set_intersect_into(int_set& result, const int_set& a, const int_set& b) {
    result = int_set_intersection(a, b);
}

void int_set_intersect_all(int_set& result, const int_set& a, const int_set& b, const int_set& c) {
    const int_set* sets[] = {&a, &b, &c};
    intersect_sorted(result, sets, 3);
}

void int_set_intersect_all(int_set& result, const int_set& a, const int_set& b, const int_set& c,
                           const int_set& d) {
    const int_set* sets[] = {&a, &b, &c, &d};
    intersect_sorted(result, sets, 4);
}

void int_set_intersect_limited(int_set& result, const int_set& a, const int_set& b, int limit) {
    const int_set& walked = a.size() < b.size() ? a : b;
    const int_set& other = a.size() < b.size() ? b : a;
    for (int v : walked) {
        if (!other.contains(v)) continue;
        result.insert(v);
        if (full(result, limit)) return;
    }
}

void int_set_intersect3_limited(int_set& result, const int_set& a, const int_set& b, const int_set& c, int limit) {
    const int_set *walked, *o1, *o2;
    if (a.size() < b.size() && a.size() < c.size()) {
        walked = &a; o1 = &b; o2 = &c;
    } else if (b.size() < a.size() && b.size() < c.size()) {
        walked = &b; o1 = &a; o2 = &c;
    } else {
        walked = &c; o1 = &a; o2 = &b;
    }
    // An id has to be in both other sets; a miss in o1 spares the probe of o2.
    for (int v : *walked) {
        if (!o1->contains(v) || !o2->contains(v)) continue;
        result.insert(v);
        if (full(result, limit)) return;
    }
}
