"""Independent reference for the secure image: a plain bit-by-bit PRESENT,
the key derivation from the shared point and a verifier built on
python3-cryptography. Shares no code with the C++ implementation."""

import struct

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

SBOX = [0xC, 0x5, 0x6, 0xB, 0x9, 0x0, 0xA, 0xD, 0x3, 0xE, 0xF, 0x8, 0x4, 0x7, 0x1, 0x2]
P256_Q = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


def present128(key, block):
    """key: 128-bit int, block: 64-bit int -> 64-bit int."""
    keys = []
    k = key
    mask = (1 << 128) - 1
    for rnd in range(1, 33):
        keys.append(k >> 64)
        k = ((k << 61) | (k >> 67)) & mask
        top = k >> 120
        top = (SBOX[top >> 4] << 4) | SBOX[top & 0xF]
        k = (k & ((1 << 120) - 1)) | (top << 120)
        k ^= (rnd & 0x1F) << 62
    state = block
    for rnd in range(31):
        state ^= keys[rnd]
        s = 0
        for i in range(16):
            s |= SBOX[(state >> (4 * i)) & 0xF] << (4 * i)
        p = 0
        for i in range(64):
            to = 63 if i == 63 else (16 * i) % 63
            p |= ((s >> i) & 1) << to
        state = p
    return state ^ keys[31]


VECTORS = [
    (0, 0, 0x96DB702A2E6900AF),
    ((1 << 128) - 1, 0, 0x13238C710272A5D8),
    (0, (1 << 64) - 1, 0x3C6019E5E5EDD563),
    ((1 << 128) - 1, (1 << 64) - 1, 0x628D9FBD4218E5B4),
    (0x0123456789ABCDEF0123456789ABCDEF, 0x0123456789ABCDEF, 0x0E9D28685E671DD6),
    (0x0F1E2D3C4B5A69788796A5B4C3D2E1F0, 0xDA0E854A1E8D03E0, 0x0123456789ABCDEF),
]


def self_check():
    for key, pt, ct in VECTORS:
        assert present128(key, pt) == ct, (hex(key), hex(pt))


def le(b):
    return int.from_bytes(b, "little")


def present_key_from_shared_x(sx_be):
    """Key register (MSB first): X28..X31, X24..X27, X20..X23, X16..X19."""
    reg = sx_be[28:32] + sx_be[24:28] + sx_be[20:24] + sx_be[16:20]
    return int.from_bytes(reg, "big")


def shared_x(fw_key, rx, ry):
    d = ec.derive_private_key(le(fw_key), ec.SECP256R1())
    peer = ec.EllipticCurvePublicNumbers(le(rx), le(ry), ec.SECP256R1()).public_key()
    return d.exchange(ec.ECDH(), peer)


def keystream_word(key, counter):
    return present128(key, counter & 0xFFFFFFFF) & 0xFFFFFFFF


def decrypt_body(key, body, counter_base, length):
    out = bytearray(body)
    for i in range((length + 3) // 4):
        w = keystream_word(key, counter_base + 4 * i).to_bytes(4, "big")
        for j in range(4):
            out[4 * i + j] ^= w[j]
    return bytes(out)


def block_public_key(block):
    n = le(block[0:256])
    e = le(block[256:260])
    return n, e


def check_block(block):
    n, e = block_public_key(block)
    assert block[259] == 0
    assert le(block[260:516]) == pow(2, 4096, n)
    assert (n * le(block[516:520]) + 1) % (1 << 32) == 0
    return n, e


def verify_secure_image(img, fw_key=None, base=None, plain_body=None, product_id=None):
    """Checks a secure image; returns the decrypted (or plain) body region."""
    T = len(img) - 904
    t = img[T:]
    assert t[0:2] == b"VK"
    assert t[48:54] == b"\xef\xbe\xad\xde\x08\x00"
    if product_id is not None:
        assert struct.unpack_from("<H", t, 54)[0] == product_id
    n, e = check_block(t[128:648])
    pub = rsa.RSAPublicNumbers(e, n).public_key()
    pub.verify(t[648:][::-1], img[: T + 648],
               padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32), hashes.SHA256())
    bin_size, check_sum, load = struct.unpack_from("<III", t, 4)
    if t[120:128] == b"SIGN\0\0\0\0":
        body = img[:T]
    else:
        assert t[120:128] == bytes(8)
        sx = shared_x(fw_key, t[56:88], t[88:120])
        key = present_key_from_shared_x(sx)
        body = decrypt_body(key, img[:T], (load - base) & 0xFFFFFFFF, bin_size)
    assert sum(body[:bin_size]) & 0xFFFFFFFF == check_sum
    if plain_body is not None:
        assert body[:bin_size] == plain_body[:bin_size]
    return body
