// Splitting multipart MIME bodies into their part texts and making new
// boundaries, as SIP bodies (and e-mail) use them.
#pragma once
#include "core/str.h"
#include <vector>

// The part texts of a multipart body, in order, cut at "--" and the boundary.
// Text before the first delimiter is a part of its own; a delimiter followed by
// "--" ends the body; text after the last delimiter that is not closed is lost.
// Each part keeps the CR LF that stands before the next delimiter.
std::vector<str> mime_split_parts(const str& body, const str& boundary);

// "b-" followed by 26 random characters from 0-9 and a-z.
str mime_new_boundary();
