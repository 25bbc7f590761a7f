/* The floor of sign as a whole process: what no signer on Mbed TLS can leave
 * out. One read of the image, one SHA-256 pass, one RSA-2048 PSS signature
 * (SHA-256, 32-byte salt, the generator seeded once), 256 bytes written.
 * Links only Mbed TLS and the C library.
 *   sign_floor IMAGE KEY.der OUT   (or: sign_floor start, start-up and exit alone) */
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char* readFile(const char* path, size_t* length) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return NULL;
    unsigned char* data = NULL;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size >= 0 && fseek(f, 0, SEEK_SET) == 0) data = malloc((size_t)size + 1);
    if (data != NULL && fread(data, 1, (size_t)size, f) != (size_t)size) {
        free(data);
        data = NULL;
    }
    fclose(f);
    *length = (size_t)size;
    return data;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "start") == 0) return 0;
    if (argc != 4) {
        fprintf(stderr, "usage: sign_floor IMAGE KEY.der OUT | start\n");
        return 2;
    }
    size_t imageLength = 0, keyLength = 0;
    unsigned char* image = readFile(argv[1], &imageLength);
    unsigned char* key = readFile(argv[2], &keyLength);
    if (image == NULL || key == NULL) return 1;
    unsigned char hash[32], sig[256];
    mbedtls_pk_context pk;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_pk_init(&pk);
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    int ret = mbedtls_sha256_ret(image, imageLength, hash, 0);
    if (ret == 0) ret = mbedtls_pk_parse_key(&pk, key, keyLength, NULL, 0);
    if (ret == 0) ret = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, NULL, 0);
    if (ret == 0) {
        mbedtls_rsa_set_padding(mbedtls_pk_rsa(pk), MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA256);
        ret = mbedtls_rsa_pkcs1_sign(mbedtls_pk_rsa(pk), mbedtls_ctr_drbg_random, &drbg,
                                     MBEDTLS_RSA_PRIVATE, MBEDTLS_MD_SHA256, 32, hash, sig);
    }
    FILE* out = ret == 0 ? fopen(argv[3], "wb") : NULL;
    if (out == NULL || fwrite(sig, 1, sizeof sig, out) != sizeof sig) ret = 1;
    if (out != NULL && fclose(out) != 0) ret = 1;
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    mbedtls_pk_free(&pk);
    free(image);
    free(key);
    return ret == 0 ? 0 : 1;
}
