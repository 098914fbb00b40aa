#!/usr/bin/env python3
"""SMBIOS tables for the tests, in the layout `dmidecode --dump-bin` writes: the entry point at
offset 0 and the structure table at 0x20 (bytes after the table are an event log area, which
the platform's --smbios places in memory of its own).

    MakeSmbiosFixtures.py OUTDIR            every fixture below, as OUTDIR/<name>.bin
    MakeSmbiosFixtures.py OUTDIR many N     a 3.0 table of N structures, OUTDIR/many-N.bin

The full tables hold one structure of each type 0 to 43 at the length the table's version
defines, for each version a field gate names and the one below it; the damaged ones hold the
faults a viewer must survive.  Everything is made here, never taken from a machine.
"""
import struct
import sys
from pathlib import Path

VERSIONS = [(2, 0), (2, 1), (2, 2), (2, 3), (2, 4), (2, 5), (2, 6), (2, 7), (2, 8), (3, 0), (3, 1)]


def w(value):
    return struct.pack('<H', value)


def d(value):
    return struct.pack('<I', value)


def q(value):
    return struct.pack('<Q', value)


class Structure:
    """One structure: the formatted area after the header, and its strings."""

    def __init__(self, type_, body, strings=(), handle=None, length=None, terminator=b'\0\0'):
        self.type = type_
        self.body = bytes(body)
        self.strings = list(strings)
        self.handle = handle
        self.length = length          # the Length byte when it must lie
        self.terminator = terminator  # the double NUL, or what a damaged table has there

    def bytes(self, handle):
        length = self.length if self.length is not None else 4 + len(self.body)
        out = struct.pack('<BBH', self.type, length, self.handle if self.handle is not None else handle) + self.body
        if self.strings:
            out += b''.join(s.encode('latin-1') + b'\0' for s in self.strings) + b'\0'
        else:
            out += self.terminator
        return out


def end_of_table():
    return Structure(127, b'')


# Each type at its longest layout, with the lengths versions give it: [(version, length)], the
# first entry the oldest.  A version below the first has no such structure.
def full_structures():
    s = {}
    s[0] = (Structure(0, bytes([1, 2]) + w(0xE800) + bytes([3, 0x0F]) + q(0x000000007FFF9E90) +
                      bytes([0x7F, 0x1F, 4, 6, 1, 2]) + w(0x4010),
                      ['Example Firmware Works', 'EX1.23.4', '04/01/2026']),
            [((2, 0), 0x12), ((2, 1), 0x13), ((2, 3), 0x14), ((2, 4), 0x18), ((3, 1), 0x1A)])
    s[1] = (Structure(1, bytes([1, 2, 3, 4]) + bytes(range(0x10, 0x20)) + bytes([6, 5, 6]),
                      ['Example Systems', 'Model 9000', 'Rev A', 'SN-0001', 'SKU-77', 'Workstations']),
            [((2, 0), 0x08), ((2, 1), 0x19), ((2, 4), 0x1B)])
    s[2] = (Structure(2, bytes([1, 2, 3, 4, 5, 0x09, 6]) + w(0x0003) + bytes([0x0A, 1]) + w(0x0001),
                      ['Example Boards', 'MB-42', '1.0', 'BSN-9', 'Asset-2', 'Slot 0']),
            [((2, 0), 0x11)])
    s[3] = (Structure(3, bytes([1, 0x83, 2, 3, 4, 3, 3, 3, 2]) + d(0x12345678) + bytes([2, 1, 2, 3]) +
                      bytes([0x85, 1, 2, 0x04, 0, 0]) + bytes([5]),
                      ['Example Chassis', 'C-1', 'CSN-3', 'Tag-3', 'SKU-C']),
            [((2, 0), 0x09), ((2, 1), 0x0D), ((2, 3), 0x1B), ((2, 7), 0x1C)])
    s[4] = (Structure(4, bytes([1, 3, 0xFE, 2]) + q(0x0000000400000F61) + bytes([3, 0x8C]) + w(100) + w(4000) +
                      w(3500) + bytes([0x41, 0x2C]) + w(0x0700) + w(0x0701) + w(0x0702) + bytes([4, 5, 6]) +
                      bytes([8, 8, 16]) + w(0x00EC) + w(0x0101) + w(0x0008) + w(0x0008) + w(0x0010),
                      ['CPU 0', 'Example Silicon', 'Example Core 9', 'PSN-4', 'PAT-4', 'PN-4']),
            [((2, 0), 0x1A), ((2, 3), 0x23), ((2, 5), 0x28), ((2, 6), 0x2A), ((3, 0), 0x30)])
    s[5] = (Structure(5, bytes([3, 0x08, 4, 4, 3]) + w(0x0004) + w(0x0100) + bytes([0x02, 2]) + w(0x0600) +
                      w(0x0601) + bytes([0x08]), []),
            [((2, 0), 0x13), ((2, 1), 0x14)])
    s[6] = (Structure(6, bytes([1, 0x12, 60]) + w(0x0100) + bytes([0x8A, 0x0A, 0]), ['DIMM 0']),
            [((2, 0), 0x0C)])
    s[7] = (Structure(7, bytes([1]) + w(0x0180) + w(0x0100) + w(0x0080) + w(0x0002) + w(0x0002) +
                      bytes([0, 5, 4, 7]) + d(0x00000100) + d(0x00000080), ['L1 Cache']),
            [((2, 0), 0x0F), ((2, 1), 0x13), ((3, 1), 0x1B)])
    s[8] = (Structure(8, bytes([1, 0x0B, 2, 0x0B, 0x1F]), ['J1', 'Network']), [((2, 0), 0x09)])
    s[9] = (Structure(9, bytes([1, 0xA6, 0x0D, 3, 4]) + w(0x0007) + bytes([0x04, 0x01]) + w(0x0000) +
                      bytes([0x03, 0x10]), ['PCIE Slot 1']),
            [((2, 0), 0x0C), ((2, 1), 0x0D), ((2, 6), 0x11)])
    s[10] = (Structure(10, bytes([0x83, 1, 0x05, 2]), ['Onboard LAN', 'Onboard Video']), [((2, 0), 0x08)])
    s[11] = (Structure(11, bytes([2]), ['OEM string one', 'OEM string two']), [((2, 0), 0x05)])
    s[12] = (Structure(12, bytes([2]), ['Option A', 'Option B']), [((2, 0), 0x05)])
    s[13] = (Structure(13, bytes([2, 1]) + bytes(15) + bytes([1]), ['en|US|iso8859-1', 'fr|FR|iso8859-1']),
             [((2, 0), 0x16)])
    s[14] = (Structure(14, bytes([1, 4]) + w(0x0004) + bytes([7]) + w(0x0007), ['Group One']), [((2, 0), 0x0B)])
    s[15] = (Structure(15, w(0x0400) + w(0x0000) + w(0x0010) + bytes([4, 1]) + d(0x00000001) + d(0x00100000) +
                       bytes([1, 2, 2]) + bytes([0x01, 0x00, 0x08, 0x01]), []),
             [((2, 0), 0x17), ((2, 1), 0x1B)])
    s[16] = (Structure(16, bytes([3, 3, 6]) + d(0x01000000) + w(0xFFFE) + w(2) + q(0x0000040000000000), []),
             [((2, 1), 0x0F), ((2, 7), 0x17)])
    s[17] = (Structure(17, w(0x0010) + w(0xFFFE) + w(72) + w(64) + w(0x7FFF) + bytes([9, 0, 1, 2, 0x1A]) +
                       w(0x0080) + w(3200) + bytes([3, 4, 5, 6, 2]) + d(0x00010000) + w(3200) + w(1200) + w(1350) +
                       w(1200),
                       ['DIMM 0', 'Bank 0', 'Example Memory', 'MSN-17', 'MAT-17', 'MPN-17']),
             [((2, 1), 0x15), ((2, 3), 0x1B), ((2, 6), 0x1C), ((2, 7), 0x22), ((2, 8), 0x28)])
    s[18] = (Structure(18, bytes([3, 2, 2]) + d(0) + d(0x80000000) + d(0x80000000) + d(0x80000000), []),
             [((2, 1), 0x17)])
    s[19] = (Structure(19, d(0xFFFFFFFF) + d(0xFFFFFFFF) + w(0x0010) + bytes([1]) + q(0x0000000100000000) +
                       q(0x00000001FFFFFFFF), []),
             [((2, 1), 0x0F), ((2, 7), 0x1F)])
    s[20] = (Structure(20, d(0x00000000) + d(0x003FFFFF) + w(0x0011) + w(0x0013) + bytes([1, 1, 2]) + q(0) + q(0), []),
             [((2, 1), 0x13), ((2, 7), 0x23)])
    s[21] = (Structure(21, bytes([5, 4, 3]), []), [((2, 1), 0x07)])
    s[22] = (Structure(22, bytes([1, 2, 3, 4, 5, 6]) + w(4800) + w(11100) + bytes([7, 2]) + w(0x1234) +
                       w((46 << 9) | (3 << 5) | 15) + bytes([8, 10]) + d(0x00000000),
                       ['Front', 'Example Cells', '01/02/2026', 'BSN-22', 'Pack 1', 'v1', 'LiP']),
             [((2, 1), 0x10), ((2, 2), 0x1A)])
    s[23] = (Structure(23, bytes([0x2B]) + w(1) + w(5) + w(10) + w(0xFFFF), []), [((2, 2), 0x0D)])
    s[24] = (Structure(24, bytes([0x6C]), []), [((2, 2), 0x05)])
    s[25] = (Structure(25, bytes([0x12, 0x31, 0x23, 0x59, 0x59]), []), [((2, 2), 0x09)])
    s[26] = (Structure(26, bytes([1, 0x63]) + w(0x0640) + w(0x0320) + w(0x0001) + w(0x0002) + w(0x0003) + d(0) +
                       w(0x04B0), ['Core Voltage']),
             [((2, 2), 0x14), ((2, 3), 0x16)])
    s[27] = (Structure(27, w(0x001C) + bytes([0x67, 1]) + d(0) + w(0x0BB8) + bytes([1]), ['CPU Fan']),
             [((2, 2), 0x0C), ((2, 7), 0x0F)])
    s[28] = (Structure(28, bytes([1, 0x63]) + w(0x03E8) + w(0x0000) + w(0x000A) + w(0x0005) + w(0x0010) + d(0) +
                       w(0x01C2), ['CPU Temperature']),
             [((2, 2), 0x14), ((2, 3), 0x16)])
    s[29] = (Structure(29, bytes([1, 0x63]) + w(0x8000) + w(0x8000) + w(0x8000) + w(0x8000) + w(0x8000) + d(0) +
                       w(0x8000), ['Input Current']),
             [((2, 2), 0x14), ((2, 3), 0x16)])
    s[30] = (Structure(30, bytes([1, 3]), ['Example Remote']), [((2, 2), 0x06)])
    s[31] = (Structure(31, bytes(0x1A - 4), []), [((2, 3), 0x1A)])
    s[32] = (Structure(32, bytes(6) + bytes([0]), []), [((2, 3), 0x0B)])
    s[33] = (Structure(33, bytes([3, 2, 2]) + d(0) + q(0x8000000000000000) + q(0x8000000000000000) +
                       d(0x80000000), []),
             [((2, 3), 0x1F)])
    s[34] = (Structure(34, bytes([1, 4]) + d(0x0000004C) + bytes([3]), ['LM78-1']), [((2, 3), 0x0B)])
    s[35] = (Structure(35, bytes([1]) + w(0x0022) + w(0x001A) + w(0x0024), ['Sensor One']), [((2, 3), 0x0B)])
    s[36] = (Structure(36, w(1) + w(2) + w(3) + w(4) + w(5) + w(6), []), [((2, 3), 0x10)])
    s[37] = (Structure(37, bytes([3, 8, 2, 4]) + w(0x0011) + bytes([4]) + w(0x0012), []), [((2, 3), 0x0D)])
    s[38] = (Structure(38, bytes([1, 0x20, 0x20, 0xFF]) + q(0x0000000000000CA3) + bytes([0x00, 0x00]), []),
             [((2, 3), 0x12)])
    s[39] = (Structure(39, bytes([1, 1, 2, 3, 4, 5, 6, 7]) + w(0x01F4) + w(0x15A2) + w(0x0026) + w(0xFFFF) +
                       w(0x0029),
                       ['PSU Bay 1', 'PSU 1', 'Example Power', 'PSN-39', 'Tag-39', 'PPN-39', 'Rev 2']),
             [((2, 3), 0x16)])
    s[40] = (Structure(40, bytes([1, 6]) + w(0x0002) + bytes([0x05, 1, 0x20]), ['Additional info']),
             [((2, 6), 0x0B)])
    s[41] = (Structure(41, bytes([1, 0x85, 1]) + w(0) + bytes([0, 0xF8]), ['Onboard SATA']), [((2, 6), 0x0B)])
    s[42] = (Structure(42, bytes([0x40, 0]), []), [((3, 0), 0x06)])
    s[43] = (Structure(43, b'EXMP' + bytes([2, 0]) + d(0x00010002) + d(0x00000003) + bytes([1]) + q(0x0000000000000014) +
                       d(0x12345678), ['Example TPM']),
             [((3, 1), 0x1F)])
    return s


def at_version(version, structures):
    """Each type the version defines, cut to that version's length."""
    out = []
    for type_, (full, steps) in sorted(structures.items()):
        length = None
        for since, step in steps:
            if version >= since:
                length = step
        if length is None:
            continue
        body = full.body[:length - 4]
        body += bytes(length - 4 - len(body))
        out.append(Structure(type_, body, full.strings))
    return out


def table_bytes(structures, first_handle=0):
    return b''.join(s.bytes(first_handle + i) for i, s in enumerate(structures))


def checksum(data):
    return (0x100 - sum(data) % 0x100) % 0x100


def dump_2x(version, table, count, max_size=None, anchor=b'_SM_', table_length=None, table_address=0x20,
            bad_checksum=False):
    ep = bytearray(anchor[:4] + bytes([0, 0x1F, version[0], version[1]]) +
                   w(max_size if max_size is not None else 0x100) + bytes([0]) + bytes(5) + b'_DMI_' + bytes([0]) +
                   w(table_length if table_length is not None else len(table)) + d(table_address) + w(count) +
                   bytes([(version[0] << 4) | version[1]]))
    ep[21] = checksum(ep[16:31])
    ep[4] = checksum(ep)
    if bad_checksum:
        ep[4] ^= 0xFF
    return bytes(ep) + bytes(0x20 - len(ep)) + table


def dump_3x(version, table, max_size=None, anchor=b'_SM3_', table_address=0x20):
    ep = bytearray(anchor[:5] + bytes([0, 0x18, version[0], version[1], 0, 1, 0]) +
                   d(max_size if max_size is not None else len(table)) + q(table_address))
    ep[5] = checksum(ep)
    return bytes(ep) + bytes(0x20 - len(ep)) + table


def full_dump(version):
    structures = at_version(version, full_structures()) + [end_of_table()]
    table = table_bytes(structures)
    if version >= (3, 0):
        return dump_3x(version, table)
    return dump_2x(version, table, len(structures))


def event_log():
    """A log area of 0x400 bytes for type 15's access method 3: a type 1 header of 16 bytes, two
    records, then 0xFF."""
    header = bytes([0, 0, 0, 0, 0, 0x0A, 0x02, 0x70, 0x01, 0x40, 0x20, 0, 0, 0, 0, 0x01])
    # A POST error with the handle of structure 2, then a system boot, already read, with its POST
    # results (CMOS battery failure; NVRAM cleared by jumper).
    records = header + bytes([0x08, 0x0E, 0x26, 0x04, 0x01, 0x12, 0x30, 0x45, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00])
    records += bytes([0x17, 0x91, 0x99, 0x12, 0x31, 0x23, 0x59, 0x59, 0x04]) + d(0x00000008) + d(0x00800000)
    return records + b'\xff' * (0x400 - len(records))


def with_log_2x(version, structures, log):
    table = table_bytes(structures)
    return dump_2x(version, table, len(structures)) + log


def type15(length_of_area=0x400, method=3, address=0x00100000):
    return Structure(15, w(length_of_area) + w(0) + w(0x10) + bytes([method, 1]) + d(1) + d(address) +
                     bytes([1, 2, 2]) + bytes([0x08, 0x01, 0x17, 0x04]), [])


def damaged():
    """The damaged corpus: name -> dump bytes."""
    full = full_structures()
    t = {k: v[0] for k, v in full.items()}
    v27 = (2, 7)
    out = {}

    def two(name, structures, version=v27, **kw):
        table = table_bytes(structures)
        out[name] = dump_2x(version, table, kw.pop('count', len(structures)), **kw)

    def three(name, structures, version=(3, 0), **kw):
        out[name] = dump_3x(version, table_bytes(structures), **kw)

    # The entry point's anchor is wrong and its table address points nowhere.
    out['bad-anchor'] = dump_2x(v27, table_bytes([t[0], end_of_table()]), 2, anchor=b'_XX_',
                                table_address=0xFFFFF000)
    two('length-0', [t[0], Structure(1, b'\0' * 4, length=0), t[2], end_of_table()])
    two('length-3', [t[0], Structure(1, b'', length=3), t[2], end_of_table()])
    # The last structure's strings end without the second NUL, at the table's end.
    out['no-double-nul'] = dump_2x(v27, table_bytes([t[0]]) + struct.pack('<BBHB', 11, 5, 1, 1) + b'OEM string\0', 2)
    # The table length ends in the middle of the second structure.
    table = table_bytes([t[0], t[1], end_of_table()])
    out['short-table-length'] = dump_2x(v27, table, 3, table_length=len(t[0].bytes(0)) + 10)
    three('no-end-structure', [t[0], t[1], t[2]])
    two('repeated-handle', [t[0], Structure(1, t[1].body[:0x15], t[1].strings, handle=0),
                            Structure(2, t[2].body, t[2].strings, handle=2), end_of_table()])
    two('onboard-short', [Structure(10, bytes(n), handle=n) for n in (0, 1, 2)] + [end_of_table()])
    two('group-short', [Structure(14, bytes([1]) + bytes(n), ['Group'], handle=n) for n in (0, 1, 2)] +
        [end_of_table()])
    # Entry lengths 0 and 3: shorter than an entry's five fixed bytes.
    two('additional-short', [Structure(40, bytes([2, 0, 1, 0, 0, 1]) + bytes(2), ['Info'], handle=0),
                             Structure(40, bytes([1, 3, 1, 0, 0, 0]), [], handle=1), end_of_table()])
    # A record length of 0 in the log.
    log = bytes(16) + bytes([0x01, 0x00]) + b'\0' * 6 + b'\xff' * 0x3E8
    out['log-record-length-0'] = with_log_2x(v27, [type15(), end_of_table()], log)
    two('log-outside-map', [type15(address=0x00001000), end_of_table()])
    two('module-size-7c', [Structure(6, bytes([1, 0x12, 60]) + w(0x0100) + bytes([0x7C, 0xFC, 0]), ['DIMM'])] +
        [end_of_table()])
    two('module-k-40', [Structure(5, bytes([3, 0x08, 4, 4, 40]) + w(0x0004) + w(0x0100) + bytes([0x02, 1]) +
                                  w(0x0600) + bytes([0x08]))] + [end_of_table()])
    two('address-16-at-2.7', [Structure(19, d(0) + d(0x3FFFFF) + w(0x10) + bytes([1, 0])), end_of_table()])
    two('first-handle-ffff', [Structure(0, t[0].body[:0x0E], t[0].strings, handle=0xFFFF), end_of_table()])
    two('oem-255-strings', [Structure(11, bytes([255]), ['String %d' % i for i in range(1, 256)]),
                            end_of_table()])
    two('slot-id-15', [Structure(9, bytes([1, 0x04, 0x04, 3, 4]) + w(15) + bytes([0x04, 0x01]), ['ISA 1']),
                       end_of_table()])
    two('bank-bytes', [Structure(6, bytes([1, 0x1F, 60]) + w(0x0100) + bytes([0x0A, 0x0A, 0]), ['DIMM A']),
                       Structure(6, bytes([1, 0x12, 60]) + w(0x0100) + bytes([0x0A, 0x0A, 0]), ['DIMM B']),
                       end_of_table()])
    # Only the processors are of type 4: -t 4 numbers them among the others.
    two('processors', [t[0], t[4], t[1], t[4], end_of_table()])
    out['big-3.0'] = many(900, (3, 0))
    out['with-log'] = with_log_2x(v27, [t[0], type15(), end_of_table()], event_log())
    return out


def many(count, version=(3, 0)):
    """count structures: OEM strings and processors in turn, the last one the end of table."""
    full = full_structures()
    pattern = [full[11][0], full[4][0], full[17][0]]
    structures = [pattern[i % 3] for i in range(count - 1)] + [end_of_table()]
    return dump_3x(version, table_bytes(structures))


def main(argv):
    out = Path(argv[1])
    out.mkdir(parents=True, exist_ok=True)
    if len(argv) == 4 and argv[2] == 'many':
        (out / ('many-%s.bin' % argv[3])).write_bytes(many(int(argv[3])))
        return 0
    for version in VERSIONS:
        (out / ('full-%d.%d.bin' % version)).write_bytes(full_dump(version))
    for name, data in damaged().items():
        (out / (name + '.bin')).write_bytes(data)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
