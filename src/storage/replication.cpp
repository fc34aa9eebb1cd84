#include "storage/replication.h"
#include "core/str.h"

namespace {

replication_row_handler row_handler = nullptr;
replication_delete_handler delete_handler = nullptr;

}  // namespace

void replication_install(replication_row_handler row, replication_delete_handler row_delete) {
    row_handler = row;
    delete_handler = row_delete;
}

bool root_database_client_registered() { return row_handler != nullptr; }

void replicate_row(const str& table, int id, const std::map<str, str>& row, const str& object_id) {
    if (row_handler) row_handler(table, id, row, object_id);
}

void replicate_row_delete(const str& table, int id, const str& object_id) {
    if (delete_handler) delete_handler(table, id, object_id);
}
