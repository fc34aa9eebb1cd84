#include "web/page_template.h"
#include "web/http_connections.h"

void page_template_expand(http_request& c, const str& page, const str&) { c.tcp.output.push(page); }

str page_text_finish(http_request&, const str& text) { return text; }
