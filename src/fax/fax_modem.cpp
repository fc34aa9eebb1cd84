#include "fax/fax_modem.h"

void fax_modem::feed(const str& audio, bool lost) {
    if (!in_mode_4_to_6()) return;
    // A gap while a page comes in breaks the page: the call cannot carry
    // the fax on.
    if (lost && current == fax_modem_mode::receive_page) {
        current = fax_modem_mode::page_gap;
        return;
    }
    (void)audio;
}
