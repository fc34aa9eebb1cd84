#!/usr/bin/env bash
# Feature codes that change the caller's account, dialled by sipp as 100
# (127.0.0.2): each call is answered and hung up by sipp after 3 s; the
# rows the daemon saves (extensions, adrbook) then hold the cells each code
# wrote. 100 has no "mwi" permission, so "*78101" switches its own DND and
# 101 stays as it was. A do-not-disturb period that ended while the daemon
# was down ends at its start. The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"
codes="<code_bcide>*67</code_bcide><code_bcidd>*68</code_bcidd><code_cfae>*71</code_cfae><code_cfad>*72</code_cfad>"
codes+="<code_cfbe>*73</code_cfbe><code_cfbd>*74</code_cfbd><code_cfne>*75</code_cfne><code_cfnd>*76</code_cfnd>"
codes+="<code_dnde>*78</code_dnde><code_dndd>*79</code_dndd><code_dndt>*606</code_dndt>"
codes+="<code_banoe>*88</code_banoe><code_banod>*89</code_banod><code_vme>*95</code_vme><code_vmd>*96</code_vmd>"
codes+="<code_clrvm>*99</code_clrvm><code_white>*91</code_white><code_dnc>*50</code_dnc>"
TENANT_DOMAIN=$codes TENANT_WHITE_LIST=127.0.0.2/32 tenant_rows 100 101
# 102's do-not-disturb period ended while the daemon was down: it ends at start.
tenant_extension 102 "<dnd>true</dnd><dnd_expiry>1000000000.000000</dnd_expiry>"
start_test_daemon

sipp_caller_scenario code auth "bye 3000"
# dial CODE: 100 dials the code and hangs up after 3 s.
dial() { sipp_call "100 dialling $1" code 127.0.0.2 "$1" 100 pw100secret; }
# rows TABLE COLUMN...: the given cells of every row of the table, one line
# per row ("-" for an empty or missing cell), from XML or binary row files;
# the column "row" is the row id.
rows() {
    "$E2E_PYTHON" - "$dir/$1" "${@:2}" <<'PY'
import glob, os, re, struct, sys
folder, columns = sys.argv[1], sys.argv[2:]
for path in sorted(glob.glob(os.path.join(folder, "*.xml")), key=lambda p: int(re.sub(r"\D", "", os.path.basename(p)) or 0)):
    data = open(path, "rb").read()
    cells = {}
    if data.startswith(b"TLVB"):
        pos = 4
        while pos + 2 <= len(data):
            header = struct.unpack(">H", data[pos:pos + 2])[0]
            name = data[pos + 2:pos + 2 + (header & 0x7FFF)].decode("latin-1")
            pos += 2 + (header & 0x7FFF)
            length = struct.unpack(">i", data[pos:pos + 4])[0]
            cells[name] = data[pos + 4:pos + 4 + max(length, 0)].decode("latin-1")
            pos += 4 + max(length, 0)
    else:
        cells = dict(re.findall(r"<([a-z0-9_]+)>([^<]*)</\1>", data.decode("latin-1")))
    cells["row"] = re.sub(r"\D", "", os.path.basename(path))
    if cells:
        print(" ".join(cells.get(c) or "-" for c in columns))
PY
}
# cell ACCOUNT COLUMN VALUE: the saved extension row of the account (its
# row id is its account id) holds the cell; "-" for an empty or missing one.
holds_cell() {
    local line
    line=$(rows extensions row "$2" | grep "^$1 ")
    [ "$line" = "$1 ${3:--}" ]
}
cell() {
    eventually 10 holds_cell "$@" || fail "extensions/$1.xml lacks $2 = '$3' after the code: $(rows extensions row "$2")"
}
cell 12 dnd false
dial '*67'
cell 10 block_cid true
dial '*68'
cell 10 block_cid false
dial '*71102'
cell 10 cfa 102
dial '*71100'
cell 10 cfa ""
dial '*73102'
cell 10 cfb 102
dial '*74'
cell 10 cfb ""
dial '*75102'
cell 10 cfn 102
dial '*76'
cell 10 cfn ""
dial '*78'
cell 10 dnd true
dial '*79'
cell 10 dnd false
dial '*606'
cell 10 dnd true
dial '*606'
cell 10 dnd false
dial '*78101'
cell 10 dnd true
cell 11 dnd ""
dial '*88'
cell 10 anonymous true
dial '*89'
cell 10 anonymous false
dial '*95'
cell 10 email_vmail ""
dial '*96'
cell 10 email_vmail none
cell 10 vmail_option keep
dial '*995'
dial '*915551234'
dial '*505551234'
# The address book of 100 marks the number white and not to be called.
white_listed() { has_line -Fx "10 5551234 white true" <<<"$(rows adrbook user number type dnc)"; }
eventually 10 white_listed || fail "no address-book row marks 5551234: $(rows adrbook user number type dnc)"
stop_daemon "$DAEMON_PID"
echo "ok"
