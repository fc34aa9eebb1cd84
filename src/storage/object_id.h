// Object ids of rows that are also documents of the external root database:
// making a new id, and the key under which the tables' object-id maps hold one.
// The root database's client will serve the ids once it exists; the form of an
// id is fixed here so that tables and client agree.
#pragma once

class str;

// 12 bytes: seconds since 1970 (4 bytes, big-endian), 5 random bytes drawn once
// per process and a 3-byte counter that starts at a random value.
str mongodb_new_object_id();
// The id's bytes 4 to 11 followed by its bytes 0 to 3: the counter part leads,
// so the map spreads ids made in the same second.
str object_id_key(const str& object_id);
