#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when they are missing.
set -euo pipefail
packages=(cmake ninja-build g++ clang lld llvm googletest libgtest-dev libgmock-dev libbenchmark-dev
          qemu-user dosfstools mtools fdisk libclang-rt-14-dev tmux xxd
          groff-base edid-decode python3 dmidecode coreutils diffutils
          qemu-system-arm u-boot-qemu
          iproute2 dnsmasq-base tcpdump tshark python3-scapy iputils-ping arping)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update -qq
# tshark asks whether ordinary users may capture: the answer is preset to no.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
