#!/usr/bin/env python3
"""Reads the stand-in's call trace of one connect, go-to-DFU and two mailbox
exchanges (TolvarII) and checks it against the mailbox and frame rules,
written here from those rules with struct alone."""
import os
import re
import struct
import subprocess
import sys
import tempfile

BASE = 0x20002B80
LOAD = 0x20020000
READY = 0x20002B90
PATTERN = bytes([0x56, 0x52, 0x4F, 0x4B])

LINE = re.compile(r'^(\w+)\((.*?)\)(?: = (-?\w+))?(?: data ([0-9A-F]*))?')


def parse(path):
    calls = []
    for line in open(path):
        m = LINE.match(line.strip())
        if not m:
            continue
        name, args, result, data = m.groups()
        calls.append((name, [a.strip() for a in args.split(',')] if args else [], result,
                      bytes.fromhex(data) if data else None))
    return calls


def frame_ok(f):
    if len(f) < 8 or f[:2] != b'VK':
        return False
    (length,) = struct.unpack_from('<H', f, 4)
    (sum_,) = struct.unpack_from('<H', f, len(f) - 2)
    return len(f) == length + 8 and sum(f[2:-2]) & 0xFFFF == sum_


def main():
    tests = sys.argv[1]
    with tempfile.TemporaryDirectory() as state:
        with open(os.path.join(state, 'chip.conf'), 'w') as conf:
            conf.write('chip = tolvar2\ntrace = 1\n')
        env = dict(os.environ, ZV8XXX_SIM_STATE=state)
        subprocess.run([tests, '--gtest_filter=JLinkPersistence.DISABLED_FirstRun',
                        '--gtest_also_run_disabled_tests'], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        calls = parse(os.path.join(state, 'probe.trace'))

    def addr(c):
        return int(c[1][0], 16)

    # Go-to-DFU: the image's vector table, VTOR, the cleared ready word, then
    # PC and MSP and the start, in that order.
    names = [c[0] for c in calls]
    dl = names.index('JLINK_DownloadFile')
    assert int(calls[dl][1][1], 16) == LOAD, calls[dl]
    after = [c for c in calls[dl:] if c[0] in ('JLINKARM_WriteU32', 'JLINKARM_WriteReg',
                                               'JLINKARM_Go')]
    assert after[0][0] == 'JLINKARM_WriteU32' and addr(after[0]) == 0xE000ED08
    assert int(after[0][1][1], 16) == LOAD
    assert after[1][0] == 'JLINKARM_WriteU32' and addr(after[1]) == READY
    assert int(after[1][1][1], 16) == 0
    assert after[2][0] == 'JLINKARM_WriteReg' and after[2][1][0] == '15'
    assert int(after[2][1][1], 16) == LOAD + 0x81
    assert after[3][0] == 'JLINKARM_WriteReg' and after[3][1][0] == '17'
    assert after[4][0] == 'JLINKARM_Go'

    # Every request: header cleared, data, length word, pattern; every answer:
    # the header with the pattern, the header cleared, the answer read.
    mem = [c for c in calls if c[0] in ('JLINKARM_WriteMem', 'JLINKARM_ReadMem')]
    exchanges = 0
    for i, c in enumerate(mem):
        if not (c[0] == 'JLINKARM_WriteMem' and addr(c) == BASE):
            continue
        clear, data, length, pattern = mem[i - 3], mem[i - 2], mem[i - 1], c
        assert clear[0] == 'JLINKARM_WriteMem' and addr(clear) == BASE + 0x10
        assert clear[3] == bytes(6)
        assert addr(data) == BASE + 0x20 and frame_ok(data[3]), data
        assert addr(length) == BASE + 4 and length[3] == struct.pack('<I', len(data[3]))
        assert pattern[3] == PATTERN
        header, hclear, answer = mem[i + 1], mem[i + 2], mem[i + 3]
        assert header[0] == 'JLINKARM_ReadMem' and addr(header) == BASE + 0x10
        assert header[3][:4] == PATTERN
        (alen,) = struct.unpack_from('<H', header[3], 4)
        assert hclear[0] == 'JLINKARM_WriteMem' and hclear[3] == bytes(6)
        assert answer[0] == 'JLINKARM_ReadMem' and addr(answer) == BASE + 0x20
        a = answer[3]
        assert len(a) == alen and frame_ok(a), answer
        assert a[2:4] == data[3][2:4], 'answer type differs from the request'
        assert a[6] == 1, 'result byte'
        exchanges += 1
    assert exchanges == 2, exchanges
    print('trace oracle: go-to-DFU order and %d mailbox exchanges check out' % exchanges)


if __name__ == '__main__':
    main()
