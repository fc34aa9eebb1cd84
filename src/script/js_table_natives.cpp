#include "script/js_table_natives.h"
#include "config/catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "script/js_engine.h"
#include "script/script_tenant_scope.h"
#include "storage/table.h"
#include "util/encoding.h"
#include <algorithm>
#include <duktape.h>
#include <vector>

provider<int(const str&, int)> script_table_owner("script_table_owner", provider_need::required);

namespace {

const str domain_column_name("domain");

// The table a script may name; nullptr for any other name.
table* script_table(const str& name) {
    if (name.empty() || name == cobjs_table_name || name == legs_table_name) return nullptr;
    if (!table_name_is_memory_table(name)) return nullptr;
    return &table_by_name(name);
}

struct row_ref {
    str name;
    table* rows = nullptr;
    int id = 0;
};

row_ref row_argument(duk_context* ctx, int index) {
    row_ref r;
    if (!duk_is_object(ctx, index)) return r;
    r.name = js_get_prop_str(ctx, index, "table");
    r.id = js_get_prop_int(ctx, index, "id", 0);
    r.rows = script_table(r.name);
    return r;
}

void push_row(duk_context* ctx, const str& name, int id) {
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "table", name);
    js_set_prop_int(ctx, -1, "id", id);
}

int owner_of(const str& name, int id) { return script_table_owner(name, id); }

// Whether the script sees the row: any row that is there for a system
// script, its tenant's rows for a tenant's.
bool visible(duk_context* ctx, const row_ref& r) {
    if (!r.rows || r.id <= 0 || !r.rows->exists(r.id)) return false;
    int tenant = script_tenant(ctx);
    return tenant == 0 || owner_of(r.name, r.id) == tenant;
}

str row_text(const row_ref& r) {
    return format_text("row %d of %s", {format_arg_int(r.id), format_arg_str(r.name)});
}

// The tables a tenant's script writes: raw cells would pass by the checks of
// the REST resources that keep a tenant administrator from what the operator
// sets (credit, limits, billing) and from names another tenant may use (DID
// numbers, MAC addresses). The address book holds nothing of that kind.
bool tenant_writable(const str& name) { return name == adrbook_table_name; }

void require_tenant_table(duk_context* ctx, const char* native, const str& name) {
    if (script_tenant(ctx) != 0 && !tenant_writable(name))
        script_refuse(ctx, native, format_text("a tenant's script does not write %s", {format_arg_str(name)}));
}

// A write to a row the script does not see is refused.
void require_writable(duk_context* ctx, const char* native, const row_ref& r) {
    if (script_tenant(ctx) != 0 && r.rows && r.rows->exists(r.id) && !visible(ctx, r))
        script_refuse(ctx, native, format_text("%s is not of the script's tenant", {format_arg_str(row_text(r))}));
    require_tenant_table(ctx, native, r.name);
}

str value_text(duk_context* ctx, int index) {
    if (duk_is_null_or_undefined(ctx, index)) return str();
    if (duk_is_string(ctx, index)) return js_get_str(ctx, index);
    duk_size_t n = 0;
    const char* p = duk_safe_to_lstring(ctx, index, &n);
    return str(p, int(n));
}

enum class save_mode { now, later };

duk_ret_t set_cell(duk_context* ctx, const char* native, save_mode mode) {
    row_ref r = row_argument(ctx, 0);
    str name = js_get_str(ctx, 1);
    if (!r.rows || r.id <= 0 || !r.rows->exists(r.id)) {
        duk_push_false(ctx);
        return 1;
    }
    require_writable(ctx, native, r);
    column c = column_named(*r.rows, name);
    if (r.rows->column_index(c) < 0) {
        duk_push_false(ctx);
        return 1;
    }
    int tenant = script_tenant(ctx);
    str value = value_text(ctx, 2);
    str before = r.rows->get(r.id, c);
    r.rows->set(r.id, c, value, false, false);
    // A tenant's row stays its tenant's: the owner is asked again after the write.
    if (tenant != 0 && owner_of(r.name, r.id) != tenant) {
        r.rows->set(r.id, c, before, false, false);
        script_refuse(ctx, native,
                      format_text("%s would give %s to another owner", {format_arg_str(name), format_arg_str(row_text(r))}));
    }
    if (mode == save_mode::now) r.rows->save_row(r.id, duk_to_boolean(ctx, 3) != 0);
    duk_push_true(ctx);
    return 1;
}

// The column/value pairs from the index on; false (with the reason) when a
// column is not the table's or holds secrets.
struct criterion {
    str column_name;
    str value;
};

bool criteria_of(duk_context* ctx, int from, const table& rows, std::vector<criterion>& out, str& refused) {
    int n = duk_get_top(ctx);
    for (int i = from; i + 1 < n; i += 2) {
        criterion c{js_get_str(ctx, i), value_text(ctx, i + 1)};
        column named = column_named(rows, c.column_name);
        if (rows.column_index(named) < 0) return false;
        if (rows.is_encrypted(named)) {
            refused = c.column_name;
            return false;
        }
        out.push_back(c);
    }
    return true;
}

// The rows of the table that hold every value and that the script sees, in
// ascending id.
std::vector<int> matching_rows(duk_context* ctx, const char* native) {
    std::vector<int> ids;
    str name = js_get_str(ctx, 0);
    table* rows = script_table(name);
    if (!rows) return ids;
    std::vector<criterion> criteria;
    str refused;
    if (!criteria_of(ctx, 1, *rows, criteria, refused)) {
        if (!refused.empty())
            script_refuse(ctx, native, format_text("%s is kept from scripts", {format_arg_str(refused)}));
        return ids;
    }
    int_set found = criteria.empty() ? rows->all_ids()
                                     : rows->find_all(column_named(*rows, criteria[0].column_name), criteria[0].value);
    int tenant = script_tenant(ctx);
    for (int id : found) {
        bool all = true;
        for (size_t k = 1; k < criteria.size() && all; k++)
            all = rows->get(id, column_named(*rows, criteria[k].column_name)) == criteria[k].value;
        if (all && (tenant == 0 || owner_of(name, id) == tenant)) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

duk_ret_t js_table_add_row(duk_context* ctx) {
    str name = js_get_str(ctx, 0);
    table* rows = script_table(name);
    if (!rows) return 0;
    int tenant = script_tenant(ctx);
    require_tenant_table(ctx, "tableAddRow", name);
    // A new row becomes a tenant's through its domain cell.
    column domain = column_named(*rows, domain_column_name);
    int id = rows->new_row(false);
    if (id <= 0) return 0;
    if (tenant != 0) {
        rows->set(id, domain, str(tenant), false, false);
        if (owner_of(name, id) != tenant) {
            rows->delete_row(id);
            script_refuse(ctx, "tableAddRow", format_text("the rows of %s are not the tenant's", {format_arg_str(name)}));
        }
    }
    rows->save_row(id, true);
    push_row(ctx, name, id);
    return 1;
}

duk_ret_t js_table_remove_row(duk_context* ctx) {
    row_ref r = row_argument(ctx, 0);
    if (!r.rows || r.id <= 0 || !r.rows->exists(r.id)) {
        duk_push_false(ctx);
        return 1;
    }
    require_writable(ctx, "tableRemoveRow", r);
    r.rows->delete_row(r.id);
    duk_push_true(ctx);
    return 1;
}

duk_ret_t js_table_get(duk_context* ctx) {
    row_ref r = row_argument(ctx, 0);
    str name = js_get_str(ctx, 1);
    if (!visible(ctx, r)) return 0;
    column c = column_named(*r.rows, name);
    if (r.rows->column_index(c) < 0) return 0;
    if (r.rows->is_encrypted(c)) {
        LOG_AT_WITH_DOMAIN(log_script, 5, script_tenant(ctx),
                           format_text("Script asked for %s.%s, which is kept from scripts",
                                       {format_arg_str(r.name), format_arg_str(name)}));
        return 0;
    }
    js_push_str(ctx, r.rows->get(r.id, c));
    return 1;
}

duk_ret_t js_table_has(duk_context* ctx) {
    duk_push_boolean(ctx, visible(ctx, row_argument(ctx, 0)));
    return 1;
}

duk_ret_t js_table_set(duk_context* ctx) { return set_cell(ctx, "tableSet", save_mode::now); }

duk_ret_t js_table_set_temp(duk_context* ctx) { return set_cell(ctx, "tableSetTemp", save_mode::later); }

duk_ret_t js_table_find_oid(duk_context* ctx) {
    str name = js_get_str(ctx, 0);
    str oid = js_get_str(ctx, 1);
    table* rows = script_table(name);
    if (!rows) return 0;
    if (oid.length() == 24) oid = hex_decode(oid);
    if (oid.length() != 12) return 0;
    row_ref r{name, rows, rows->find_by_object_id(oid).to_int()};
    if (!visible(ctx, r)) return 0;
    push_row(ctx, name, r.id);
    return 1;
}

duk_ret_t js_table_count(duk_context* ctx) {
    std::vector<int> ids = matching_rows(ctx, "tableCount");
    duk_push_int(ctx, int(ids.size()));
    return 1;
}

duk_ret_t js_table_search(duk_context* ctx) {
    std::vector<int> ids = matching_rows(ctx, "tableSearch");
    str name = js_get_str(ctx, 0);
    duk_push_array(ctx);
    duk_uarridx_t at = 0;
    for (int id : ids) {
        push_row(ctx, name, id);
        duk_put_prop_index(ctx, -2, at++);
    }
    return 1;
}
