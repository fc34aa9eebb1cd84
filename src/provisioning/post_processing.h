// The vendor steps after a template's expansion, chosen by the request
// parameter "post-process": "yealink" drops repeated settings so that the
// first assignment of a key wins (the secret positions kept aligned); each
// step records in the device's macs row whether the phone keeps its NAT
// binding alive itself (column refresh).
#pragma once
#include "provisioning/template_blocks.h"

str post_process_yealink(int tenant, const str& mac, const str& text, secret_positions& positions);
str post_process_treq(int tenant, const str& mac, const str& text, secret_positions& positions);
str post_process_fanvil(int tenant, const str& mac, const str& text, secret_positions& positions);
