#!/usr/bin/env bash
# Feature codes that change the caller's account, dialled by sipp from
# 127.0.88.2 as 100, 101 or 102 of the tenant pbx.test (default codes, a hunt
# group 700 and a queue 800), or as 100 of the tenant pin.test, which asks
# for the PIN before every recording (but not of a code from the own phone).
# One table row a call: the code, the state it enters, the prompt the caller
# must hear, the cells the rows the daemon saves must then hold and the
# activity-log line it writes. The caller sends two seconds of silence once
# answered (a prompt on an answered call waits for the caller's media) and
# stays until the daemon's BYE after the prompt; in a state that waits for
# keys, and while it records, it hangs up after 5 s, 3 s or more into the
# prompt. Every prompt file is distinct random mu-law audio written by the
# test, and the PCMU payloads that dumpcap sees reach the caller's media port
# (tshark) must be those files joined in order, silence aside. 102's
# do-not-disturb period that ended while the daemon was down ends at its
# start. No call logs a missing SMS sender number (no text goes out). The
# daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
sipp_plays_audio

command -v tshark >/dev/null || fail "tshark is missing: install the Debian package tshark (scripts/setup.sh installs it)"
command -v dumpcap >/dev/null || fail "dumpcap is missing: install the Debian package wireshark-common (scripts/setup.sh installs it with tshark)"

caller_ip=127.0.88.2
phone_ip=127.0.88.3

# caller tenant dial end state | prompt items (those after "~" repeat) |
# cells ("TABLE KEY=VALUE,... COLUMN=VALUE", ";" between them) | activity-log
# line ("ACCOUNT TEXT") | a function run before the call | one run while it
# lasts. end "bye": the caller hangs up after 5 s; "hungup": the daemon does.
table() {
    cat <<'ROWS'
100 pbx *67 hungup bcide|$a/code_bcide.wav|extensions row=10 block_cid=true|10 Block caller-ID (*67) is on||
100 pbx *68 hungup bcidd|$a/code_bcidd.wav|extensions row=10 block_cid=false|10 Block caller-ID (*68) is off||
100 pbx *71102 hungup cfae2|$a/code_cf2.wav $a/bi_1.wav $a/bi_0.wav $a/bi_2.wav|extensions row=10 cfa=102|10 Set call redirection (*71102)||
100 pbx *71100 hungup cfad|$a/code_cfad.wav|extensions row=10 cfa=|10 Call redirection (*71100)||
100 pbx *71-102 hungup cfae2|$a/code_cf2.wav $a/bi_1.wav $a/bi_0.wav $a/bi_2.wav|extensions row=10 cfa=102|10 Set call redirection (*71-102)||
100 pbx *72 hungup cfad|$a/code_cfad.wav|extensions row=10 cfa=|10 Call forward off (*72)||
100 pbx *73102 hungup cfbe2|$a/code_cf3.wav $a/bi_1.wav $a/bi_0.wav $a/bi_2.wav|extensions row=10 cfb=102|10 Call forward on busy (*73102)||
100 pbx *74 hungup cfbd|$a/code_cfbd.wav|extensions row=10 cfb=|10 Call forward on busy off (*74)||
100 pbx *75102 hungup cfne2|$a/code_cf4.wav $a/bi_1.wav $a/bi_0.wav $a/bi_2.wav|extensions row=10 cfn=102|10 Call forward on no answer (*75102)||
100 pbx *76 hungup cfnd|$a/code_cfnd.wav|extensions row=10 cfn=|10 Call forward on no answer off (*76)||
100 pbx *78 hungup dnde|$a/code_dnde.wav|extensions row=10 dnd=true|10 DND on (*78)||
100 pbx *79 hungup dndd|$a/code_dndd.wav|extensions row=10 dnd=false|10 DND off (*79)||
100 pbx *606 hungup dnde|$a/code_dnde.wav|extensions row=10 dnd=true|10 DND on (*606)||
100 pbx *606 hungup dndd|$a/code_dndd.wav|extensions row=10 dnd=false|10 DND off (*606)||
100 pbx *78101 hungup dnde|$a/code_dnde.wav|extensions row=10 dnd=true;extensions row=11 dnd=|10 DND on (*78101)||
102 pbx *78101 hungup dnde|$a/code_dnde.wav $a/aa_for.wav $a/bi_1.wav $a/bi_0.wav $a/bi_1.wav|extensions row=11 dnd=true;extensions row=12 dnd=false|11 DND on (*78101)||
100 pbx *606 hungup dndd|$a/code_dndd.wav|extensions row=10 dnd=false|10 DND off (*606)||
100 pbx *88 hungup banoe|$a/code_banoe.wav|extensions row=10 anonymous=true|10 Block anonymous calls on (*88)||
100 pbx *89 hungup banod|$a/code_banod.wav|extensions row=10 anonymous=false|10 Block anonymous calls off (*89)||
101 pbx *95 hungup unavail|$a/code_unavailable.wav|extensions row=11 vmail_option=;extensions row=11 email_vmail=|||
100 pbx *95 hungup vme|$a/code_vme.wav|extensions row=10 vmail_option=read;extensions row=10 email_vmail=attach|10 Activate voicemail (*95)||
100 pbx *96 hungup vmd|$a/code_vmd.wav|extensions row=10 vmail_option=keep;extensions row=10 email_vmail=none|10 Deactivate voicemail (*96)||
100 pbx *99 hungup clrvm|$a/code_clrvm.wav|extensions row=10 vm_indicator=|10 Clear VM indicator (*99)||
100 pbx *915551234 hungup white|$a/bi_5.wav $a/bi_5.wav $a/bi_5.wav $a/bi_1.wav $a/bi_2.wav $a/bi_3.wav $a/bi_4.wav $a/code_whitelist.wav|adrbook user=10,number=5551234 type=white|||
100 pbx *505551234 hungup dnc|$a/bi_5.wav $a/bi_5.wav $a/bi_5.wav $a/bi_1.wav $a/bi_2.wav $a/bi_3.wav $a/bi_4.wav $a/code_do_not_call.wav|adrbook user=10,number=5551234 dnc=true;adrbook user=10,number=5551234 type=white|||
100 pbx *92 hungup black|$a/bi_1.wav $a/bi_0.wav $a/bi_1.wav $a/code_blacklist.wav|adrbook user=10,number=101 type=black||call_from_101|
100 pbx *63 hungup trace|$a/code_trace.wav||||
100 pbx *70101 bye cfr2|~ $a/ex_enter_access_code.wav|extensions row=11 cfr=|||
100 pbx *70100 hungup cfr4|$a/bi_inactive.wav|extensions row=10 cfr=|10 Clear host desking (*70100)||
100 pbx *595551000 hungup thanks|$a/bi_5.wav $a/bi_5.wav $a/bi_5.wav $a/bi_1.wav $a/bi_0.wav $a/bi_0.wav $a/bi_0.wav $a/bi_thank_you.wav|users row=10 ani=5551000 5552000|||
100 pbx *595559999 hungup numnotfound|$a/ex_connection_error.wav|users row=10 ani=5551000 5552000|||
100 pbx *58 bye rec_play1|$a/aa_play_mark.wav $a/bi_press_6.wav ~ $a/mb_end_of_message.wav||||
101 pbx *58 hungup not_allowed|$a/ex_permission.wav||||
100 pin *98 bye greet_prerec|~ $a/mb_record_greet_start.wav $m/mb_beep.wav||||
100 pbx *98700 bye prerec|$a/mb_record_greet_start.wav $m/mb_beep.wav|hunts row=1 rat=recordings/hnt40.wav|||no_greeting_yet
100 pbx *6041 hungup not_allowed|$a/ex_permission.wav||||
ROWS
}

# The mailbox codes record whatever room the machine's disk has.
first_start_on_free_ports "log_event_app=9" "log_event_sip=5" "min_file_sys=0"
codes=""
for code in code_park=*85 code_retrieve=*86 code_pickup=*87 code_connect=*601 code_return=*69 code_redial=*66 \
    code_cfr=*70 code_cfaa=*80 code_cfae=*71 code_cfad=*72 code_cfat=*607 code_cfbe=*73 code_cfbd=*74 code_cfne=*75 \
    code_cfnd=*76 code_bcide=*67 code_bcidd=*68 code_banoe=*88 code_banod=*89 code_dnde=*78 code_dndd=*79 \
    code_dndt=*606 code_roomcleaned=*57 code_agent_login=*64 code_agent_logout=*65 code_agent_toggle=*605 \
    code_play_recs=*58 code_clrvm=*99 code_intercom=*90 code_govm=*97 code_rec=*98 code_transfer=*77 code_conf=*53 \
    code_trace=*63 code_vme=*95 code_vmd=*96 code_barge=*81 code_listen=*83 code_teach=*82 code_white=*91 \
    code_black=*92 code_dnc=*50 code_cat=*49 code_seize=*602 code_unseize=*603 code_readvm=*604 code_callcell=*00 \
    code_wakeup=*62 code_credit=*61 code_cleanup=*84 code_c1=*51 code_c2=*52 code_c3=*608 code_cm=*54 code_sa=*59 \
    record_start=*93 record_end=*94 code_ob=*55 code_echo=*56; do
    codes+="<${code%%=*}>${code#*=}</${code%%=*}>"
done
TENANT_DOMAIN="$codes<anipolicy>own</anipolicy>" tenant_rows
tenant_extension 100 "<email_address>100@pbx.test</email_address><vm_indicator>true</vm_indicator><cfr>103</cfr>"
row users/10.xml "<alias>10</alias><domain>1</domain><id>10</id><type>extensions</type><ani>Main:5551000 5552000</ani>"
tenant_extension 101 "<mb_pin>1234</mb_pin>"
# 102's do-not-disturb period ended while the daemon was down: it ends at start.
tenant_extension 102 "<dnd>true</dnd><dnd_expiry>1000000000.000000</dnd_expiry>"
row users/40.xml "<alias>40</alias><domain>1</domain><id>1</id><type>hunts</type>"
row user_alias/40.xml "<domain>1</domain><name>700</name><type>acc</type><user>40</user>"
row hunts/1.xml "<st1_ext>101</st1_ext><st1_dur>10</st1_dur>"
row users/50.xml "<alias>50</alias><domain>1</domain><id>1</id><type>acds</type>"
row user_alias/50.xml "<domain>1</domain><name>800</name><type>acc</type><user>50</user>"
row acds/1.xml "<all_agents>101</all_agents>"
# 102 may switch 101's lights; 100 may play its own recordings and record the
# hunt group's announcement.
row groups/1.xml '<domain>1</domain><name>lights</name><members>{"specific":["102"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>mwi</name><scope>{"specific":["101"]}</scope>'
row groups/2.xml '<domain>1</domain><name>studio</name><members>{"specific":["100"]}</members>'
row group_permissions/2.xml '<ref>2</ref><name>playrec</name><scope>{"specific":["100"]}</scope>'
row group_permissions/3.xml '<ref>2</ref><name>manivr</name><scope>{"specific":["700"]}</scope>'
# 101's message, which 100 may not read.
row messages/1.xml "<user>11</user><dest>11</dest><type>vmail</type><new>true</new><start>$(date +%s).000000</start><from>&lt;sip:102@pbx.test&gt;</from>"
# The tenant pin.test asks for the PIN before every recording; a code from
# the account's own phone needs none: 100's "*98" records its greeting at once.
row domains/2.xml "<name>pin.test</name>$codes<mb_enter_pin>always</mb_enter_pin>"
row domain_alias/2.xml "<domain>2</domain><name>pin.test</name>"
row users/30.xml "<alias>30</alias><domain>2</domain><id>30</id><type>extensions</type>"
row user_alias/30.xml "<domain>2</domain><name>100</name><type>acc</type><user>30</user>"
row extensions/30.xml "<password>pw100secret</password><mb_pin>4321</mb_pin>"

# Every prompt file the table names, each its own random audio; the greeting
# before the beep lasts two seconds, so that the hunt group's row can be seen
# unchanged while it plays.
mapfile -t items < <(table | cut -d'|' -f2 | tr ' ' '\n' | grep '^\$' | sort -u | sed 's|^\$a/mb_record_greet_start.wav$|&:100|')
"$E2E_PYTHON" "$E2E_HERE/prompt_payloads.py" write "$dir" "${items[@]}" ||
    fail "the prompt files could not be written"
start_test_daemon

# rows TABLE COLUMN...: the given cells of every row of the table, one line
# per row ("-" for an empty or missing cell), from XML or binary row files;
# the column "row" is the row id.
rows() {
    "$E2E_PYTHON" "$E2E_HERE/row_file.py" rows --tab "$dir/$1" "${@:2}"
}
# holds_cell TABLE KEYS COLUMN VALUE: a saved row of the table whose cells
# are KEYS ("COLUMN=VALUE,...") holds VALUE in COLUMN ("-" when empty).
holds_cell() {
    local table=$1 keys=$2 column=$3 want=${4:--} pair wanted=() names=()
    IFS=, read -r -a pairs <<<"$keys"
    for pair in "${pairs[@]}"; do
        names+=("${pair%%=*}")
        wanted+=("${pair#*=}")
    done
    local line
    line=$(printf '%s\t' "${wanted[@]}" "$want")
    has_line -Fx "${line%$'\t'}" <<<"$(rows "$table" "${names[@]}" "$column")"
}
# holds_activity ACCOUNT TEXT: the account's activity log holds the line.
holds_activity() { has_line -Fx "$1"$'\t'"$2" <<<"$(rows extlog u m)"; }

# A call from 101 that 100 (registered at $phone_ip) answers, ten seconds
# before the next code: its caller is the one a code alone marks.
call_from_101() {
    sipp_register 100 pw100secret "$phone_ip"
    sipp_device_scenario phone100 answer
    sipp_device phone100 "$phone_ip" "$SIPP_PORT"
    sipp_caller_scenario call101 auth "bye 1000"
    sipp_call "101 calling 100" call101 "$caller_ip" 100 101 pw101secret
    sipp_done "100 answering 101" "$DEVICE_PID" phone100
    sleep 10
}
# While the greeting before the beep plays, nothing is recorded yet and the
# hunt group's announcement is still the old one.
no_greeting_yet() {
    sipp_answered "$1" "$CALLER_PID" "$1"
    holds_cell hunts row=1 rat "" || fail "the hunt group's rat changed before the beep: $(rows hunts row rat)"
}

"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/silence.pcap" 0 2 || fail "no capture of silence for the caller"
# with_silence SCENARIO: the caller plays the silence once its ACK is sent.
with_silence() {
    "$E2E_PYTHON" - "$1" "$dir/silence.pcap" <<'PY' || fail "the scenario $1 has no ACK of an answer"
import re, sys
path, pcap = sys.argv[1:3]
text = open(path).read()
play = '<nop><action><exec play_pcap_audio="%s"/></action></nop>\n' % pcap
new, n = re.subn(r'(<send><!\[CDATA\[\nACK \[next_url\].*?\]\]></send>\n)', lambda m: m.group(1) + play, text, flags=re.S)
if n != 1:
    sys.exit(1)
open(path, "w").write(new)
PY
}
n=0
while IFS='|' read -r -u 3 head prompt cells activity before during; do
    read -r caller tenant code end state <<<"$head"
    n=$((n + 1))
    name=row$n
    what="row $n: $caller dialling $code ($state)"
    domain=$tenant.test
    [ -z "$before" ] || "$before"
    if [ "$end" = bye ]; then sipp_caller_scenario "$name" auth "bye 5000" "$domain"; else sipp_caller_scenario "$name" auth hungup "$domain"; fi
    with_silence "$dir/$name.xml"
    start_capture "udp and dst host $caller_ip" "$dir/$name.pcapng"
    if [ -n "$during" ]; then
        sipp_call_background "$name" "$caller_ip" "$code" "$caller" "pw${caller}secret"
        "$during" "$name"
        sipp_done "$what" "$CALLER_PID" "$name"
    else
        sipp_call "$what" "$name" "$caller_ip" "$code" "$caller" "pw${caller}secret"
    fi
    sleep 0.3
    stop_job "$capture_pid"
    media_port=$(tr -d '\r' <"$dir/$name.msg" | sed -n 's/^m=audio \([0-9]*\) RTP\/AVP 0$/\1/p' | head -n 1)
    [ -n "$media_port" ] || fail "$what: no offer in the caller's trace: $(tr -d '\r' <"$dir/$name.msg" | grep '^m=')"
    daemon_port=$(daemon_media_port "$dir/$name.msg" "$media_port")
    [ -n "$daemon_port" ] || fail "$what: no answer of the daemon in the caller's trace: $(tr -d '\r' <"$dir/$name.msg" | grep '^m=')"
    tshark -r "$dir/$name.pcapng" -d "udp.port==$media_port,rtp" \
        -Y "ip.dst == $caller_ip && udp.dstport == $media_port && udp.srcport == $daemon_port && rtp.p_type == 0" \
        -T fields -e rtp.payload >"$dir/$name.payloads" 2>/dev/null || true
    read -r -a expected <<<"$prompt"
    verdict=$("$E2E_PYTHON" "$E2E_HERE/prompt_payloads.py" check "$dir" "$dir/$name.payloads" "${expected[@]}" 2>&1) ||
        fail "$what: the prompt on the wire is not '$prompt': $verdict $(grep -a "Process star code\|Media\|Prompt" "$log" | tail -n 10)"
    IFS=';' read -r -a checks <<<"$cells"
    for check in "${checks[@]}"; do
        read -r table keys assignment <<<"$check"
        column=${assignment%%=*}
        value=${assignment#*=}
        eventually 10 holds_cell "$table" "$keys" "$column" "$value" ||
            fail "$what: no $table row with $keys holds $column = '$value': $(rows "$table" row "${keys%%=*}" "$column")"
    done
    if [ -n "$activity" ]; then
        eventually 10 holds_activity "${activity%% *}" "${activity#* }" ||
            fail "$what: the activity log lacks '$activity': $(rows extlog u m | tail -n 5)"
    fi
done 3< <(table)
stop_daemon "$DAEMON_PID"
# Each code's status notice has no cell phone to send a text to: no call says
# that the system has no sender number for one.
sms_lines=$(grep -a "Get SMS ANI" "$log" || true)
[ -z "$sms_lines" ] || fail "a star code with no text to send logged a missing SMS sender: $sms_lines"
echo "ok ($n calls)"
