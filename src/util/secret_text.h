// Secrets handed to clients (session keys, challenges, nonces, reset tokens,
// one-time codes) come from the operating system's random source (through the
// per-thread pool), never from the process generator whose state a leak would
// expose, and are mapped onto their alphabet without bias.
#pragma once

class str;

// n characters of the alphabet (at most 256 characters long); empty when the
// system gives no random bytes.
str secret_text(int n, const str& alphabet);
// n characters of 0-9a-z.
str secret_base36(int n);
// A number from 0 up to but not including bound (bound >= 1); false when the
// system gives no random bytes.
bool secret_below(unsigned bound, unsigned& out);
