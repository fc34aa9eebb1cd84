#include "integrations/backup/backup_document.h"
#include "integrations/backup/backup_job.h"
#include "integrations/backup/restore_rows.h"
#include "integrations/backup/tenant_restore.h"
#include "config/catalogue.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "core/format.h"
#include "core/int_set.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "util/tar.h"
#include "web/http_connections.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

str member(const str& name, const str& bytes) {
    return tar_header(name, uint64_t(bytes.length()), 0) + bytes + str('\0', tar_padding(uint64_t(bytes.length())));
}

str document(const char* sections) {
    return backup_declaration + "\r\n<domain version=\"1.0.0\">" + sections + "</domain>";
}

class tenant_restore_test : public loaded_dir_test {
protected:
    int tenant = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        tenant = account_rows::add_tenant("b.test");
    }
    void TearDown() override {
        http_requests_clear();
        loaded_dir_test::TearDown();
    }
    // The archive's restore run to its end: its status (0: taken and done).
    int restore(const str& archive, const char* password = "") {
        int connection = http_request_create()->id;
        int status = tenant_restore_start(tenant, connection, archive, str(password));
        for (int i = 0; i < 100000 && restore_running_for(tenant); i++) restore_timer();
        return status;
    }
    int restore_doc(const char* sections, const str& more = str()) {
        return restore(member(str("domain.xml"), document(sections)) + more);
    }
    static int count(table& t) { return t.size(); }
    int alias_user(const char* name) { return account_find_by_alias(tenant, str(name)); }
};

TEST_F(tenant_restore_test, nothing_read_nothing_changed) {
    int flag_row = srvflags.new_row(false);
    srvflags.set(flag_row, str("mode"), str("clock"), false, false);
    srvflags.set(flag_row, str("state"), str("true"), false, false);
    account_rows::add_account(tenant, "srvflags", flag_row, {"night"});
    str good = document("<locations><name>here</name></locations>");
    str cut = good.left(good.length() - 20);
    struct {
        str archive;
        const char* password;
        const char* what;
    } cases[] = {
        {str("no tar at all, just text"), "", "not tar"},
        {member(str("other.txt"), str("x")), "", "no document"},
        {member(str("domain.xml"), backup_encrypt(good, str("right"))), "", "no password"},
        {member(str("domain.xml"), backup_encrypt(good, str("right"))), "wrong", "wrong password"},
        {member(str("domain.xml"), str("short")), "pw", "too short"},
        {member(str("domain.xml"), cut), "", "cut document"},
        {member(str("domain.xml"), backup_declaration + "<other><locations/></other>"), "", "other root"},
        {member(str("domain.xml"), document("<locations><name>x</locations>")), "", "section not closed"},
    };
    int before = count(locations);
    for (auto& c : cases) {
        EXPECT_EQ(restore(c.archive, c.password), 400) << c.what;
        EXPECT_EQ(count(locations), before) << c.what;
        EXPECT_EQ(s(srvflags.get(flag_row, str("state"))), "true") << c.what << ": the manual state stays";
    }
    EXPECT_EQ(restore(member(str("domain.xml"), backup_encrypt(good, str("right"))), "right"), 0);
    EXPECT_EQ(count(locations), before + 1);
}

TEST_F(tenant_restore_test, tenant_sections_and_references) {
    int other = account_rows::add_tenant("c.test");
    int foreign = macs.new_row(false);
    macs.set(foreign, str("adr"), str("001122334455"), false, false);
    macs.set(foreign, str("domain"), str(other), false, false);
    int old_group = groups.new_row(false);
    groups.set(old_group, str("domain"), str(tenant), false, false);
    int global = trunks.new_row(false);
    trunks.set(global, str("name"), str("gw"), false, false);
    trunks.set(global, str("global"), str("true"), false, false);
    for (int i = 0; i < 10; i++) account_rows::add_extension(tenant, i == 8 ? "a9" : "ax", "pw");   // ids 1 .. 10
    int nine = users.first();
    for (int i = 0; i < 8; i++) nine = users.next(nine);
    int ten = users.next(nine);
    account_rows::add_extension(tenant, "a10", "pw");
    int a10 = alias_user("a10");
    (void)ten;
    str a9name("a9");
    int a9 = alias_user("a9");
    ASSERT_GT(a10, 9);
    ASSERT_GT(a9, 0);
    int status = restore_doc(
        "<alias>x.test</alias>"
        "<smsnumber><number>1</number><policy>7</policy><provider>5</provider></smsnumber>"
        "<smsprovider><id>5</id><name>p</name></smsprovider>"
        "<smsnumber><number>2</number><policy>7</policy><provider>5</provider></smsnumber>"
        "<macs><adr>001122334455</adr><user>a9</user></macs>"
        "<macs><adr>aabbccddeeff</adr><user>a9 nobody a10</user></macs>"
        "<group><name>g1</name><permission><name>p</name><scope>s</scope></permission></group>"
        "<group><name>g2</name></group>"
        "<dial_plan><name>dp</name><dial_plan_entry><trunk>gw</trunk><pattern>*</pattern></dial_plan_entry></dial_plan>"
        "<did><name>+1555</name><type>did</type><trunk>gw</trunk><wav>$s/../../etc/passwd</wav></did>"
        "<cdr><ext><u>a9</u></ext><obj><u>a9 nobody a10</u></obj><x/><trunk><x>a10</x></trunk></cdr>");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(domain_alias.find_all(domain_alias_domain, str(tenant)).size(), 1u) << "aliases are not taken";
    int_set numbers = smsnumber.find_all(str("domain"), str(tenant));
    ASSERT_EQ(numbers.size(), 2u);
    int provider = smsprovider.find(str("domain"), str(tenant));
    EXPECT_EQ(s(smsnumber.get(numbers.front(), str("provider"))), "0") << "before its provider";
    EXPECT_EQ(s(smsnumber.get(numbers.back(), str("provider"))), s(str(provider)));
    EXPECT_EQ(s(smsnumber.get(numbers.back(), str("policy"))), "0");
    EXPECT_EQ(s(macs.get(foreign, str("domain"))), s(str(other))) << "a foreign phone stays";
    int mac = macs.find(str("adr"), str("aabbccddeeff"));
    ASSERT_GT(mac, 0);
    EXPECT_EQ(s(macs.get(mac, str("user"))), s(str(a10) + " " + str(a9))) << "ids ordered as text";
    EXPECT_FALSE(groups.exists(old_group)) << "groups are replaced";
    int_set gs = groups.find_all(str("domain"), str(tenant));
    EXPECT_EQ(gs.size(), 2u);
    EXPECT_EQ(group_permissions.find_all(str("ref"), str(gs.front())).size(), 1u);
    int plan = dial_plan.find(str("domain"), str(tenant));
    int entry = dial_plan_entry.find(str("id"), str(plan));
    EXPECT_EQ(s(dial_plan_entry.get(entry, str("trunk"))), s(str(global))) << "a global trunk resolves";
    int did = user_alias.find(str("name"), str("+1555"));
    EXPECT_EQ(s(user_alias.get(did, str("trunk"))), s(str(global)));
    EXPECT_EQ(s(user_alias.get(did, str("wav"))), s(format_text("recordings/alias%d.wav", {format_arg_int(did)})));
    int_set records = cdr.find_all(str("d"), str(tenant));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(s(cdr.get(records.front(), str("u"))), s(str(a9) + " " + str(a10)));
    EXPECT_EQ(cdre.find_all(str("d"), str(tenant)).size(), 1u) << "ext before obj";
    int trunk_part = cdrt.find(str("d"), str(tenant));
    EXPECT_EQ(s(cdrt.get(trunk_part, str("x"))), s(str(a10)));
}

TEST_F(tenant_restore_test, accounts_in_both_forms) {
    int existing = account_rows::add_extension(tenant, "taken", "pw");
    (void)existing;
    str greeting("GREETING-3"), second("GREETING-2"), name_audio("NAME");
    str members = member(str("g2"), second) + member(str("g3"), greeting) + member(str("nm"), name_audio) +
                  member(str("m1"), str("MSG")) + member(str("name-old"), str("OLDNAME")) +
                  member(str("personal2-old"), str("OLD2"));
    int status = restore_doc(
        "<users><type>extensions</type><primary-name><name>taken</name></primary-name>"
        "<body><messages><filename>m1</filename><type>vmail</type></messages></body></users>"
        "<users><type>extensions</type><primary>100</primary><pd>Front</pd><secondary>200 300</secondary>"
        "<ad>Two</ad><secondary>201 301</secondary><epid>e1</epid>"
        "<body><personal_greetings>0 g2 g3</personal_greetings><personal>3</personal><name_use>nm</name_use>"
        "<mac>001122334455 00112233445</mac>"
        "<messages><filename>m1</filename><type>vmail</type><new>true</new></messages></body>"
        "<chat><remote>@taken</remote><local>@ghost</local><user>100</user><new>1</new>"
        "<c><i>1</i><t>aGk=</t></c></chat></users>"
        "<users><type>colines</type><primary-name><name>co</name></primary-name><body><trunk>none</trunk></body></users>"
        "<users><type>extensions</type><primary>old</primary>"
        "<body><prompts>{&quot;name&quot;:true}</prompts><messages><filename>../../etc/passwd</filename></messages>"
        "<messages><filename>/etc/shadow</filename></messages></body></users>"
        "<users><type>acds</type><primary-name><name>q</name></primary-name>"
        "<body><wavfile0>$s/a/../../x</wavfile0><wavfile1>g2</wavfile1></body></users>",
        members);
    ASSERT_EQ(status, 0);
    int a = alias_user("100");
    ASSERT_GT(a, 0);
    EXPECT_EQ(alias_user("201"), a) << "the last secondary counts";
    EXPECT_EQ(alias_user("200"), 0);
    int two = user_alias.find(str("name"), str("201"));
    EXPECT_EQ(s(user_alias.get(two, str("display"))), "Two");
    int first = user_alias.find(str("name"), str("100"));
    EXPECT_EQ(s(user_alias.get(first, str("display"))), "Front");
    int ext = users.get(a, users_id).to_int();
    EXPECT_EQ(s(extensions.get(ext, str("prompts"))), "{\"personal2\":true,\"personal3\":true,\"greeting\":\"3\",\"name\":true}");
    EXPECT_EQ(s(load_file(str("recordings/personal") + str(a) + "-3.wav")), s(greeting));
    EXPECT_EQ(s(load_file(str("recordings/name") + str(a) + ".wav")), s(name_audio));
    EXPECT_EQ(s(users.get(a, str("epid"))).empty(), false);
    EXPECT_EQ(s(extensions.get(ext, str("vm_indicator"))).substr(0, 1), "1");
    int mac = macs.find(str("adr"), str("001122334455"));
    EXPECT_GT(mac, 0);
    EXPECT_EQ(macs.find(str("adr"), str("00112233445")), 0) << "11 characters";
    int_set msgs = messages.find_all(str("user"), str(a));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(s(load_file(messages.get(msgs.front(), str("filename")))), "MSG");
    int taken = alias_user("taken");
    EXPECT_EQ(messages.find_all(str("user"), str(taken)).size(), 0u) << "a taken name leaves no trace";
    int_set hist = chist.find_all(str("u"), str(a));
    ASSERT_EQ(hist.size(), 1u);
    EXPECT_EQ(s(chist.get(hist.front(), str("n"))), s(str("@") + str(taken)));
    EXPECT_EQ(s(chist.get(hist.front(), str("e"))), "@ghost");
    int line = chat.find(str("r"), str(hist.front()));
    EXPECT_EQ(s(chat.get(line, str("t"))), "hi");
    int old = alias_user("old");
    ASSERT_GT(old, 0);
    EXPECT_EQ(s(load_file(str("recordings/name") + str(old) + ".wav")), "OLDNAME") << "older form";
    EXPECT_EQ(s(load_file(str("recordings/personal") + str(old) + "-2.wav")), "OLD2");
    for (int m : messages.find_all(str("user"), str(old)))
        EXPECT_EQ(messages.get(m, str("filename")).length(), 0) << "a path the document chose is dropped";
    int co = alias_user("co");
    ASSERT_GT(co, 0);
    EXPECT_FALSE(colines.exists(users.get(co, users_id).to_int())) << "its trunk is missing";
    EXPECT_TRUE(test_log::logged("Trunk none not found, removing CO-line co"));
    int q = alias_user("q");
    int queue = users.get(q, users_id).to_int();
    EXPECT_EQ(acds.get(queue, str("wavfile0")).length(), 0) << "a kept reference with .. is dropped";
    EXPECT_EQ(s(acds.get(queue, str("wavfile1"))), s(format_text("recordings/acd1_%d.wav", {format_arg_int(q)})));
}

TEST_F(tenant_restore_test, recordings_keep_their_audio_and_moh) {
    ctrl_write_setting(setting_record_location, str("/var/rec"));
    int system_moh = mohs.new_row(false);
    mohs.set(system_moh, str("name"), str("sys"), false, false);
    str members = member(str("1"), str("AUDIO1")) + member(str("2"), str("AUDIO2")) + member(str("3"), str("AUDIO3")) +
                  member(str("4"), str("MOH")) + member(str("5"), str("SYS"));
    int status = restore_doc(
        "<recordings><rec><f>1</f><location>recordings/a.wav</location></rec>"
        "<rec><f>2</f><location>../../etc/x.mp3</location></rec>"
        "<rec><f>3</f><location>/elsewhere/b.wav</location></rec><other/></recordings>"
        "<mohs><name>m</name><type>file</type><file>4</file><domain>true</domain></mohs>"
        "<mohs><name>sys</name><type>file</type><file>5</file><domain>false</domain></mohs>"
        "<mohs><name>stream</name><type>stream</type><domain>true</domain></mohs>",
        members);
    ASSERT_EQ(status, 0);
    std::vector<std::string> places;
    for (int id : recs.find_all(str("d"), str(tenant))) places.push_back(s(recs.get(id, str("f"))));
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0], "recordings/a.wav");
    EXPECT_EQ(s(load_file(str("recordings/a.wav"))), "AUDIO1");
    EXPECT_EQ(places[1].rfind("recordings/restored-", 0), 0u) << places[1];
    EXPECT_EQ(places[1].substr(places[1].size() - 4), ".mp3");
    EXPECT_EQ(s(load_file(str(places[1].c_str()))), "AUDIO2");
    EXPECT_EQ(s(load_file(str(places[2].c_str()))), "AUDIO3");
    EXPECT_FALSE(file_not_empty(str("../../etc/x.mp3")));
    int moh = mohs.find(str("domain"), str(tenant));
    ASSERT_GT(moh, 0);
    EXPECT_EQ(s(load_file(mohs.get(moh, str("file")))), "MOH");
    int system_count = 0;
    for (int id = mohs.first(); id > 0; id = mohs.next(id))
        if (mohs.get(id, str("domain")).empty()) system_count++;
    EXPECT_EQ(system_count, 1) << "a system MoH of that name is there";
    EXPECT_EQ(mohs.find_all(str("domain"), str(tenant)).size(), 1u) << "a stream has no member";
}

TEST_F(tenant_restore_test, no_restore_while_a_backup_runs) {
    int download = http_request_create()->id;
    backup_job_start(tenant, download, {}, str());
    ASSERT_NE(backup_job_find(download), nullptr);
    EXPECT_EQ(restore_doc(""), 409);
    backup_jobs_clear();
    EXPECT_EQ(restore_doc(""), 0);
}

TEST_F(tenant_restore_test, large_record_sections_go_in_passes) {
    std::string rows;
    for (int i = 0; i < 450; i++) rows += "<obj><i>c" + std::to_string(i) + "</i></obj>";
    std::string doc = "<cdr>" + rows + "</cdr>";
    int connection = http_request_create()->id;
    ASSERT_EQ(tenant_restore_start(tenant, connection, member(str("domain.xml"), document(doc.c_str())), str()), 0);
    EXPECT_EQ(tenant_restore_start(tenant, http_request_create()->id, member(str("domain.xml"), document("")), str()),
              409);
    int download = http_request_create()->id;
    backup_job_start(tenant, download, {}, str());
    EXPECT_EQ(backup_job_find(download), nullptr) << "no backup while the tenant is restored";
    int passes = 0;
    while (restore_running_for(tenant)) {
        restore_timer();
        passes++;
        if (restore_running_for(tenant)) {
            EXPECT_LE(cdr.find_all(str("d"), str(tenant)).size(), size_t(passes) * restore_rows_per_pass);
        }
    }
    EXPECT_EQ(cdr.find_all(str("d"), str(tenant)).size(), 450u);
    EXPECT_GE(passes, 3);
}

}  // namespace
