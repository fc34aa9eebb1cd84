// Every ended leg's CDR: rows of cdrt, cdre and recs with their marks and
// limits, deliveries by scheme (also for a leg with neither trunk nor
// extension), and the texts that leave: SOAP and JSON bodies, the trunk CDR
// mail, the extension CDR mail and the TCP line.
#include "calls/cdr_leg_delivery.h"
#include "calls/cdr_records.h"
#include "calls/mos_histograms.h"
#include "clients/email_client.h"
#include "config/columns/cdre.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/columns/emails.h"
#include "config/columns/extensions.h"
#include "config/columns/recs.h"
#include "config/columns/trunks.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/mime_parts.h"
#include "clients/plain_client.h"
#include "clients/webclient.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "calls/call_control.h"
#include "calls/call_facts.h"
#include "media/call_port_media.h"
#include "media/packet_capture.h"
#include "sip/call_ports.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/call_port_rows.h"
#include "tests/calls/calls_fixture.h"
#include "tests/calls/cdr_test_util.h"
#include "calls/call_records.h"
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace cdr_writer_test {

namespace {

using cdr_test::text;

// Reads a whole file in binary, so line ends stay as written. A file that does not exist gives an
// empty string as well, which is how the tests state that an entry of the delivery list wrote
// nothing.
std::string file_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The two sides report 4.2 and 3.9. In tenths their mean is 40.5, and the trunk row is expected to
// hold 41.
const char* report = "LocalMetrics:\r\nQualityEst:MOSCQ=4.2\r\nRemoteMetrics:\r\nQualityEst:MOSCQ=3.9\r\n";

// The mail the SMTP queue holds in its row: recipients, headers, the text
// and the attachments, each part decoded from its Base64.
struct queued_mail {
    std::string addresses;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attachments;  // file name, content
    // Gives the value of the first header with exactly this name, case included, and an empty
    // string when there is none.
    std::string header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return std::string();
    }
};

// Rebuilds the mail from the last row of the queue table, so a test must call it right after the
// mail it wants to see. Nothing is sent for this; the row's header, body and boundary are enough.
queued_mail last_queued_mail() {
    queued_mail mail;
    int row = 0;
    // Walks to the end and keeps the last id. It stays 0 for an empty table, and the caller then
    // gets a mail with empty members.
    for (int r = emails::rows.first(); r; r = emails::rows.next(r)) row = r;
    if (!row) return mail;
    mail.addresses = text(emails::rows.get(row, emails::addresses));
    // The header cell is a JSON array of two-element arrays, name then value. Elements of another
    // size are passed over.
    json_value list = json_value::from_text(emails::rows.get(row, emails::header));
    for (const json_value& pair : list.array_items()) {
        const std::vector<json_value>& items = pair.array_items();
        if (items.size() == 2) mail.headers.emplace_back(text(items[0].text_value()), text(items[1].text_value()));
    }
    std::string type = mail.header("Content-Type");
    str body = emails::rows.get(row, emails::body);
    size_t b = type.find("boundary=\"");
    // Without a boundary the mail has a single part, and the whole body is the Base64 of its text.
    if (b == std::string::npos) {
        mail.text = text(base64_decode(body));
        return mail;
    }
    // The 10 is the length of boundary=" including the quote. With b at 17 the value starts at 27,
    // and a closing quote at 33 leaves 33 - 10 - 17 = 6 characters.
    std::string boundary = type.substr(b + 10, type.find('"', b + 10) - b - 10);
    std::vector<str> parts = mime_split_parts(body, str(boundary.c_str()));
    // Starts at 1 because the first piece is what stands before the first boundary line, not a
    // part of the mail.
    for (size_t i = 1; i < parts.size(); i++) {
        std::string p = text(parts[i]);
        size_t end = p.find("\r\n\r\n");
        // An empty line ends the part's headers. The 4 skips its two line breaks, and the rest is
        // Base64.
        std::string head = p.substr(0, end), content = text(base64_decode(str(p.substr(end + 4).c_str())));
        size_t f = head.find("filename=");
        // A part without a file name is the mail's text; were there several, the last would win.
        if (f == std::string::npos) {
            mail.text = content;
            continue;
        }
        std::string name = head.substr(f + 9);
        // The 9 above is the length of filename=. The name ends at a line break or at the
        // semicolon before a further parameter, and surrounding quotes are taken off next.
        name = name.substr(0, name.find_first_of("\r\n;"));
        if (!name.empty() && name.front() == '"') name = name.substr(1, name.size() - 2);
        mail.attachments.emplace_back(name, content);
    }
    return mail;
}

// Fixture for legs that have ended. A test sets the delivery list, builds a leg with ended_leg,
// may add cells to it and then calls end, which writes the rows and starts the deliveries. The
// results are read from the tables, from files in the working directory, from the client counts or
// from the mail queue.
class cdr_writer_test : public calls_test {
protected:
    void SetUp() override {
        calls_test::SetUp();
        cdr_test::zones_load();
        ext = add_extension({"201"});
        trunk = trunks::rows.new_row(false);
        trunks::rows.set(trunk, trunks::name, str("carrier"), false, false);
        // The web, plain and mail clients and the mail table outlive a single test, so they are
        // emptied here as well as after it. The tests compare exact counts, which leftovers would
        // spoil.
        webclient_reset_all();
        plain_clients_clear();
        email_clients_clear();
        emails::rows.delete_all_rows();
    }
    void TearDown() override {
        webclient_reset_all();
        plain_clients_clear();
        email_clients_clear();
        timezones_reset();
        calls_test::TearDown();
    }
    // Builds a call with one leg and returns the leg's id; no record is written until end is
    // called, so a test can still change the leg. An extension of 0 and on_trunk false leave the
    // leg without either. connect_ago is a number of seconds as text, and null means the leg was
    // not connected.
    int ended_leg(const char* call_id, int extension, bool on_trunk, bool inbound, const char* connect_ago) {
        int c = add_call("extcall");
        cobjs.set(c, cobj_col::call_id, str(call_id));
        cobjs.set(c, cobj_col::from, str("\"Smith, John\" <sip:+12125550100@example.com>"));
        cobjs.set(c, cobj_col::to, str("<sip:201@example.com>"));
        int l = add_leg(c, 1, extension, inbound);
        legs.set(l, leg_col::sip_call_id, str(call_id));
        // Times are in microseconds, so this start lies 30 seconds back, before any connect time
        // the tests pass.
        legs.set(l, leg_col::start_time, usec_time(usec_time::now().v - 30000000u));
        if (connect_ago) legs.set(l, leg_col::connect_time, usec_time(usec_time::now().v - uint64_t(atoi(connect_ago)) * 1000000u));
        if (on_trunk) legs.set(l, leg_col::trunk, str(long(trunk)));
        calls.push_back(c);
        return l;
    }
    void end(int l) { cdr_write_leg(legs.get(l, leg_col::call), l); }
    // The list is one text with the entries parted by spaces, each beginning with its scheme.
    void set_list(const char* list) { tenant_set("cdr_adr", list); }
    int ext = 0, trunk = 0;
    std::vector<int> calls;
};

TEST_F(cdr_writer_test, a_leg_with_neither_trunk_nor_extension_is_still_delivered) {
    // The second entry takes trunk legs, so this leg must reach the first file and leave the other
    // unwritten.
    set_list("file:none.csv filet:trunk.csv");
    int l = ended_leg("n1@x", 0, false, true, nullptr);
    end(l);
    EXPECT_EQ(cdrt::rows.row_count(), 0);
    EXPECT_EQ(cdre::rows.row_count(), 0);
    std::string f = file_text("none.csv");
    EXPECT_EQ(std::count(f.begin(), f.end(), '\n'), 2) << f;   // the header and the line
    EXPECT_TRUE(file_text("trunk.csv").empty());
}

TEST_F(cdr_writer_test, trunk_row_mos_and_histograms) {
    // Two entries that differ in direction. The inbound leg below may fill in.csv alone; the
    // outbound one later fills out.csv.
    set_list("fileti:in.csv fileto:out.csv");
    int l = ended_leg("t1@x", 0, true, true, "10");
    // The report must be in the leg's row before end, which works the rating out while it writes
    // the record.
    legs.set(l, leg_col::quality_report, str(report));
    // The sum is taken before the call because the histograms are not reset by this fixture. It
    // has to grow once the rated leg is counted.
    size_t before = mos_system_histogram().slots.size() + mos_trunk_histograms().count(trunk);
    end(l);
    int row = cdrt::rows.first();
    ASSERT_GT(row, 0);
    EXPECT_EQ(text(cdrt::rows.get(row, cdrt::mos)), "41");
    EXPECT_EQ(text(cdrt::rows.get(row, cdrt::o)), "I");
    EXPECT_EQ(text(cdrt::rows.get(row, cdrt::i)), std::to_string(trunk));
    EXPECT_EQ(mos_trunk_histograms().count(trunk), 1u);
    EXPECT_GT(mos_system_histogram().slots.size() + mos_trunk_histograms().count(trunk), before);
    EXPECT_FALSE(file_text("in.csv").empty());
    EXPECT_TRUE(file_text("out.csv").empty());
    // Without a quality report the row says NR instead of a number, so an unrated call cannot be
    // mistaken for a badly rated one.
    int unrated = ended_leg("t2@x", 0, true, false, nullptr);
    end(unrated);
    EXPECT_EQ(text(cdrt::rows.get(cdrt::rows.last(), cdrt::mos)), "NR");
    EXPECT_FALSE(file_text("out.csv").empty());
}

TEST_F(cdr_writer_test, extension_rows_duplicate_marks_and_limit) {
    // Two ringing devices of one call, neither connected: the first row stays unmarked.
    int a = ended_leg("d1@x", ext, false, false, nullptr);
    end(a);
    int b = ended_leg("d1@x", ext, false, false, nullptr);
    end(b);
    // The rows of one call share the cid. The front of the set is the lower id and so the first
    // device, the back is the second.
    int_set rows = cdre::rows.find_all(cdre::cid, str("d1@x"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(cdre::rows.get(rows.front(), cdre::dl).empty());
    EXPECT_EQ(text(cdre::rows.get(rows.back(), cdre::dl)), "true");
    EXPECT_EQ(text(cdre::rows.get(rows.front(), cdre::ct)), "r");
    EXPECT_EQ(text(cdre::rows.get(rows.front(), cdre::sd)).size(), 8u);
    // A connected one makes every other row marked.
    int c = ended_leg("d1@x", ext, false, false, "5");
    end(c);
    rows = cdre::rows.find_all(cdre::cid, str("d1@x"));
    // Counts the rows without a mark. There must be exactly one, and its filled c cell shows that
    // it is the connected device, although its row was written last.
    int unmarked = 0;
    for (int r : rows)
        if (cdre::rows.get(r, cdre::dl).empty()) {
            unmarked++;
            EXPECT_FALSE(cdre::rows.get(r, cdre::c).empty());
        }
    EXPECT_EQ(unmarked, 1);
    // The rows of an account placing calls are "d"; max_cdrs "0" deletes all of them.
    user_set(ext, "max_cdrs", "0");
    // The rows so far are the three of d1, and this call adds a fourth before the limit is
    // applied. With a limit of 0 even the new row goes, hence the 4 in the log line.
    int placed = ended_leg("d2@x", ext, false, true, nullptr);
    end(placed);
    EXPECT_EQ(cdre::rows.count(cdre::u, str(long(ext))), 0);
    EXPECT_TRUE(test_log::logged("CDR: Deleted 4 records for 201 because of limit 0"));
}

TEST_F(cdr_writer_test, the_limit_deletes_the_oldest_rows_of_the_account_alone) {
    // Rows of a neighbour in the tenant and of an account of the same name in
    // another tenant come between the extension's, older than its oldest.
    int neighbour = add_extension({"202"});
    int other_tenant = domains::rows.new_row(false);
    domains::rows.set(other_tenant, domains::name, str("other.example.com"), false, false);
    // Has the same number, 201, but its own account id and tenant. Matching rows by name would
    // delete this account's records too.
    int stranger = account_rows::add_account(other_tenant, "extensions", extensions::rows.new_row(false), {"201"});
    struct limit_case {
        const char* name;
        int rows_before;   // the extension's rows before the call ends
        const char* limit;
        bool restart;      // the table opened anew before the call ends
        int deleted;
    };
    // The new row counts against the limit, so the number deleted is rows_before + 1 - limit, or 0
    // when that is negative. Five rows and a limit of 3 give 5 + 1 - 3 = 3; two rows and a limit
    // of 1 give 2.
    const limit_case cases[] = {
        {"below the limit", 1, "3", false, 0},
        {"at the limit", 2, "3", false, 0},
        {"one past the limit", 3, "3", false, 1},
        {"a lowered limit", 5, "3", false, 3},
        {"past the limit after a restart", 4, "3", true, 2},
        {"a limit of one after a restart", 2, "1", true, 2},
    };
    // Runs on through all cases, so a call id is not used twice and find gives the row of the
    // current case.
    int serial = 0;
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table and the log are emptied for each case, since a deletion line left from an
        // earlier case could satisfy the check at the end.
        cdre::rows.delete_all_rows();
        log_clear();
        std::vector<int> own;
        int_set others;
        // Each round adds a neighbour's row, one of the extension and a stranger's. The ids are
        // therefore interleaved, and deleting a plain range of ids would hit the others.
        for (int i = 0; i < c.rows_before; i++) {
            std::string key = "old" + std::to_string(++serial) + "@x";
            others.insert(cdr_test::add_row(cdre::rows, {{"cid", key.c_str()}, {"u", std::to_string(neighbour).c_str()},
                                                         {"d", std::to_string(tenant).c_str()}}));
            own.push_back(cdr_test::add_row(cdre::rows, {{"cid", key.c_str()}, {"u", std::to_string(ext).c_str()},
                                                         {"d", std::to_string(tenant).c_str()}}));
            others.insert(cdr_test::add_row(cdre::rows, {{"cid", key.c_str()}, {"u", std::to_string(stranger).c_str()},
                                                         {"d", std::to_string(other_tenant).c_str()}}));
        }
        // Opening the table again from its directory drops what was held in memory, so the oldest
        // rows must be found from the saved ones. add_row saves each row, which makes this
        // possible.
        if (c.restart) cdre::rows.open(cdre::rows.directory());
        user_set(ext, "max_cdrs", c.limit);
        std::string key = "new" + std::to_string(++serial) + "@x";
        end(ended_leg(key.c_str(), ext, false, false, nullptr));
        // Looked up by its own call id, the new row is added last, so own runs from oldest to
        // newest.
        int newest = cdre::rows.find(cdre::cid, str(key.c_str()));
        ASSERT_GT(newest, 0);
        own.push_back(newest);
        int_set kept;
        // The first deleted entries of own are the ones that must be gone. With six ids and 3
        // deleted, own[3] to own[5] remain.
        for (size_t i = size_t(c.deleted); i < own.size(); i++) kept.insert(own[i]);
        EXPECT_EQ(text(cdre::rows.find_all(cdre::u, str(long(ext))).to_text()), text(kept.to_text()));
        // Collects the other accounts' rows that still exist. Comparing with the full set shows
        // that none was taken, and the text form names the ids on failure.
        int_set still;
        for (int id : others)
            if (cdre::rows.exists(id)) still.insert(id);
        EXPECT_EQ(text(still.to_text()), text(others.to_text()));
        std::string line = "CDR: Deleted " + std::to_string(c.deleted) + " records for 201 because of limit " + c.limit;
        // The line is expected exactly when something was deleted; a case that stays within the
        // limit must not log it.
        EXPECT_EQ(test_log::logged(line.c_str()), c.deleted > 0);
    }
}

// A call that lasts keeps its leg's SIP packet log packed on the port: its
// records hold the trace a short call's would, byte for byte, whether the
// leg ends before its port or after it (the port erased first, when the leg
// lets go of it).
TEST_F(cdr_writer_test, the_trace_of_a_packed_sip_packet_log_is_the_whole_log) {
    // The two orders in which a call can be taken down. They reach the log by different ways: from
    // the port while it still exists, or from the leg's row after the port has handed it over.
    enum class ending { leg_first, port_erased_first };
    struct ending_case {
        ending how;
        const char* name;
    } cases[] = {{ending::leg_first, "leg first"},
                 {ending::port_erased_first, "port erased first"}};
    // The call handling's own answers: a port's leg, its row's log, the
    // erasure that hangs up the port's call.
    call_facts_register();
    // The row starts empty and gets the two answers this test needs. They are filled in before
    // apply puts the row to use.
    stand_in_rows::scoped_events_row events{stand_in_rows::scoped_events_row::from_empty{}};
    events.row.call_object = call_facts_port_call_object;
    events.row.leg = call_facts_port_leg;
    events.apply();
    // The media engine's step of the erase pass that hands the leg's row its log.
    stand_in_rows::scoped_media_row media;
    // Erasing a port must move its packed log into the leg's row, as the log would be lost with
    // the port otherwise. The real unpacking function is called, so the test covers it.
    media.row.unpack_leg_log = [](const call_port& port, call_port_offer&) { pcap_unpack_leg_log(port); };
    media.apply();
    terminate_port_call.provide(port_call_terminate);
    int n = 0;
    for (const ending_case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string call_id = "packed-" + std::to_string(++n) + "@x";
        int index = allocate_call_port(str(call_id.c_str()));
        int l = ended_leg(call_id.c_str(), ext, false, true, "20");
        // Ties the leg to its port. This must come before the first packet, because the log is
        // looked for in the row of the port's leg.
        legs.set(l, leg_col::port_key, str(long(index)));
        ip_port phone(ip_adr_from_text(str("192.0.2.1")), 5060), us(ip_adr_from_text(str("192.0.2.2")), 5062);
        // Adds one packet and looks the port up each time instead of keeping a pointer across the
        // packing calls. The direction decides which address is the sender. The offsets 1 to 4
        // microseconds give the packets a fixed order and the same times on every run.
        auto add = [&](bool in, const str& message, uint32_t us_after) {
            call_port* p = call_port_find(index);
            ASSERT_NE(p, nullptr);
            pcap_add_sip_packet(*p, in, message, in ? phone : us, in ? us : phone,
                                usec_time(1700000000000000ull + us_after));
        };
        // 400 bytes per message make the first two packets longer than 800 bytes together, which
        // is checked below before the packing is tried.
        str filler(char('v'), 400);
        add(true, str("INVITE sip:201@x SIP/2.0\r\nCall-ID: ") + str(call_id.c_str()) + str("\r\n") + filler, 1);
        add(false, str("SIP/2.0 200 OK\r\n") + filler, 2);
        // The unpacked log as a short call leaves it in the leg row.
        str whole = legs.get(l, leg_col::sip_trace);
        ASSERT_GT(whole.length(), 800);
        // Packing moves the log from the leg's cell to the port, so the empty cell is the sign
        // that it took place.
        pcap_pack_logs_now();
        ASSERT_TRUE(legs.get(l, leg_col::sip_trace).empty()) << "the port holds it packed";
        add(true, str("ACK sip:201@x SIP/2.0\r\n") + filler, 3);
        pcap_pack_logs_now();   // packed again with what came since
        // Added after the second packing and not packed again. At the end the log thus consists of
        // packed data and a plain remainder, and both must be joined in the right order.
        add(false, str("BYE sip:201@x SIP/2.0\r\n") + filler, 4);
        EXPECT_TRUE(legs.get(l, leg_col::sip_trace).empty());
        if (k.how == ending::port_erased_first) {
            // Erasing takes two steps: the first call marks the port and the pending pass then
            // removes it. The check after them makes sure that the port is really gone.
            call_port::erase_call_port(index);
            erase_pending_call_ports();
            ASSERT_EQ(call_port_find(index), nullptr);
            EXPECT_TRUE(legs.get(l, leg_col::port_key).empty()) << "the leg let go of the port";
        }
        // Read before end, so the comparison further down sees what the erasure left in the row
        // and not something the record writer put there.
        str logged = legs.get(l, leg_col::sip_trace);
        end(l);
        int row = cdre::rows.find(cdre::i, str(call_id.c_str()));
        ASSERT_GT(row, 0);
        str trace = cdre::rows.get(row, cdre::trace);
        // The record must begin with the very bytes the log had before it was packed. The later
        // ACK and BYE are then looked for by their first words.
        EXPECT_EQ(text(trace.left(whole.length())), text(whole));
        EXPECT_NE(trace.find(str("ACK sip:201@x")), -1);
        EXPECT_NE(trace.find(str("BYE sip:201@x")), -1);
        // In the log a line break follows each message. The trace ending in the full 400 bytes and
        // this break shows that the last packet was not cut.
        str tail = filler + str("\r\n");
        EXPECT_EQ(text(trace.substr(trace.length() - tail.length())), text(tail));
        if (k.how == ending::port_erased_first) {
            EXPECT_EQ(text(logged), text(trace)) << "the leg row holds it whole";
        }
        // In the leg-first case the port still exists here and is erased, so the next case starts
        // without it.
        if (call_port_find(index)) {
            call_port::erase_call_port(index);
            erase_pending_call_ports();
        }
    }
    // Takes back the function provided above, so later tests do not reach it.
    terminate_port_call.provide(nullptr);
}

TEST_F(cdr_writer_test, idle_time_since_the_previous_connected_call) {
    int first = ended_leg("i1@x", ext, false, false, "20");
    end(first);
    // This leg connected 5 seconds ago, while the first one ended only just now. The gap would be
    // negative and is held at 0.
    int second = ended_leg("i2@x", ext, false, false, "5");
    end(second);
    // The previous call ended just now and this one connected 5 seconds ago.
    EXPECT_EQ(text(cdre::rows.get(cdre::rows.last(), cdre::idle)), "0");
    // A leg that was not connected has no moment up to which idle time could run, so the cell
    // stays empty, which differs from the 0 above.
    int never = ended_leg("i3@x", ext, false, false, nullptr);
    end(never);
    EXPECT_TRUE(cdre::rows.get(cdre::rows.last(), cdre::idle).empty());
}

TEST_F(cdr_writer_test, recordings_skip_remote_destinations) {
    int l = ended_leg("r1@x", ext, false, false, "5");
    // Three recordings, of which the last two name a SIP address and a trunk instead of a file.
    // Only the first may leave a row, an entry in the mail's location line and its users.
    legs.set(l, leg_col::recordings,
             str("[{\"id\":\"1\",\"filename\":\"recordings/a.wav\",\"codec\":\"pcmu\",\"extension\":201,\"group\":0,"
                 "\"duration\":\"4\"},{\"id\":\"2\",\"filename\":\"sips:rec@x\"},{\"id\":\"3\",\"filename\":\"trunk:5\"}]"));
    set_list("mailto:ops@example.com");
    ctrl_write_setting(setting_email_from, str("pbx@example.com"));
    end(l);
    ASSERT_EQ(recs::rows.row_count(), 1);
    int r = recs::rows.first();
    EXPECT_EQ(text(recs::rows.get(r, recs::f)), "recordings/a.wav");
    EXPECT_EQ(text(recs::rows.get(r, recs::e)), "201");
    // Group 0 means no group and leaves the cell empty, while the mail below still writes it as 0
    // under RecordUsers to keep its place in the list.
    EXPECT_TRUE(recs::rows.get(r, recs::a).empty());
    EXPECT_EQ(text(recs::rows.get(r, recs::D)), "4");
    queued_mail mail = last_queued_mail();
    EXPECT_NE(mail.addresses.find("ops@example.com"), std::string::npos) << mail.addresses;
    std::string body = mail.text;
    EXPECT_NE(body.find("RecordLocation: recordings/a.wav\r\nRecordUsers: 0\r\nRecordAgents: 201\r\n"), std::string::npos)
        << body;
}

TEST_F(cdr_writer_test, schemes_compared_lower_cased_and_entries_ended_at_line_breaks) {
    // The blank in front and the line break behind must not become part of the scheme or the
    // address. One pending web request shows that the entry was understood.
    set_list(" json://127.0.0.1:9/cdr\r\n");
    end(ended_leg("s1@x", 0, false, false, nullptr));
    EXPECT_EQ(webclient_pending_count(), 1);
    // The first request is dropped so that the next count covers the second list alone.
    webclient_reset_all();
    // Four entries with two deliveries: the capital HTTP counts as http, the unknown scheme is
    // passed over, cdr opens a plain connection and takes the text after the port as its format,
    // and trunk does not apply to a leg without a trunk.
    set_list("HTTP://127.0.0.1:9/x unknown:1 cdr:127.0.0.1:9:$d trunk:127.0.0.2:9");
    end(ended_leg("s2@x", 0, false, false, nullptr));
    EXPECT_EQ(webclient_pending_count(), 1);
    EXPECT_EQ(plain_client_count(), 1);
    EXPECT_TRUE(test_log::logged("The cdr format string is $d"));
    EXPECT_TRUE(test_log::logged("SOAP: Send CDR to 127.0.0.1:9"));
}

TEST_F(cdr_writer_test, file_entries_and_names) {
    // A location with a file extension is used as it stands, in whatever case. Without one, or
    // empty, it gives way to the default pattern of tenant and day.
    EXPECT_EQ(text(cdr_file_pattern(str("var/cdr.TXT"))), "var/cdr.TXT");
    EXPECT_EQ(text(cdr_file_pattern(str(""))), "$c/$m/$d.csv");
    EXPECT_EQ(text(cdr_file_pattern(str("var/cdr"))), "$c/$m/$d.csv");
    ctrl_write_setting(setting_cdr_file_name, str("cdr/$m"));
    // Once the setting is filled it replaces the built-in default for such locations, and .csv is
    // added because the setting has no extension of its own.
    EXPECT_EQ(text(cdr_file_pattern(str("x"))), "cdr/$m.csv");
    // The path climbs out of the working directory. No file may appear there.
    set_list("file:../../x.csv");
    end(ended_leg("f1@x", 0, false, false, nullptr));
    EXPECT_TRUE(file_text("../../x.csv").empty());
    ctrl_write_setting(setting_cdr_file_name, str(""));
    // With the setting emptied again and no location in the entry, the delivery stops with a log
    // line and does not fall back to the default pattern.
    set_list("file:");
    end(ended_leg("f2@x", 0, false, false, nullptr));
    EXPECT_TRUE(test_log::logged("CDR URL: File location is not configured properly"));
}

// One connected inbound leg with fixed values, shared by the body tests below. The ids of the rows
// differ between runs and are passed in; everything else is constant, so whole texts can be
// compared. Changing a value here changes several expected bodies.
cdr_leg golden_leg(int tenant, int ext, int trunk) {
    cdr_leg v;
    v.domain = tenant;
    v.extension = ext;
    v.trunk = str(long(trunk));
    v.trunk_name = str("carrier");
    // The ampersand must be escaped in the SOAP body and stay as it is in JSON and in the mail.
    v.primary_call_id = str("p&1");
    v.call_id = str("c1");
    v.from = str("\"A\" <sip:+12125550100@x>");
    v.to = str("<sip:201@x>");
    v.direction = str("in");
    v.direction_letter = str("I");
    v.type = str("extcall");
    v.cr = str("+12125550100");
    v.cl = str("201");
    v.cc = str("0.12");
    // The fraction is cut and not rounded: 1710493507.5 is printed as 09:05:07.
    v.start = str("1710493507.5");
    v.connect = str("1710493510.0");
    v.end = str("1710497235.0");
    // Equals end less connect: 1710497235 - 1710493510 = 3725 seconds, which is 1:02:05.
    v.duration = 3725;
    // Given in milliseconds, unlike the duration. The bodies round it half up, so 1500 becomes 2.
    v.ring = str("1500");
    v.source = str("udp:127.0.0.5:5060");
    // The four lists run in parallel, one place for each recording. A 0 among the groups or
    // extensions keeps the place of a recording that has none.
    v.recording_ids = {str("12"), str("13")};
    v.recording_locations = {str("a.wav"), str("b.wav")};
    v.recording_groups = {str("0"), str("800")};
    v.recording_extensions = {str("201"), str("0")};
    // Lies below the limit of 30 that the mail test passes, so the mail starts with an alert line.
    v.mos = 28;
    return v;
}

TEST_F(cdr_writer_test, golden_soap_body) {
    std::string soap = text(cdr_soap_document(golden_leg(tenant, ext, trunk)));
    // The record element is compared as one text, so the order of the elements counts too. The
    // envelope around it is not compared.
    std::string inner =
        "<sns:CDR><PrimaryCallID>p&amp;1</PrimaryCallID><CallID>c1</CallID>"
        "<From>&quot;A&quot; &lt;sip:+12125550100@x&gt;</From><To>&lt;sip:201@x&gt;</To><Direction>I</Direction>"
        "<Type>extcall</Type><RemoteParty>+12125550100</RemoteParty><LocalParty>201</LocalParty>"
        "<TrunkName>carrier</TrunkName><TrunkID>" +
        std::to_string(trunk) +
        "</TrunkID><Cost>0.12</Cost><Domain>example.com</Domain><LocalTime>20240315090507</LocalTime>"
        "<TimeStart>20240315090507</TimeStart><RingDuration>2</RingDuration><Extension>201@example.com</Extension>"
        "<TimeConnected>20240315090510</TimeConnected><DurationHHMMSS>1:02:05</DurationHHMMSS>"
        "<Duration>3725</Duration><TimeEnd>20240315100715</TimeEnd><IPAdr>udp:127.0.0.5:5060</IPAdr>"
        "<RecordLocation>a.wav b.wav</RecordLocation><RecordingId>12 13</RecordingId>"
        "<RecordUser>0 800</RecordUser></sns:CDR>";
    EXPECT_NE(soap.find(inner), std::string::npos) << soap;
    EXPECT_EQ(soap.substr(soap.size() - 2), "\r\n");
    // An empty connect time drops the Duration element even though the leg still carries 3725. The
    // recording id differs: its element stays and is merely empty.
    cdr_leg quiet = golden_leg(tenant, ext, trunk);
    quiet.connect = str();
    quiet.recording_ids.clear();
    quiet.recording_locations.clear();
    std::string q = text(cdr_soap_document(quiet));
    EXPECT_EQ(q.find("<Duration>"), std::string::npos);
    EXPECT_NE(q.find("<RecordingId></RecordingId>"), std::string::npos);
}

TEST_F(cdr_writer_test, golden_json_body) {
    std::string json = text(cdr_json_document(golden_leg(tenant, ext, trunk)));
    // Finding the text at position 0 means that the body starts with it. The system value that
    // follows is not constant and is therefore skipped by the next step.
    EXPECT_EQ(json.rfind("{\"action\":\"call-data-record\",\r\n\"System\":\"", 0), 0u) << json;
    std::string rest = json.substr(json.find("\",\r\n\"PrimaryCallID\""));
    // From PrimaryCallID to the closing brace every byte is fixed. Numbers are written as strings,
    // and RecordIds is an array with a single string that holds both ids parted by a space.
    EXPECT_EQ(rest,
              "\",\r\n\"PrimaryCallID\":\"p&1\",\r\n\"CallID\":\"c1\",\r\n\"From\":\"\\\"A\\\" <sip:+12125550100@x>\",\r\n"
              "\"To\":\"<sip:201@x>\",\r\n\"Direction\":\"I\",\r\n\"RemoteParty\":\"+12125550100\",\r\n"
              "\"LocalParty\":\"201\",\r\n\"TrunkName\":\"carrier\",\r\n\"TrunkID\":\"" +
                  std::to_string(trunk) +
                  "\",\r\n\"Cost\":\"0.12\",\r\n\"CMC\":\"\",\r\n\"Domain\":\"example.com\",\r\n"
                  "\"TimeStart\":\"2024-03-15 09:05:07\",\r\n\"TimeConnected\":\"2024-03-15 09:05:10\",\r\n"
                  "\"TimeEnd\":\"2024-03-15 10:07:15\",\r\n\"LocalTime\":\"2024-03-15 09:05:07\",\r\n"
                  "\"DurationHHMMSS\":\"1:02:05\",\r\n\"Duration\":\"3725\",\r\n\"RecordLocation\":\"a.wav b.wav\",\r\n"
                  "\"RecordIds\":[\"12 13\"],\r\n\"RecordUsers\":\"0 800\",\r\n\"Type\":\"extcall\",\r\n"
                  "\"Extension\":\"201\",\r\n\"ExtensionName\":\"" +
                  text(account_display_name(ext)) +
                  "\",\r\n\"IdleDuration\":\"\",\r\n\"RingDuration\":\"2\",\r\n\"HoldDuration\":\"0\",\r\n"
                  "\"IvrDuration\":\"0\",\r\n\"AccountNumber\":\"\",\r\n\"IPAdr\":\"udp:127.0.0.5:5060\",\r\n"
                  "\"Quality\":\"\"}");
    // Here the members stay when the call was not connected: an empty time, 0:00:00 and 0, whereas
    // the SOAP body leaves its duration out.
    cdr_leg quiet = golden_leg(tenant, ext, trunk);
    quiet.connect = str();
    quiet.duration = 0;
    std::string q = text(cdr_json_document(quiet));
    EXPECT_NE(q.find("\"TimeConnected\":\"\",\r\n"), std::string::npos);
    EXPECT_NE(q.find("\"DurationHHMMSS\":\"0:00:00\",\r\n\"Duration\":\"0\""), std::string::npos);
}

TEST_F(cdr_writer_test, trunk_mail_body) {
    cdr_leg v = golden_leg(tenant, ext, trunk);
    // The second argument is the alert limit. The rating of 28 is below 30, so the Alert line
    // comes first.
    std::string body = text(cdr_trunk_mail_body(v, 30));
    EXPECT_EQ(body,
              "Alert: true\r\nFrom: \"A\" <sip:+12125550100@x>\r\nTo: <sip:201@x>\r\nPrimary-CID: p&1\r\nCall-ID: c1\r\n"
              "Direction: I\r\nType: extcall\r\nRemote: +12125550100\r\nLocal: 201\r\nTrunkName: carrier\r\nTrunkID: " +
                  std::to_string(trunk) +
                  "\r\nDomain: example.com\r\nLocalTime: 20240315090507\r\nStart: 20240315090507\r\n"
                  "Connect: 20240315090510\r\nDurationHHMMSS: 1:02:05\r\nDurationSec: 3725\r\nEnd: 20240315100715\r\n"
                  "Cost: 0.12\r\nIPAdr: udp:127.0.0.5:5060\r\nRecordLocation: a.wav b.wav\r\nRecordUsers: 0 800\r\n"
                  "RecordAgents: 201 0\r\n");
    // The comparison is strict: a rating equal to the limit gives no alert, and the body then
    // begins with From.
    v.mos = 30;
    // Without a connect time the whole Connect line is missing, not just its value.
    v.connect = str();
    std::string calm = text(cdr_trunk_mail_body(v, 30));
    EXPECT_EQ(calm.rfind("From: ", 0), 0u);
    EXPECT_EQ(calm.find("Connect:"), std::string::npos);
    // A value far above the limit must not raise the alert either.
    v.mos = 127;
    EXPECT_EQ(text(cdr_trunk_mail_body(v, 30)).find("Alert"), std::string::npos);
}

TEST_F(cdr_writer_test, tcp_line_and_extension_mail) {
    cdr_leg v = golden_leg(tenant, ext, trunk);
    v.cu = str(long(ext));
    v.start_time = str("1710493507");
    EXPECT_EQ(text(cdr_tcp_text(v, str("$d"))), "3725");
    std::string line = text(cdr_tcp_text(v, str("$w$5g$10c$5d")));
    // No separators are added between the codes. The parts are the 14 digits of the time, 201
    // padded to five, the last ten bytes of the remote number, which cut off its +1, and 3725
    // padded to five.
    EXPECT_EQ(line, "20240315090507  2012125550100 3725") << line;
    int row = cdre::rows.new_row(false);
    // Fills the row by column name, without any leg behind it, because the extension mail is made
    // from the stored row alone. The end less the connect time is 59 seconds. The vq cell is not
    // printed in the body but becomes the attachment.
    for (auto [c, val] : std::initializer_list<std::pair<const char*, const char*>>{
             {"o", "I"}, {"f", "<sip:201@x>"}, {"t", "<sip:+12125550100@x>"}, {"r", "<sip:+12125550100@x>"},
             {"s", "1710493507.1"}, {"c", "1710493510.0"}, {"e", "1710493569.0"}, {"p", "udp:1.2.3.4:5060"},
             {"vq", "report"}, {"y", "extcall"}, {"idle", "100"}})
        cdre::rows.set(row, column_named(cdre::rows, str(c)), str(val), false);
    cdre::rows.set(row, cdre::u, str(long(ext)), false);
    cdre::rows.set(row, cdre::d, str(long(tenant)), true);
    // The mail goes to the address of the extension itself, so no delivery list is set in this
    // test.
    type_set(ext, "email_address", "ann@example.com");
    ctrl_write_setting(setting_email_from, str("pbx@example.com"));
    cdr_email_extension(row);
    queued_mail mail = last_queued_mail();
    EXPECT_NE(mail.addresses.find("ann@example.com"), std::string::npos) << mail.addresses;
    std::string body = mail.text;
    EXPECT_EQ(body,
              "From: <sip:201@x>\r\nTo: <sip:+12125550100@x>\r\nDirection: O\r\nType: extcall\r\nDomain: example.com\r\n"
              "Extension: 201\r\nRedirect: <sip:+12125550100@x>\r\nLocalTime: 20240315090507\r\n"
              "Start: 20240315090507\r\nConnect: 20240315090510\r\nDurationHHMMSS: 0:00:59\r\nDurationSec: 59\r\n"
              "End: 20240315090609\r\nIPAdr: udp:1.2.3.4:5060\r\nIdle: 100\r\n");
    // Exactly one attachment, made from the vq cell. The row has no trace cell filled, so no
    // second one may appear.
    ASSERT_EQ(mail.attachments.size(), 1u);
    EXPECT_EQ(mail.attachments[0].first, "report.txt");
    EXPECT_EQ(mail.attachments[0].second, "report");
    EXPECT_EQ(mail.header("Subject"), "CDR for call with <sip:+12125550100@x>");
}

}  // namespace

}  // namespace cdr_writer_test
