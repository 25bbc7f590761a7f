#!/usr/bin/python3
"""Checks the converters against tools nobody here wrote.

Flat images from Intel hex are compared with objcopy (--gap-fill 0xff), srec_cat and
python3-intelhex; afterbuild tails with a tail computed here from the record layout.
usage: oracle_test.py <fileoperate_convert>
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from intelhex import IntelHex

DRIVER = None
FLASH = 0x01000000


def comments(base):
    out = b''
    for ch in base[:12]:
        e = ch.encode('utf-8')
        if len(out) + len(e) > 12:
            break
        out += e
    return out + bytes(12 - len(out))


def expect_afterbuild(body, name_base):
    a = body[512:576]
    magic, w1, w2, load, run, cs = struct.unpack('<6I', a[:24])
    f0, f1, f2 = a[24], a[25], a[26]
    com = a[28:40] if any(a[28:40]) else comments(name_base)
    b = body + bytes((-len(body)) % 16)
    s = sum(b) & 0xFFFFFFFF
    bc = 0x44 | (f0 & 1) << 8 | (f1 & 1) << 9 | (f2 & 3) << 10
    return b + struct.pack('<HHIIIIII12s', 0x4B56, 1, len(b), s, load, run, 11, bc, com) \
        + a[8:12] + bytes(4)


def make_app(size, load, run=None, flags=(0, 0, 0), com=bytes(12), w1=0x11111111,
             w2=0x22222222, magic=0x5A565858, bad_sum=False):
    run = load + 0x101 if run is None else run
    body = bytearray(os.urandom(size))
    cs = (magic + w1 + w2 + load + run + (1 if bad_sum else 0)) & 0xFFFFFFFF
    body[512:576] = struct.pack('<6I4B12s24s', magic, w1, w2, load, run, cs, *flags, 0, com,
                                bytes(24))
    return bytes(body)


def raw_record(rec):
    return ':' + (rec + bytes([(-sum(rec)) & 0xFF])).hex().upper()


def hex_record(rtype, addr, data):
    return raw_record(bytes([len(data), addr >> 8 & 0xFF, addr & 0xFF, rtype]) + data)


def write_hex(path, pieces, reclen=16, mode='linear', eol='\n', eofs=1):
    """pieces: list of (address, bytes). Records never cross a 64 KiB boundary."""
    lines = []
    for addr, data in pieces:
        i = 0
        while i < len(data):
            a = addr + i
            n = min(reclen, len(data) - i, 0x10000 - (a & 0xFFFF))
            if mode == 'linear':
                base, rtype, word = a & ~0xFFFF, 4, a >> 16
            else:  # segment addressing reaches up to 1 MiB + 64 KiB - 17
                word = min(a >> 4, 0xFFFF)
                base, rtype = word * 16, 2
            n = min(reclen, len(data) - i, 0x10000 - (a - base))
            lines.append(hex_record(rtype, 0, struct.pack('>H', word)))
            lines.append(hex_record(0, a - base, data[i:i + n]))
            i += n
    lines += [':00000001FF'] * eofs
    with open(path, 'w', newline='') as f:
        f.write(eol.join(lines) + eol)


class Oracle(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def convert(self, inp, ptype=0, flash=FLASH, kb=1024):
        r = subprocess.run([DRIVER, str(ptype), hex(flash), str(kb), inp],
                           capture_output=True, text=True, env=dict(os.environ, LANG='C.UTF-8'))
        self.assertIn(r.returncode, (0, 1), r.stderr)  # never a crash
        out = dict(l.split(' ', 1) for l in r.stdout.splitlines())
        return r.returncode, out, r.stderr

    def single_eof(self, hexpath):
        # The other converters stop at the first EOF record (and some refuse a second start
        # record); this one reads on and ignores start records. They see the same data
        # without the inner EOF records and without start records.
        with open(hexpath, 'rb') as f:
            lines = f.read().splitlines(keepends=True)
        eofs = [i for i, l in enumerate(lines) if l.strip() == b':00000001FF']
        keep = [l for i, l in enumerate(lines)
                if i not in eofs[:-1] and l[7:9] not in (b'03', b'05')]
        out = self.path('oracle_in.hex')
        with open(out, 'wb') as f:
            f.write(b''.join(keep))
        return out

    def objcopy_bin(self, hexpath):
        exp = self.path('objcopy.bin')
        subprocess.run(['objcopy', '-I', 'ihex', '-O', 'binary', '--gap-fill', '0xff', hexpath,
                        exp], check=True)
        with open(exp, 'rb') as f:
            return f.read()

    def intelhex_bin(self, hexpath):
        h = IntelHex(hexpath)
        h.padding = 0xFF
        return h.tobinstr()

    def srec_bin(self, hexpath, first):
        exp = self.path('srec.bin')
        subprocess.run(['srec_cat', '(', hexpath, '-intel', '-fill', '0xFF', '-over', hexpath,
                        '-intel', ')', '-offset', '-' + hex(first), '-o', exp, '-binary'],
                       check=True)
        with open(exp, 'rb') as f:
            return f.read()

    def read(self, p):
        with open(p, 'rb') as f:
            return f.read()

    def check_hex(self, hexpath, body_name, ptype=0, flash=FLASH, kb=1024, oracles=('objcopy',)):
        rc, out, err = self.convert(hexpath, ptype, flash, kb)
        self.assertEqual(rc, 0, err)
        flat = self.read(out['temp'])
        hexpath = self.single_eof(hexpath)
        for o in oracles:
            if o == 'objcopy':
                self.assertEqual(flat, self.objcopy_bin(hexpath), o)
            elif o == 'intelhex':
                self.assertEqual(flat, self.intelhex_bin(hexpath), o)
            elif o == 'srec_cat':
                first = IntelHex(hexpath).minaddr()
                self.assertEqual(flat, self.srec_bin(hexpath, first), o)
        return flat, out

    def test_objcopy_made_hex_with_gaps_and_eofs(self):
        a = make_app(5000, FLASH + 0x2000)
        b = os.urandom(3001)
        c = os.urandom(100)
        for name, data in (('a.bin', a), ('b.bin', b), ('c.bin', c)):
            with open(self.path(name), 'wb') as f:
                f.write(data)
        hexes = []
        for name, at in (('a', FLASH + 0x2000), ('b', FLASH + 0x4007), ('c', FLASH + 0x20000)):
            subprocess.run(['objcopy', '-I', 'binary', '-O', 'ihex', '--change-addresses',
                            hex(at), self.path(name + '.bin'), self.path(name + '.hex')],
                           check=True)
            hexes.append(self.read(self.path(name + '.hex')))
        # Three images one after the other, each with its own start and EOF records.
        ab = self.path('ab.hex')
        with open(ab, 'wb') as f:
            f.write(b''.join(hexes))
        flat, out = self.check_hex(ab, 'ab', oracles=('objcopy', 'srec_cat'))
        self.assertEqual(len(flat), 0x20000 - 0x2000 + 100)
        self.assertEqual(out['kind'], '5')
        self.assertEqual(self.read(out['out']), expect_afterbuild(flat, 'ab'))
        self.assertFalse(out['out'].endswith('_temp.bin'))
        self.assertTrue(out['out'].endswith('/ab_fw.bin'))

    def test_segment_and_start_records(self):
        # objcopy writes extended segment (2), start segment (3) and, past 1 MiB, extended
        # linear (4) records for these images.
        flash = 0x000F0000
        for at in (0x000F0010, 0x000FFFF0):
            app = make_app(2000, at)
            binp = self.path('seg.bin')
            with open(binp, 'wb') as f:
                f.write(app)
            hexp = self.path('seg.hex')
            subprocess.run(['objcopy', '-I', 'binary', '-O', 'ihex', '--change-addresses',
                            hex(at), binp, hexp], check=True)
            text = self.read(hexp)
            self.assertIn(b':02000002', text)
            self.assertIn(b':04000003', text)
            flat, out = self.check_hex(hexp, 'seg', flash=flash, oracles=('objcopy', 'intelhex'))
            self.assertEqual(flat, app)
            self.assertEqual(self.read(out['out']), expect_afterbuild(app, 'seg'))

    def test_generated_hex_variants(self):
        # Record lengths, line ends, address records and EOF counts the converter must take.
        pieces = [(0x2000, None), (0x5003, os.urandom(777)), (0xFFF0, os.urandom(300)),
                  (0x30000, os.urandom(45))]
        cases = [dict(reclen=16), dict(reclen=32), dict(reclen=45), dict(reclen=32, eol='\r\n'),
                 dict(reclen=16, eol='\r\n', eofs=3), dict(reclen=32, mode='segment'),
                 dict(reclen=7, mode='segment', eol='\r\n', eofs=2)]
        for case in cases:
            with self.subTest(**case):
                if case.get('mode') == 'segment':
                    # Segment addressing reaches 1 MiB + 64 KiB: flash placed there.
                    flash, ps = 0x000F0000, pieces[:3]
                else:
                    flash, ps = FLASH, pieces
                app = make_app(4100, flash + 0x2000)
                ps = [(flash + a, app if d is None else d) for a, d in ps]
                hexp = self.path('gen.hex')
                write_hex(hexp, ps, **case)
                flat, out = self.check_hex(hexp, 'gen', flash=flash,
                                           oracles=('objcopy', 'intelhex'))
                self.assertEqual(flat[:len(app)], app)
                self.assertEqual(self.read(out['out']), expect_afterbuild(flat, 'gen'))

    def test_srec_cat_32_byte_records(self):
        app = make_app(9000, FLASH + 0x2000)
        binp = self.path('app.bin')
        with open(binp, 'wb') as f:
            f.write(app)
        hexp = self.path('app32.hex')
        subprocess.run(['srec_cat', binp, '-binary', '-offset', hex(FLASH + 0x2000), '-o', hexp,
                        '-intel', '-Output_Block_Size', '32'], check=True)
        self.assertIn(b'\n:20', self.read(hexp))
        flat, out = self.check_hex(hexp, 'app32', oracles=('objcopy',))
        self.assertEqual(flat, app)

    def test_ram_image_unchanged(self):
        app = make_app(3000, 0x20000100)
        hexp = self.path('ram.hex')
        write_hex(hexp, [(0x20000100, app)], reclen=32)
        flat, out = self.check_hex(hexp, 'ram', ptype=4, oracles=('objcopy',))
        self.assertEqual(out['kind'], '4')
        self.assertTrue(out['out'].endswith('/ram_ram.bin'))
        self.assertEqual(self.read(out['out']), app)

    def test_afterbuild_tails(self):
        cases = [
            ('app.bin', make_app(577, FLASH + 0x2000)),
            ('aligned.bin', make_app(4096, FLASH + 0x2000)),
            ('flags.bin', make_app(1000, FLASH + 0x10000, flags=(1, 0, 3))),
            ('allbits.bin', make_app(1003, FLASH + 0x10000, flags=(0xFF, 0xFF, 0xFF))),
            ('named.bin', make_app(800, FLASH + 0x2000, com=b'release-1.2\0')),
            ('full.bin', make_app(800, FLASH + 0x2000, com=b'ABCDEFGHIJKL')),
            ('blinky.v2.bin', make_app(700, FLASH + 0x2000)),
            ('abcdefghijklmnopqrst.bin', make_app(700, FLASH + 0x2000)),
            ('h\u00e9llo_w\u00f6rld_\u00fc.bin', make_app(700, FLASH + 0x2000)),
            ('ab\U0001F600cdefghij.bin', make_app(700, FLASH + 0x2000)),
            ('abcdefghij\u20ac.bin', make_app(700, FLASH + 0x2000)),
            ('.hidden.bin', make_app(700, FLASH + 0x2000)),
            ('end.bin', make_app(700, FLASH + 0xFFFFF)),
            ('wrap.bin', make_app(70000, FLASH + 0x2000, w1=0xFFFFFFFF, w2=0xFFFFFFFF)),
        ]
        for name, body in cases:
            with self.subTest(name=name):
                p = self.path(name)
                with open(p, 'wb') as f:
                    f.write(body)
                rc, out, err = self.convert(p)
                self.assertEqual(rc, 0, err)
                stem = name[:-len('.bin')]
                self.assertEqual(out['out'], self.path(stem + '_fw.bin'))
                got = self.read(out['out'])
                base = name.split('.')[0]
                self.assertEqual(got, expect_afterbuild(body, base))
                self.assertEqual(len(got) % 16, 0)
                # Already converted: passed through, nothing new written.
                before = sorted(os.listdir(self.dir))
                rc, again, err = self.convert(out['out'])
                self.assertEqual((rc, again['out'], again['kind']), (0, out['out'], '5'), err)
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_broken_inputs_fail_without_output(self):
        good = make_app(1000, FLASH + 0x2000)
        recs = [hex_record(4, 0, b'\x01\x00'), hex_record(0, 0x2000, good[:16]),
                hex_record(0, 0x2010, good[16:32])]
        eof = ':00000001FF'

        def lines(*ls):
            return ('\n'.join(ls) + '\n').encode()
        hex_cases = {
            'bad_checksum': lines(recs[0], recs[1][:-2] + '%02X' % (int(recs[1][-2:], 16) ^ 0xFF), eof),
            'bad_character': lines(recs[0], recs[1][:9] + 'G' + recs[1][10:], eof),
            'odd_digits': lines(recs[0], recs[1] + '0', eof),
            'short_record': lines(recs[0], ':0400', eof),
            'length_past_line': lines(recs[0], raw_record(b'\x10\x20\x00\x00' + good[:8]), eof),
            'length_short_of_line': lines(recs[0], raw_record(b'\x08\x20\x00\x00' + good[:16]),
                                          eof),
            'overlong_record': lines(recs[0], hex_record(0, 0x2000, good[:46]), eof),
            'empty_line': lines(recs[0], '', recs[1], eof),
            'blank_after_eof': lines(recs[0], recs[1], eof, ''),
            'ctrl_z': lines(recs[0], recs[1], eof) + b'\x1a',
            'type_7': lines(recs[0], hex_record(7, 0, b''), eof),
            'backwards': lines(recs[0], recs[2], recs[1], eof),
            'outside_memory': lines(hex_record(4, 0, b'\x40\x00'), recs[1], eof),
            'flash_and_ram': lines(recs[0], recs[1], hex_record(4, 0, b'\x00\x80'),
                                   hex_record(0, 0, good[:16]), eof),
            'ram_after_eof': lines(recs[0], recs[1], eof, hex_record(4, 0, b'\x00\x80'),
                                   hex_record(0, 0, good[:16]), eof),
            # No EOF record, gaps just under 10 MB each: refused long before it could fill
            # the disk.
            'endless_fill': lines(*[l for i in range(200) for l in
                                    (hex_record(4, 0, struct.pack('>H', 0x4000 + i * 0x9F)),
                                     hex_record(0, 0, good[:16]))]),
        }
        for name, text in hex_cases.items():
            with self.subTest(name=name):
                sub = self.path(name)
                os.mkdir(sub)
                p = os.path.join(sub, 'x.hex')
                with open(p, 'wb') as f:
                    f.write(text)
                rc, out, err = self.convert(p)
                self.assertEqual(rc, 1)
                self.assertIn('hex to bin fail:', err)
                self.assertEqual(os.listdir(sub), ['x.hex'])

        secure = bytearray(os.urandom(2000))
        secure[-904:-902] = b'XX'
        secure[-856:-852] = struct.pack('<I', 0xDEADBEEF)
        bin_cases = {
            'truncated': (good[:576], 'bin len is too short'),
            'empty': (b'', 'get app info fail'),
            'wrong_magic': (make_app(1000, FLASH + 0x2000, magic=0x5A565859),
                            'get app info pattern fail'),
            'wrong_checksum': (make_app(1000, FLASH + 0x2000, bad_sum=True),
                               'app checksum is error'),
            'outside_memory': (make_app(1000, 0x40000000), 'load addr 0x:40000000'),
            'secure_bad_pattern': (bytes(secure), 'imginfo pattern error'),
        }
        for name, (body, message) in bin_cases.items():
            with self.subTest(name=name):
                sub = self.path('bin_' + name)
                os.mkdir(sub)
                p = os.path.join(sub, 'x.bin')
                with open(p, 'wb') as f:
                    f.write(body)
                rc, out, err = self.convert(p)
                self.assertEqual(rc, 1)
                self.assertIn(message, err)
                self.assertEqual(os.listdir(sub), ['x.bin'])


if __name__ == '__main__':
    DRIVER = sys.argv.pop(1)
    unittest.main(verbosity=1)
