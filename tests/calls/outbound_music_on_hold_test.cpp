// The music of a held outbound call: the calling extension's own mohs row,
// the held leg's extension, else the tenant's music; rows of another tenant
// and rows without a volume.
#include "calls/outbound_call.h"
#include "calls_fixture.h"
#include "config/columns/mohs.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>

namespace outbound_music_on_hold_test {

namespace {

using test_log::text;

class outbound_music_on_hold_test : public calls_test {
protected:
    int music(const char* file, const char* volume, int domain) {
        int row = mohs::rows.new_row(false);
        mohs::rows.set(row, mohs::type, str("file"), false, false);
        mohs::rows.set(row, mohs::file, str(file), false, false);
        mohs::rows.set(row, mohs::volume, str(volume), false, false);
        mohs::rows.set(row, mohs::domain, domain ? str(domain) : str(), false, false);
        return row;
    }
    std::string held(int leg, int& volume, int& row) {
        str source, seek;
        volume = 100;
        row = 0;
        leg_music_on_hold(leg, tenant, source, seek, volume, row);
        return text(source);
    }
};

TEST_F(outbound_music_on_hold_test, three_sources) {
    int caller = add_extension({"100"}), other = add_extension({"101"});
    int tenant_row = music("tenant.wav", "", 0);
    tenant_set("moh", std::to_string(tenant_row).c_str());
    int own = music("own.wav", "", tenant);
    int foreign = music("foreign.wav", "80", tenant + 1000);
    int call = add_call("extcall");
    cobjs.set(call, cobj_col::app_account, caller);
    int leg = add_leg(call, 7, other);
    int volume = 0, row = 0;
    // No own music anywhere: the tenant's.
    EXPECT_EQ(held(leg, volume, row), "file:tenant.wav");
    EXPECT_EQ(row, tenant_row);
    // A row of another tenant is ignored.
    type_set(caller, "moh", std::to_string(foreign).c_str());
    EXPECT_EQ(held(leg, volume, row), "file:tenant.wav");
    // The leg's extension, then the calling extension first; an empty volume stays 100.
    type_set(other, "moh", std::to_string(own).c_str());
    EXPECT_EQ(held(leg, volume, row), "file:own.wav");
    EXPECT_EQ(row, own);
    EXPECT_EQ(volume, 100);
    int loud = music("loud.wav", "60", tenant);
    type_set(caller, "moh", std::to_string(loud).c_str());
    EXPECT_EQ(held(leg, volume, row), "file:loud.wav");
    EXPECT_EQ(volume, 60);
    EXPECT_EQ(row, loud);
}

}  // namespace

}  // namespace outbound_music_on_hold_test
