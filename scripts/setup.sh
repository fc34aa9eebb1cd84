#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need, only when missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  duktape-dev libopus-dev libgsm1-dev
  libssl-dev openssl zlib1g-dev
  rapidjson-dev nlohmann-json3-dev
  python3 libxml2-utils libsqlite3-dev tzdata dnsmasq-base
  sip-tester clang libosip2-dev libsofia-sip-ua-dev util-linux
  gnutls-bin
  pngcheck python3-pil libpng-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  # A fresh machine's package lists may be empty: update once before installing.
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
