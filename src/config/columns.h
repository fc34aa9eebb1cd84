// The catalogue tables by name in code: each table's namespace holds its
// object, `rows`, and one named column per declared column (users::rows,
// users::domain), all made from the one column list. The call objects and legs
// are typed records (calls/call_records.h, cobj_col::, leg_col::) whose fields
// follow the store_columns:: declared here.
#pragma once
#include "storage/column.h"

class table;
class disk_table;

#define quilm_memory_table(t)                                                                                       \
    namespace t {                                                                                                  \
    namespace column_numbers {                                                                                     \
    enum : int {
#define quilm_disk_table(t) quilm_memory_table(t)
#define quilm_store_table(t)                                                                                        \
    namespace store_columns {                                                                                      \
    quilm_memory_table(t)
#define quilm_column(identifier, text, indexed, encrypted) identifier,
#define quilm_memory_table_end(t)                                                                                   \
    }                                                                                                              \
    ;                                                                                                              \
    }                                                                                                              \
    }
#define quilm_disk_table_end(t) quilm_memory_table_end(t)
#define quilm_store_table_end(t) quilm_memory_table_end(t) }
#include "config/catalogue_column_list.h"
#undef quilm_memory_table
#undef quilm_disk_table
#undef quilm_store_table
#undef quilm_column
#undef quilm_memory_table_end
#undef quilm_disk_table_end
#undef quilm_store_table_end

#define quilm_memory_table(t)                                                                                       \
    namespace t {                                                                                                  \
    extern table rows;
#define quilm_disk_table(t)                                                                                         \
    namespace t {                                                                                                  \
    extern disk_table rows;
#define quilm_store_table(t)                                                                                        \
    namespace store_columns {                                                                                      \
    namespace t {
#define quilm_column(identifier, text, indexed, encrypted)                                                         \
    inline constexpr column identifier{text, int(sizeof(text)) - 1, column_numbers::identifier};
#define quilm_memory_table_end(t) }
#define quilm_disk_table_end(t) }
#define quilm_store_table_end(t) } }
#include "config/catalogue_column_list.h"
#undef quilm_memory_table
#undef quilm_disk_table
#undef quilm_store_table
#undef quilm_column
#undef quilm_memory_table_end
#undef quilm_disk_table_end
#undef quilm_store_table_end
