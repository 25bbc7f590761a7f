#!/bin/bash
# "encryptandsign" of a 1 MiB image against openssl doing the same kind of
# work on the same file (AES-128-CTR encryption plus an RSA-PSS signature),
# best of several runs each. Usage: bench_encrypt_signature.sh [build dir]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
tool="$build/bin/ZV8xxx_encrypt_signature"
runs=7
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

openssl genrsa 2048 2>/dev/null | openssl rsa -outform DER -traditional -out sign.key 2>/dev/null
openssl rsa -inform DER -in sign.key -pubout -outform DER -out sign_pub.key 2>/dev/null
openssl rsa -inform DER -in sign.key -out sign.pem 2>/dev/null
/usr/bin/python3 - <<'PY'
import os, struct, json
k = bytearray(os.urandom(32)); k[31] &= 0x7F
open("firmware.key", "wb").write(k)
json.dump({"product_id": 1, "product_name": "bench"}, open("product.json", "w"))
b = bytearray(os.urandom(1024 * 1024 - 48))
m, w1, w2, ld, run = 0x5A565858, 1, 2, 0x01002000, 0x01002101
struct.pack_into("<6I", b, 512, m, w1, w2, ld, run, (m + w1 + w2 + ld + run) & 0xFFFFFFFF)
b[536:552] = bytes(16)
open("app.bin", "wb").write(b)
PY
# Convert once so that each timed run reads the same 1 MiB afterbuild image.
"$tool" --operation=sign --firmware_key=firmware.key --signature_key=sign.key \
  --signature_pub_key=sign_pub.key --product_json_path=product.json -f app.bin -o warm.bin \
  -a 0x1000000 -z 4096 -t 0 >/dev/null 2>&1
echo "image: $(stat -c %s app_fw.bin) bytes"

/usr/bin/python3 - "$tool" "$runs" <<'PY'
import subprocess, sys, time
tool, runs = sys.argv[1], int(sys.argv[2])
ours = [tool, "--operation=encryptandsign", "--firmware_key=firmware.key",
        "--signature_key=sign.key", "--signature_pub_key=sign_pub.key",
        "--product_json_path=product.json", "-f", "app_fw.bin", "-o", "out.bin",
        "-a", "0x1000000", "-z", "4096", "-t", "0"]
theirs = [["openssl", "enc", "-aes-128-ctr", "-K", "000102030405060708090a0b0c0d0e0f",
           "-iv", "0" * 32, "-in", "app_fw.bin", "-out", "enc.bin"],
          ["openssl", "dgst", "-sha256", "-sign", "sign.pem", "-sigopt", "rsa_padding_mode:pss",
           "-sigopt", "rsa_pss_saltlen:32", "-out", "sig.bin", "enc.bin"]]


def best(cmds):
    b = float("inf")
    for _ in range(runs):
        s = time.perf_counter()
        for c in cmds:
            subprocess.run(c, check=True, capture_output=True)
        b = min(b, time.perf_counter() - s)
    return b


t_ours, t_theirs = best([ours]), best(theirs)
print("encryptandsign: %.1f ms" % (t_ours * 1e3))
print("openssl enc+dgst: %.1f ms" % (t_theirs * 1e3))
print("ratio: %.2f" % (t_ours / t_theirs))
PY
