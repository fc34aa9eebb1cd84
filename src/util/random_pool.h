// Bytes from the operating system's random source for values drawn many at a
// time (the IVs of encrypted cells, the secrets handed to clients): each thread
// reads the system in larger pieces and hands them out, so a value costs no
// system call of its own.
#pragma once

// n bytes (n >= 0) into out; false when the system gives no random bytes.
// Bytes handed out are wiped from the buffer, and a forked child never hands
// out what its parent had buffered.
bool random_pool_fill(unsigned char* out, int n);
