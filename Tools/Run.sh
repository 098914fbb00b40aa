#!/usr/bin/env bash
# Starts the Shell on the emulated platform in this terminal, as `make run` does.  The folder
# (default build) keeps the disk image, made on the first run as an empty 64 MiB FAT volume
# whose startup.nsh makes FS0: the current directory, the variable store, the transcript of
# everything the console showed (every boot's, in order) and the debug serial log.  Options
# after the tree go to the runner (Runner --help), before the Shell is named.
#   Tools/Run.sh [FOLDER [HOST-TREE [RUNNER-OPTION...]]]
set -uo pipefail
Folder=${1:-build}
Tree=${2:-$Folder/host}
shift $(($# < 2 ? $# : 2))
Disk=$Folder/disk.img
mkdir -p "$Folder"
if [ ! -e "$Disk" ]; then
  mkfs.fat -C "$Disk" 65536 >/dev/null || exit 125
  printf '@fs0:\r\n' >"$Folder/startup.nsh"
  MTOOLS_SKIP_CHECK=1 mcopy -i "$Disk" "$Folder/startup.nsh" ::/startup.nsh || exit 125
  rm "$Folder/startup.nsh"
fi
"$Tree/Platform/Runner/Runner" --disk "$Disk" --vars "$Folder/Variables.bin" --serial-log "$Folder/serial.log" \
  --transcript "$Folder/transcript.txt" --reboot "$@" --app "$Tree/ShellPkg/Application/Shell/Shell.so" Shell.efi
Status=$?
# reset -s is the platform's power-off: the normal end of a run.
[ $Status -eq 102 ] && Status=0
exit $Status
