/*
 * Readies the T.4 code tables, then provides the fax start function.
 */
#include "fax/fax_start.h"
#include "fax/fax_t38.h"
#include "fax/t4_codes.h"
#include "sip/call_port_interface.h"

void fax_area_start() {
    t4_code_tables_init();
    fax_start.provide(call_port_fax_start);
}
