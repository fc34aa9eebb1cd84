// Intersections of row-id sets, as both table kinds combine the sets of their
// column indexes: whole intersections, and limited ones that stop as soon as
// enough common ids were found.
#pragma once

class int_set;

void int_set_intersect_into(int_set& result, const int_set& a, const int_set& b);
// The sets are taken smallest first (equal sizes in argument order).
void int_set_intersect_all(int_set& result, const int_set& a, const int_set& b, const int_set& c);
void int_set_intersect_all(int_set& result, const int_set& a, const int_set& b, const int_set& c,
                           const int_set& d);
// Inserts the common ids in ascending order, walking the smaller set, and stops
// once result holds limit ids (limit > 0). Result is not emptied first.
void int_set_intersect_limited(int_set& result, const int_set& a, const int_set& b, int limit);
void int_set_intersect3_limited(int_set& result, const int_set& a, const int_set& b, const int_set& c, int limit);
