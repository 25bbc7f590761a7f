#!/bin/bash
# Installs what the build and the tests need from Debian's packages. Quick and
# silent when everything is already there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev libqt5serialport5-dev
  libthrift-dev thrift-compiler libboost-dev
  libgoogle-glog-dev libmbedtls-dev libjsoncpp-dev
  libgtest-dev libgmock-dev
  python3 python3-thrift python3-cryptography python3-crcmod python3-intelhex python3-serial
  srecord socat openssl binutils iproute2 time
  clang-14 libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
