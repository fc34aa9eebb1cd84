// Shared by the account tests: a fresh root directory per test with an
// installation's row files written before the tables are loaded, the system
// settings back at their start state, and no account hooks installed.
#pragma once
#include "../storage/storage_fixture.h"
#include "config/account_hooks.h"
#include "config/catalogue.h"
#include "config/columns/astatd.h"
#include "config/columns/astath.h"
#include "config/columns/astatm.h"
#include "config/columns/astatw.h"
#include "config/columns/billcdr.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/emails.h"
#include "config/columns/extlog.h"
#include "config/columns/gstatd.h"
#include "config/columns/gstath.h"
#include "config/columns/gstatm.h"
#include "config/columns/gstatw.h"
#include "config/columns/login.h"
#include "config/columns/outbounds.h"
#include "config/columns/recs.h"
#include "config/columns/smsopting.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/weblogin.h"
#include "config/settings.h"
#include "core/clock.h"
#include "storage/disk_table.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include <string>

namespace account_test {

using storage_test::s;
using storage_test::t;

// One row file: its path below the root and the cells of its <row> element.
struct row_file {
    const char* path;
    const char* cells;
};

class account_dir_test : public storage_test::storage_dir_test {
protected:
    template <size_t N>
    void install(const row_file (&files)[N]) {
        set_server_start_time(usec_time(1));
        settings_clear();
        normalize_phone_number.provide(nullptr);
        service_flag_state_text.provide(nullptr);
        for (const row_file& f : files)
            ASSERT_TRUE(write_file(t(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>") + f.cells +
                                     "</row>"),
                                   str(f.path)));
        load_tables();
    }
    void TearDown() override {
        normalize_phone_number.provide(nullptr);
        service_flag_state_text.provide(nullptr);
        settings_clear();
        for (disk_table* d : {&emails::rows, &extlog::rows, &login::rows, &weblogin::rows, &syncedcontacts::rows, &chat::rows, &chist::rows, &smsopting::rows,
                              &billcdr::rows, &cdrt::rows, &cdr::rows, &cdre::rows, &cdri::rows, &gstatm::rows, &astatm::rows, &gstatw::rows, &astatw::rows, &gstatd::rows,
                              &astatd::rows, &gstath::rows, &astath::rows, &recs::rows, &outbounds::rows})
            d->delete_all_rows();
        storage_test::storage_dir_test::TearDown();
    }
    // The row file as stored now (empty when there is none).
    static std::string row_text(const std::string& path) { return file(path); }
};

}  // namespace account_test
