#!/usr/bin/env bash
# Starts the Shell on the emulated platform in this terminal, as `make run` does.  The folder
# (default build) keeps the disk image, made on the first run as an empty 64 MiB FAT volume
# whose startup.nsh makes FS0: the current directory, the variable store and the serial log.
#   Tools/Run.sh [FOLDER [HOST-TREE]]
set -euo pipefail
Folder=${1:-build}
Tree=${2:-$Folder/host}
Disk=$Folder/disk.img
mkdir -p "$Folder"
if [ ! -e "$Disk" ]; then
  mkfs.fat -C "$Disk" 65536 >/dev/null
  printf '@fs0:\r\n' >"$Folder/startup.nsh"
  MTOOLS_SKIP_CHECK=1 mcopy -i "$Disk" "$Folder/startup.nsh" ::/startup.nsh
  rm "$Folder/startup.nsh"
fi
exec "$Tree/Platform/Runner/Runner" --disk "$Disk" --vars "$Folder/Variables.bin" --serial-log "$Folder/serial.log" \
  --reboot --app "$Tree/ShellPkg/Application/Shell/Shell.so" Shell.efi
