/* Configure-time key tool of the code-signing layer.
 *   generate <secret-out> <header-out> <symbol>: makes a fresh Ed25519 key pair, writes the
 *     secret key (hex, mode 0600) and a header holding only the public key.
 *   derive <secret-in> <header-out> <symbol>: writes the header for an existing secret key. */
#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int write_header(const char *path, const char *symbol, const unsigned char *pk) {
    FILE *f = fopen(path, "w");
    if (!f)
        return 0;
    fprintf(f, "// Generated at configure time: the public half of a code-signing key.\n#pragma once\n\n");
    fprintf(f, "inline constexpr unsigned char %s[32] = {", symbol);
    for (int i = 0; i < 32; ++i)
        fprintf(f, "%s0x%02x", i ? ", " : "", pk[i]);
    fprintf(f, "};\n");
    return fclose(f) == 0;
}

int main(int argc, char **argv) {
    if (argc != 5 || sodium_init() < 0) {
        fprintf(stderr, "usage: keytool generate|derive <secret> <header> <symbol>\n");
        return 2;
    }
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    char hex[2 * crypto_sign_SECRETKEYBYTES + 2];
    if (strcmp(argv[1], "generate") == 0) {
        crypto_sign_keypair(pk, sk);
        int fd = open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            perror("secret key");
            return 1;
        }
        sodium_bin2hex(hex, sizeof hex, sk, sizeof sk);
        size_t len = strlen(hex);
        hex[len] = '\n';
        if (write(fd, hex, len + 1) != (ssize_t)(len + 1) || close(fd) != 0) {
            perror("secret key");
            return 1;
        }
    } else if (strcmp(argv[1], "derive") == 0) {
        FILE *f = fopen(argv[2], "r");
        if (!f || !fgets(hex, sizeof hex, f)) {
            fprintf(stderr, "cannot read the secret key %s\n", argv[2]);
            return 1;
        }
        fclose(f);
        size_t bin_len = 0;
        if (sodium_hex2bin(sk, sizeof sk, hex, strlen(hex), "\n", &bin_len, NULL) != 0 || bin_len != sizeof sk) {
            fprintf(stderr, "the secret key must be %d hex digits\n", (int)(2 * sizeof sk));
            return 1;
        }
        /* Recompute from the seed so a secret key with a mismatched public half is caught. */
        unsigned char seed[crypto_sign_SEEDBYTES], check[crypto_sign_SECRETKEYBYTES];
        crypto_sign_ed25519_sk_to_seed(seed, sk);
        crypto_sign_seed_keypair(pk, check, seed);
        sodium_memzero(seed, sizeof seed);
        if (sodium_memcmp(check, sk, sizeof sk) != 0) {
            fprintf(stderr, "the secret key is inconsistent\n");
            return 1;
        }
        sodium_memzero(check, sizeof check);
    } else {
        return 2;
    }
    sodium_memzero(sk, sizeof sk);
    return write_header(argv[3], argv[4], pk) ? 0 : 1;
}
