#!/usr/bin/env bash
# Provisioned phones get their programmable keys in their configuration
# files. Tenant localhost has extensions 100 and 201, queue 300 and the
# multicast paging group 400 (239.1.1.1:5000); button template 1 gives
# Yealink T46S phones its key linekey.2 by default. A Yealink whose own
# profile holds a "default" key gets the template's key in its place, an
# Auerswald and a Treq phone get their XML keys (well-formed under xmllint,
# label and key number escaped), a key label with a line break adds no setting
# line, a phone without a profile gets the two keys that getButtons of
# "model.js" gives for its model, and after a restart with the template's key
# list changed the Yealink has the template's new key. A Polycom phone gets
# its line keys with the watched one in the attendant resources, its speed key
# in its directory file, and the count of its lines. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
command -v xmllint >/dev/null || fail "xmllint is missing: install the Debian package libxml2-utils (scripts/setup.sh installs it)"

first_start_on_free_ports "http_content=system" "log_event_tftp=9" "log_event_script=9"
tenant_rows 100 201
# The provisioning requests reach the tenant that owns "localhost".
row domains/1.xml "<name>localhost</name><code_pickup>*87</code_pickup>"
row domain_alias/1.xml "<domain>1</domain><name>localhost</name>"
pass100='Strong-Pass-100!'
row extensions/10.xml "<password>pw100secret</password><web_pass>$pass100</web_pass>"
row users/320.xml '<alias>320</alias><domain>1</domain><id>1</id><type>acds</type>'
row user_alias/320.xml '<domain>1</domain><name>300</name><type>acc</type><user>320</user>'
row acds/1.xml '<display>Sales</display>'
row users/310.xml '<alias>310</alias><domain>1</domain><id>1</id><type>hoots</type>'
row user_alias/310.xml '<domain>1</domain><name>400</name><type>acc</type><user>310</user>'
row hoots/1.xml '<mode>multicast</mode><p2p>true</p2p><ip>239.1.1.1:5000</ip><display>Paging</display>'

yealink=0015651A0001
auerswald=000413A00002
treq=00A859000003
plain=0015651A0004
polycom=0004F2000005
# JSON key lists as stored, XML-escaped for the row files.
template_keys() {
    echo "{&quot;buttons&quot;:[{&quot;number&quot;:&quot;linekey.2&quot;,&quot;type&quot;:&quot;speed&quot;,&quot;parameter&quot;:&quot;$1&quot;,&quot;label&quot;:&quot;$2&quot;}]}"
}
template_defaults='[{&quot;vendor&quot;:&quot;Yealink&quot;,&quot;model&quot;:&quot;T46S&quot;,&quot;buttons&quot;:{&quot;buttons&quot;:[{&quot;number&quot;:&quot;linekey.2&quot;}]}}]'
template_row() {
    row btmpl/1.xml "<name>Desk</name><domain>1</domain><buttons>$(template_keys "$@")</buttons><defaults>$template_defaults</defaults>"
}
template_row 555 Tmpl
yealink_keys() {
    echo "{&quot;buttons&quot;:[{&quot;number&quot;:&quot;linekey.1&quot;,&quot;type&quot;:&quot;extension&quot;,&quot;parameter&quot;:&quot;201&quot;},{&quot;number&quot;:&quot;linekey.2&quot;,&quot;type&quot;:&quot;default&quot;},{&quot;number&quot;:&quot;linekey.3&quot;,&quot;type&quot;:&quot;page&quot;,&quot;parameter&quot;:&quot;400&quot;,&quot;label&quot;:&quot;Page\\nauto_provision.server.url = http://evil&quot;}]}"
}
row macs/1.xml "<adr>$yealink</adr><domain>1</domain><user>10</user><pass>dp1</pass><vendor>Yealink</vendor><model>T46S</model><templ>1</templ><buttons>$(yealink_keys)</buttons>"
auerswald_keys='{&quot;buttons&quot;:[{&quot;number&quot;:&quot;keys 1&quot;,&quot;type&quot;:&quot;extension&quot;,&quot;parameter&quot;:&quot;201&quot;,&quot;label&quot;:&quot;A&amp;B &lt;x&gt;&quot;},{&quot;number&quot;:&quot;keys 2\&quot;&quot;,&quot;type&quot;:&quot;dnd&quot;},{&quot;number&quot;:&quot;module 1&quot;,&quot;type&quot;:&quot;local&quot;}]}'
row macs/2.xml "<adr>$auerswald</adr><domain>1</domain><user>10</user><pass>dp2</pass><vendor>Auerswald</vendor><model>COMfortel</model><buttons>$auerswald_keys</buttons>"
treq_keys='{&quot;buttons&quot;:[{&quot;number&quot;:&quot;1&quot;,&quot;type&quot;:&quot;extension&quot;,&quot;parameter&quot;:&quot;201&quot;,&quot;label&quot;:&quot;Q\&quot;&lt;&quot;},{&quot;number&quot;:&quot;2&quot;,&quot;type&quot;:&quot;queue&quot;,&quot;parameter&quot;:&quot;300&quot;},{&quot;number&quot;:&quot;3&quot;,&quot;type&quot;:&quot;page&quot;,&quot;parameter&quot;:&quot;400&quot;,&quot;identity&quot;:&quot;2&quot;}]}'
row macs/3.xml "<adr>$treq</adr><domain>1</domain><user>10</user><pass>dp3</pass><vendor>Treq</vendor><model>T1</model><buttons>$treq_keys</buttons>"
row macs/4.xml "<adr>$plain</adr><domain>1</domain><user>10</user><pass>dp4</pass><vendor>Acme</vendor><model>X1</model>"
polycom_keys='{&quot;buttons&quot;:[{&quot;number&quot;:&quot;1&quot;,&quot;type&quot;:&quot;private&quot;},{&quot;number&quot;:&quot;2&quot;,&quot;type&quot;:&quot;extension&quot;,&quot;parameter&quot;:&quot;201&quot;,&quot;label&quot;:&quot;A&amp;B&quot;},{&quot;number&quot;:&quot;3&quot;,&quot;type&quot;:&quot;speed&quot;,&quot;parameter&quot;:&quot;555&quot;,&quot;label&quot;:&quot;Pizza&quot;},{&quot;number&quot;:&quot;4&quot;,&quot;type&quot;:&quot;private&quot;,&quot;identity&quot;:&quot;2&quot;}]}'
row macs/5.xml "<adr>$polycom</adr><domain>1</domain><user>10</user><pass>dp5</pass><vendor>Polycom</vendor><model>VVX</model><buttons>$polycom_keys</buttons>"
cat >"$dir/model.js" <<'JS'
system.getVendorModelHttp = function (mac, userAgent) { return undefined; };
system.getButtons = function (vendor, model, all) {
  if (vendor != 'Acme' || model != 'X1' || all !== true) return '';
  return JSON.stringify({ buttons: [
    { number: 'linekey.1', type: 'speed', parameter: '700', label: 'Script {account}' },
    { number: 'linekey.2', type: 'dnd' } ] });
};
JS
# The definitions replace the built-in ones from the override folder.
mkdir -p "$dir/pbxwebai"
cat >"$dir/pbxwebai/pnp.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<plug-and-play>
  <file name="y.cfg" encoding="cfg"><pattern mac="0">############.cfg</pattern></file>
  <file name="aw.xml" encoding="xml"><pattern mac="3">aw-############.xml</pattern></file>
  <file name="tq.xml" encoding="xml"><pattern mac="3">tq-############.xml</pattern></file>
  <file name="pc.xml" encoding="xml"><pattern mac="3">pc-############.xml</pattern></file>
  <file name="pd.xml" encoding="xml"><pattern mac="3">pd-############.xml</pattern></file>
</plug-and-play>
XML
cp "$dir/pbxwebai/pnp.xml" "$dir/pbx.definitions.xml"
printf '#!version:1.0.0.1\naccount.1.user_name = {account}\n{yealink-buttons}\n' >"$dir/pbxwebai/y.cfg"
printf '<?xml version="1.0" encoding="utf-8"?>\n<settings>\n{auerswald-buttons}\n</settings>\n' >"$dir/pbxwebai/aw.xml"
printf '<?xml version="1.0" encoding="utf-8"?>\n<settings><fkeys>\n{treq-buttons}\n</fkeys></settings>\n' >"$dir/pbxwebai/tq.xml"
printf '<?xml version="1.0" encoding="utf-8"?>\n<polycomConfig>\n<keys\n{polycom-buttons}\n/>\n<reg reg.count="{lines}"/>\n</polycomConfig>\n' >"$dir/pbxwebai/pc.xml"
printf '<?xml version="1.0" encoding="utf-8"?>\n<directory><item_list>\n{polycom-adrbook}\n</item_list></directory>\n' >"$dir/pbxwebai/pd.xml"
start_test_daemon

problems=()
base="http://127.0.0.1:$http/prov"
# fetch NAME FILE: the body in $dir/NAME.body; false unless 200.
fetch() {
    local code
    code=$(curl -s -o "$dir/$1.body" -w '%{http_code}' --max-time 10 -u "100:$pass100" "$base/$2" || true)
    [ "$code" = 200 ] || { problems+=("$2: HTTP $code $(cat "$dir/$1.body" 2>/dev/null)"); return 1; }
}
# expect NAME LINE...: each LINE is a whole line of the body.
expect() {
    local name=$1 want
    shift
    for want in "$@"; do
        has_line -Fx -- "$want" "$dir/$name.body" || problems+=("$name lacks '$want': $(cat "$dir/$name.body")")
    done
}

# The template's key in place of the profile's "default" key; the paging
# group's address; the label's line break gone.
if fetch yealink "$yealink.cfg"; then
    expect yealink "linekey.1.value = 201" "linekey.1.type = 16" "linekey.1.label = 201 201" \
        "linekey.2.value = 555" "linekey.2.type = 13" "linekey.2.label = Tmpl" \
        "linekey.3.value = 239.1.1.1:5000" "linekey.3.type = 24" \
        "linekey.3.label = Pageauto_provision.server.url = http://evil"
    has_line "^auto_provision" "$dir/yealink.body" && problems+=("a key label added a setting: $(cat "$dir/yealink.body")")
    [ "$(grep -c '^linekey\.' "$dir/yealink.body")" = 18 ] || problems+=("not six lines per key: $(cat "$dir/yealink.body")")
fi
if fetch auerswald "aw-$auerswald.xml"; then
    xmllint --noout "$dir/auerswald.body" 2>"$dir/lint.txt" || problems+=("Auerswald: $(cat "$dir/lint.txt") $(cat "$dir/auerswald.body")")
    [ "$(xmllint --xpath 'string(/settings/keys/key[1]/@label)' "$dir/auerswald.body" 2>/dev/null)" = 'A&B <x>' ] ||
        problems+=("Auerswald label: $(cat "$dir/auerswald.body")")
    [ "$(xmllint --xpath 'string(/settings/keys/key[2]/@keyNumber)' "$dir/auerswald.body" 2>/dev/null)" = '2"' ] ||
        problems+=("Auerswald key number: $(cat "$dir/auerswald.body")")
    expect auerswald "              <uri>201</uri>" "<module />"
fi
if fetch treq "tq-$treq.xml"; then
    xmllint --noout "$dir/treq.body" 2>"$dir/lint.txt" || problems+=("Treq: $(cat "$dir/lint.txt") $(cat "$dir/treq.body")")
    expect treq '<fkey idx="1" context="active" label="Q&quot;&lt;" default_text="Q&quot;&lt;" perm="RW">blf &lt;sip:201@localhost;user=phone&gt;|*87</fkey>' \
        '<fkey idx="2" context="active" label="300 Sales" default_text="300 Sales" perm="RW">blf &lt;sip:300@localhost;user=phone&gt;|*87</fkey>' \
        '<fkey idx="3" context="2" label="400 Paging" perm="RW">multicast 239.1.1.1:5000</fkey>'
fi
if fetch polycom "pc-$polycom.xml"; then
    xmllint --noout "$dir/polycom.body" 2>"$dir/lint.txt" || problems+=("Polycom: $(cat "$dir/lint.txt") $(cat "$dir/polycom.body")")
    expect polycom 'attendant.resourceList.1.address="201"' 'attendant.resourceList.1.label="A&amp;B"' \
        'attendant.resourceList.1.type="normal"' 'lineKey.1.category="Line"' 'lineKey.1.index="1"' \
        'lineKey.2.category="BLF"' 'lineKey.3.category="SpeedDial"' 'lineKey.3.index="1"' 'lineKey.4.index="2"' \
        '<reg reg.count="2"/>'
fi
if fetch directory "pd-$polycom.xml"; then
    xmllint --noout "$dir/directory.body" 2>"$dir/lint.txt" || problems+=("directory: $(cat "$dir/lint.txt")")
    expect directory '<item><sd>1</sd><ct>555</ct><lb>Pizza</lb></item>'
fi
# No profile and no template: the script's keys, labels expanded.
if fetch plain "$plain.cfg"; then
    expect plain "linekey.1.value = 700" "linekey.1.label = Script 100" "linekey.2.type = 5"
fi

# A changed key list is there after a restart.
stop_daemon "$DAEMON_PID"
template_row 556 Changed
start_test_daemon
if fetch again "$yealink.cfg"; then
    expect again "linekey.1.value = 201" "linekey.2.value = 556" "linekey.2.label = Changed"
fi

stop_daemon "$DAEMON_PID"
if [ ${#problems[@]} -gt 0 ]; then
    printf -- '---- %s\n' "${problems[@]}" >&2
    fail "phone keys: ${#problems[@]} problems (above)"
fi
echo "ok"
