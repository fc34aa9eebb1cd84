// The delivery of a new voicemail of one minute (a mu-law WAV of 480,000
// bytes): the gate, then the voicemail e-mail rendered, its subject taken, the
// recording attached and the message composed for the owner's address, the
// chat entry and the activity feed. No outside program delivers the same
// message, so the line compares with a budget.
#include "bench/core/bench_ratio.h"
#include "bench/features/mailbox_bench_setup.h"
#include "clients/email_client.h"
#include "clients/email_template.h"
#include "config/account_change.h"
#include "config/columns/emails.h"
#include "config/columns/messages.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/str.h"
#include "features/voicemail/voicemail_delivery.h"
#include "media/wav_format.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include <cstdio>

namespace {

using namespace mailbox_bench;

str voicemail_template(const str& name, int) {
    if (!(name == "email_voicemail.htm")) return str();
    return str("<html><head><title>New voicemail from {ssi variable from}</title></head><body>"
               "<p>{ssi variable from} left {ssi variable duration} s for {ssi variable to}.</p>"
               "{ssi variable history}</body></html>");
}

}  // namespace

int main() {
    setup_tables();
    domain_file_read.provide(voicemail_template);
    ctrl_write_setting(setting_email_from, str("PBX <pbx@pbx.test>"));
    ctrl_write_setting(setting_email_smtp, str("127.0.0.1:9"));
    account_set_setting(owner, str("email_address"), str("Owner <owner@mx.test>"));
    account_set_setting(owner, str("email_vmail"), str("attach"));
    str wav = wav_header_template(wav_ulaw_mono);
    str audio;
    for (int i = 0; i < 480000; i++) audio.append_char(char(0x55 + (i % 40)));
    wav += audio;
    auto le32 = [&](int at, uint32_t v) {
        for (int b = 0; b < 4; b++) wav.writable_data()[at + b] = char((v >> (8 * b)) & 0xff);
    };
    le32(4, uint32_t(wav.length() - 8));
    le32(40, uint32_t(audio.length()));
    make_parent_directories(str("recordings/x"));
    write_file(wav, str("recordings/msg1.wav"));
    int m = messages::rows.new_row(false);
    messages::rows.set(m, messages::user, str(owner), false, true);
    messages::rows.set(m, messages::type, str("vmail"), false, true);
    messages::rows.set(m, messages::new_, str("true"), false, true);
    messages::rows.set(m, messages::duration, str("60"), false, true);
    messages::rows.set(m, messages::filename, str("recordings/msg1.wav"), false, true);
    messages::rows.set(m, messages::callid, str("bench@pbx"), false, true);
    messages::rows.set(m, messages::start, usec_time::now().to_text(), false, true);
    messages::rows.set(m, messages::from, str("\"Caller\" <sip:100@example.com>"), true, true);
    voicemail_check_and_send(m);
    if (emails::rows.row_count() != 1) {
        fprintf(stderr, "vm_delivery: %d mails\n", emails::rows.row_count());
        return 1;
    }
    double us = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++) {
            voicemail_check_and_send(m);
            emails::rows.delete_all_rows();
            email_clients_clear();
        }
    });
    bench::print_budget("vm_delivery", us, 2000, "us");
    return 0;
}
