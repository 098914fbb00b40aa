#!/usr/bin/python3
"""The tag bridge of the network test bed, for a kernel that cannot terminate 802.1Q.

    TagBridge.py TAGGED PLAIN VLAN PRIORITY

Runs inside the bed's namespace.  Frames tagged VLAN that arrive on the TAP device TAGGED
(the firmware's) go out untagged on the TAP device PLAIN, whose Linux side holds the address;
frames Linux sends on PLAIN come back on TAGGED with the tag (VLAN and PRIORITY).  Other
frames are dropped.  Ends on SIGTERM.
"""
import fcntl
import os
import select
import signal
import socket
import struct
import sys

TUNSETIFF = 0x400454CA
IFF_TAP, IFF_NO_PI = 0x0002, 0x1000
ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
SOL_PACKET, PACKET_AUXDATA = 263, 8
TP_STATUS_VLAN_VALID = 0x10


def vlan_of(frame, ancillary):
    """The VLAN id of a received frame, or None.  The kernel takes the tag off frames it
    receives and hands it over beside them (PACKET_AUXDATA)."""
    for level, kind, data in ancillary:
        if level == SOL_PACKET and kind == PACKET_AUXDATA and len(data) >= 20:
            status, _, _, _, _, tci = struct.unpack("=IIIHHH", data[:18])
            if status & TP_STATUS_VLAN_VALID:
                return tci & 0x0FFF
    if len(frame) >= 18 and frame[12:14] == b"\x81\x00":
        return struct.unpack("!H", frame[14:16])[0] & 0x0FFF
    return None


def main():
    tagged, plain, vlan, priority = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    # The firmware's side: what the firmware sends arrives here, what is sent here reaches it.
    wire = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    wire.bind((tagged, 0))
    wire.setsockopt(SOL_PACKET, PACKET_AUXDATA, 1)
    # Linux's side: this process is the device behind PLAIN.
    device = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(device, TUNSETIFF, struct.pack("16sH", plain.encode(), IFF_TAP | IFF_NO_PI))
    tag = struct.pack("!HH", 0x8100, priority << 13 | vlan)
    print("bridging", tagged, "VLAN", vlan, "to", plain, flush=True)
    while True:
        ready, _, _ = select.select([wire, device], [], [])
        if wire in ready:
            frame, ancillary, _, address = wire.recvmsg(65536, socket.CMSG_SPACE(32))
            if address[2] != PACKET_OUTGOING and vlan_of(frame, ancillary) == vlan:
                untagged = frame[:12] + frame[16:] if frame[12:14] == b"\x81\x00" else frame
                os.write(device, untagged)
        if device in ready:
            frame = os.read(device, 65536)
            if len(frame) >= 14:
                wire.send(frame[:12] + tag + frame[12:])


if __name__ == "__main__":
    main()
