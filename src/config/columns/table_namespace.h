// Makes one catalogue table's namespace from its column list, the fragment
// that quilm_table_list names: the column numbers, the `rows` object
// declaration and one named column per declared column (users::rows,
// users::domain). The call-object store tables sit in store_columns:: and
// have no `rows` here (calls/call_records.h holds their typed records).
// No include guard: each table's header (config/columns/TABLE.h) defines
// quilm_table_list and includes this once.
#include "storage/column.h"

// Forward declarations are enough here, since `rows` is only declared extern; code that calls its
// methods also includes the table's own class header.
class table;
class disk_table;

// First pass over the list: each quilm_column line becomes an enumerator, so a column's number is
// its place in the list, counted from 0. In the timelines list domain is 0, purpose 1, time 2 and
// content 3. Inserting or moving a line renumbers the columns behind it.
#define quilm_memory_table(t)                                                                                       \
    namespace t {                                                                                                  \
    namespace column_numbers {                                                                                     \
    enum : int {
#define quilm_disk_table(t) quilm_memory_table(t)
#define quilm_store_table(t)                                                                                        \
    namespace store_columns {                                                                                      \
    quilm_memory_table(t)
#define quilm_column(identifier, text, indexed, encrypted) identifier,
// Closes the enum, column_numbers and the table's namespace, in that order; a store table's end
// macro adds one brace for store_columns.
#define quilm_memory_table_end(t)                                                                                   \
    }                                                                                                              \
    ;                                                                                                              \
    }                                                                                                              \
    }
#define quilm_disk_table_end(t) quilm_memory_table_end(t)
#define quilm_store_table_end(t) quilm_memory_table_end(t) }
#include quilm_table_list
#undef quilm_memory_table
#undef quilm_disk_table
#undef quilm_store_table
#undef quilm_column
#undef quilm_memory_table_end
#undef quilm_disk_table_end
#undef quilm_store_table_end

// Second pass over the same list. The first set of macros had to be undefined before, because a
// macro can't be redefined with a different body. Reopening the namespace lets
// column_numbers::identifier resolve to the enum of the first pass.
#define quilm_memory_table(t)                                                                                       \
    namespace t {                                                                                                  \
    extern table rows;
// Only in this pass do disk and memory tables differ: the declared type must match that of the
// object's definition.
#define quilm_disk_table(t)                                                                                         \
    namespace t {                                                                                                  \
    extern disk_table rows;
#define quilm_store_table(t)                                                                                        \
    namespace store_columns {                                                                                      \
    namespace t {
// sizeof counts the terminating zero, hence the 1 taken off: "domain" occupies 7 bytes and gets
// length 6. This needs a string literal as text; a pointer would give the pointer's size. inline
// lets several source files include the header and share one object.
#define quilm_column(identifier, text, indexed, encrypted)                                                         \
    inline constexpr column identifier{text, int(sizeof(text)) - 1, column_numbers::identifier};
#define quilm_memory_table_end(t) }
#define quilm_disk_table_end(t) }
#define quilm_store_table_end(t) } }
#include quilm_table_list
#undef quilm_memory_table
#undef quilm_disk_table
#undef quilm_store_table
#undef quilm_column
#undef quilm_memory_table_end
#undef quilm_disk_table_end
#undef quilm_store_table_end
#undef quilm_table_list
