#!/usr/bin/env bash
# Installs what building and testing libqxipcl needs on a Debian machine:
# the native toolchain, the PowerPC cross toolchain, the user-mode emulator
# the GoogleTest sources, Google Benchmark, CLI11, nlohmann-json, clang with
# libFuzzer, valgrind, abigail-tools, doxygen, pkg-config, python3 (the
# benchmark report) and the locale sources (a Latin-1 locale for the
# character-class tests); for the development data manager SQLite and
# Boost (Beast and Asio, the Redfish service's HTTP), libxcrypt (its
# password hashes) and cpp-httplib (a TLS client of its tests), the Redfish
# clients and browser its tests run against (python3-sushy, redfishtool,
# chromium, python3-jsonschema, mkpasswd of whois), the Python modules
# DMTF's validators import; xxd and
# hexdump (bsdextrautils), whose dumps qxipcl-dump --hex reads; librelp
# (the data manager's forwarding to a collector) and rsyslog with its RELP
# and TLS inputs, the collector its tests run against; libsystemd (socket
# activation and readiness of qxipcl-dmd) and systemd, whose
# systemd-socket-activate its tests start it with.  Needs root
# (or sudo).
set -euo pipefail

packages=(
  cmake ninja-build g++ gcc binutils
  g++-powerpc-linux-gnu gcc-powerpc-linux-gnu binutils-powerpc-linux-gnu
  qemu-user-static
  googletest libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  clang libclang-rt-14-dev valgrind
  abigail-tools doxygen pkg-config jq
  python3 locales
  libsqlite3-dev sqlite3 libboost-dev libcrypt-dev libcpp-httplib-dev libssl-dev openssl
  python3-jsonschema python3-sushy redfishtool chromium whois
  python3-requests python3-colorama python3-openpyxl python3-jsonpatch
  python3-requests-toolbelt python3-requests-unixsocket python3-xlsxwriter
  python3-pyasn1 python3-pyasn1-modules
  xxd bsdextrautils
  librelp-dev rsyslog rsyslog-relp rsyslog-openssl
  libsystemd-dev systemd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
