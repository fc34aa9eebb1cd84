#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need, only when missing.
# Every peer a test or benchmark talks to is listed here: a test whose peer is
# missing fails naming its package, so a gap in this list shows at once.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config git clang
  # the linker of make test's trees
  lld
  # test and benchmark frameworks; valgrind and strace count a call's
  # instructions and wake-ups (bench/calls/call_instructions_bench.sh)
  libgtest-dev libgmock-dev libbenchmark-dev valgrind strace
  # libraries the system links
  duktape-dev libopus-dev libgsm1-dev libssl-dev zlib1g-dev
  rapidjson-dev nlohmann-json3-dev libsqlite3-dev
  # peers of the tests: openssl and gnutls, Python with PIL, xmllint, pngcheck,
  # the time zones, dnsmasq, sipp, the de_DE locale of the number tests, setpriv
  # and the process tools of the end-to-end harness, GNU tar for the archives;
  # pebble is the ACME authority of the certificate test
  openssl gnutls-bin curl oathtool python3 python3-pil libxml2-utils pngcheck tzdata dnsmasq-base sip-tester locales
  pebble
  util-linux procps tar
  # bsdtar, the other common writer of the archives an operator uploads
  libarchive-tools
  # the RTCP dissector that checks the media engine's reports and BYE packets,
  # and setcap, which lets its dumpcap capture on lo without root
  tshark libcap2-bin
  # sox reads back the recordings and mixes the conference benchmark's peer;
  # with espeak-ng it makes the installation's prompts, tones and music
  sox espeak-ng
  # peers of the small services and clients: chronyd as NTP client and server,
  # snmpget and snmpwalk, snmpd, socat as a plain TCP listener, scapy's DHCP
  # layer; ca-certificates is the bundle the built-in authorities come from
  chrony snmp snmpd socat python3-scapy ca-certificates
  # the mail server of the e-mail tests, and swaks with TLS (Net::SSLeay)
  # that proves it
  python3-aiosmtpd swaks libnet-ssleay-perl
  # the BSON decoder that checks the MongoDB CDR documents (pymongo's bson)
  python3-bson
  # the BSON reader of the bson_parse benchmark's peer
  libbson-dev
  # the C encoder of pymongo's bson, the root database row write's peer
  python3-bson-ext
  # the MariaDB server of the script query tests (a private instance per test)
  mariadb-server
  # the signer and the NTLM implementation our S3 signatures and NTLM responses
  # are compared with
  python3-botocore python3-ntlm-auth
  # peers of the web server's tests and benchmarks: curl, a headless browser,
  # wrk and nginx
  curl chromium chromium-driver python3-selenium wrk nginx-light
  # peers of the benchmarks: oSIP and Sofia-SIP, spdlog, libpng, libxml2 (CSTA requests)
  libosip2-dev libsofia-sip-ua-dev libspdlog-dev libpng-dev libxml2-dev
  # the outside check of the keypad tone detector and generator (tests and
  # benchmark), and with libtiff the outside fax peer (T.38 terminal); qpdf and
  # poppler-utils check and render the PDF of a received fax, python3-pil
  # draws the pages the peer sends
  libspandsp-dev libtiff-dev qpdf poppler-utils python3-pil
  # the outside SRTP peer of the media tests and the SRTP benchmark
  libsrtp2-dev
  # the peer of the capture file benchmark (pcap_dump), and capinfos of the
  # capture tests
  libpcap-dev wireshark-common
  # the outside G.729A coder of the codec's tests and benchmark
  libbcg729-dev
  # peer of the SIP receive and registrar benchmarks, and with its TLS module
  # the carrier of the trunk over TLS; its WebSocket modules are the peer of
  # the SIP-over-WebSocket benchmark
  kamailio kamailio-tls-modules kamailio-websocket-modules
  # with its presence and SQLite modules the peer of the busy-lamp benchmark
  kamailio-presence-modules kamailio-sqlite-modules
  # the browser phone of the WebSocket tests: python3-websockets, and node
  # with npm for JsSIP and playwright-core (tests/e2e/browser, npm ci below;
  # Debian's nodejs and npm only where the machine has no Node.js of its own)
  python3-websockets
  # the SMS gateway of the legacy web ports test
  python3-requests
  # the SAML identity provider of the single sign-on test, and the in-process
  # XML signature check the SAML benchmark compares with
  python3-pysaml2 xmlsec1 python3-xmlsec
  # peer of the RTP relay benchmark (userspace forwarding)
  rtpengine-daemon
  # the readers of the statistics resources' exposition texts
  prometheus python3-prometheus-client
  # a real phone registering with the registrar
  baresip-core
  # a second real phone registering with the registrar, over UDP and TCP
  linphone-cli
  # the stacks of a test program that hangs, taken before it is stopped
  gdb
  # the password guesser (svcrack) that automatic blocking must stop
  sipvicious
  # the scanner of the TLS versions and cipher suites the ports offer
  testssl.sh
  # the directory client of the LDAP tests with the SASL mechanisms it binds
  # with, and slapd, the LDAP benchmark's peer
  ldap-utils libsasl2-modules slapd
  # the TFTP clients of the phones' boot test (tftp-hpa's and atftp) and the
  # server the TFTP benchmark compares with
  tftp-hpa atftp tftpd-hpa
  # the CardDAV server of the contacts sync test
  xandikos
  # the WBXML encoder of the ActiveSync tests, and the WBXML benchmark's peer
  libwbxml2-utils libwbxml2-dev
  # the scrapers' readers of the exposition-format metrics: promtool's linter
  # and the Python client's parser
  prometheus python3-prometheus-client
)

# The locale whose decimal comma the number tests switch to.
test_locale=de_DE.UTF-8

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# One query for the whole list: the installed ones print "name install ok installed".
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '/install ok installed$/ { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  if ! grep -qx -- "$p" <<<"$installed"; then missing+=("$p"); fi
done

# A machine with its own Node.js (and the npm bundled with it) keeps them:
# Debian's npm package cannot be installed beside another nodejs.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then missing+=(nodejs npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  # A fresh machine's package lists may be empty: update once before installing.
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Generated through /etc/locale.gen so that a later locale-gen (a package
# upgrade runs one) keeps it.
if ! locale -a 2>/dev/null | grep -qix "${test_locale/UTF-8/utf8}"; then
  echo "setup: generating the locale $test_locale"
  if grep -q "^# *$test_locale UTF-8" /etc/locale.gen; then
    $sudo sed -i "s/^# *$test_locale UTF-8/$test_locale UTF-8/" /etc/locale.gen
  elif ! grep -q "^$test_locale UTF-8" /etc/locale.gen; then
    echo "$test_locale UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
  fi
  $sudo locale-gen >/dev/null
fi

# The end-to-end media tests capture on lo as the test user: dumpcap gets the
# capture capabilities (what wireshark-common offers at install time).
dumpcap_path=$(command -v dumpcap || true)
if [ -n "$dumpcap_path" ] && ! /usr/sbin/getcap "$dumpcap_path" 2>/dev/null | grep -q cap_net_raw; then
  echo "setup: granting dumpcap the capture capabilities"
  $sudo /usr/sbin/setcap cap_net_raw,cap_net_admin=eip "$dumpcap_path"
fi

# From the npm registry at the versions of their lock files, once: the
# browser phone's library and the driver of Chromium (browser), and s3rver,
# the S3-compatible storage of the cloud recording test (s3rver).
for npm_dir in browser s3rver; do
  npm_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/e2e/$npm_dir"
  if [ ! -f "$npm_dir/node_modules/.package-lock.json" ] ||
      ! cmp -s "$npm_dir/package-lock.json" "$npm_dir/node_modules/.lock-installed"; then
    echo "setup: installing the npm packages of $npm_dir"
    (cd "$npm_dir" && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.lock-installed)
  fi
done

# The prompts, tones and music on hold that the call flows play, made once
# into the root directory of `make run` (./var), from which the end-to-end
# tests copy them.
"$(dirname "$0")/audio/make_audio.sh" "$(cd "$(dirname "$0")/.." && pwd)/var"
