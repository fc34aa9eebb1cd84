// The certificate authorities the system trusts out of the box (generated from
// Debian's ca-certificates bundle by scripts/builtin_authorities.py), and the
// maker's own root authority, whose private key was discarded when it was made.
#pragma once

int builtin_root_count();
// The PEM text (CR LF line ends) of a root, nullptr outside 0 to count - 1.
const char* builtin_root_pem(int index);
const char* maker_root_pem();
