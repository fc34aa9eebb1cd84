// Configuration documents a configuration server answers with: commands that
// empty tables, set system settings, write or delete table rows and clear
// directories below the root. No request asks for one yet; the handler is the
// response callback such a request gives webclient_request.
#pragma once

class str;
class http_headers;

void on_config_available(const str& arg, const str& host, const str& path, int code, const str& body,
                         const http_headers& headers);
// The commands of one "Config" element's raw content, in document order.
void config_apply_commands(const str& content);
// Whether the path lies below the root directory (the working directory):
// compared by path components after resolving symbolic links, so a sibling
// whose name begins with the root's name and a link leading out are not.
bool config_path_below_root(const str& path);
