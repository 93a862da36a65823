/* The floor of the identities: opens each file of a list, reads every byte of it and takes its
 * SHA-256 with libcrypto's EVP interface, with a number of threads (0: one per core), and
 * nothing else. With --read-only it reads the bytes without hashing them.
 *   sha256_reader <threads> <list> [--read-only]   (list: paths separated by zero bytes) */
#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bench/path_list.h"

enum { chunk_bytes = 65536 };

struct file_list {
    char **paths;
    size_t count;
    int read_only;
    atomic_size_t next;
    atomic_ulong checksum;
    atomic_ullong bytes;
    atomic_int failures;
};

static void *hash_files(void *shared) {
    struct file_list *files = shared;
    unsigned char *buffer = malloc(chunk_bytes);
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    unsigned long sum = 0;
    unsigned long long bytes = 0;
    if (buffer == NULL || context == NULL) {
        atomic_fetch_add(&files->failures, 1);
        free(buffer);
        EVP_MD_CTX_free(context);
        return NULL;
    }
    for (;;) {
        const size_t i = atomic_fetch_add(&files->next, 1);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        ssize_t got;
        int file;
        if (i >= files->count) break;
        file = open(files->paths[i], O_RDONLY);
        if (file < 0) {
            atomic_fetch_add(&files->failures, 1);
            continue;
        }
        if (!files->read_only && EVP_DigestInit_ex(context, EVP_sha256(), NULL) != 1) {
            atomic_fetch_add(&files->failures, 1);
            close(file);
            continue;
        }
        while ((got = read(file, buffer, chunk_bytes)) > 0) {
            bytes += (unsigned long long)got;
            if (files->read_only) {
                sum += buffer[0];
            } else if (EVP_DigestUpdate(context, buffer, (size_t)got) != 1) {
                got = -1;
                break;
            }
        }
        close(file);
        if (got < 0 || (!files->read_only && EVP_DigestFinal_ex(context, digest, &length) != 1)) {
            atomic_fetch_add(&files->failures, 1);
            continue;
        }
        if (!files->read_only) sum += digest[0] | (unsigned long)digest[31] << 8;
    }
    atomic_fetch_add(&files->checksum, sum);
    atomic_fetch_add(&files->bytes, bytes);
    EVP_MD_CTX_free(context);
    free(buffer);
    return NULL;
}

int main(int argc, char *argv[]) {
    static struct file_list files;
    int threads, t;
    pthread_t *workers;
    if (argc < 3 || argc > 4 || (threads = atoi(argv[1])) < 0 ||
        (argc == 4 && strcmp(argv[3], "--read-only") != 0)) {
        fprintf(stderr, "usage: sha256_reader <threads, 0 for one per core> <list> [--read-only]\n");
        return 1;
    }
    if (threads == 0) threads = (int)sysconf(_SC_NPROCESSORS_ONLN);
    if (threads < 1) threads = 1;
    files.read_only = argc == 4;
    if (!read_path_list(argv[2], &files.paths, &files.count)) return 2;
    workers = malloc(sizeof *workers * (size_t)threads);
    for (t = 0; t < threads; ++t) pthread_create(&workers[t], NULL, hash_files, &files);
    for (t = 0; t < threads; ++t) pthread_join(workers[t], NULL);
    printf("%zu files, %llu bytes, %d threads, %d failures, checksum %lu\n", files.count,
           (unsigned long long)files.bytes, threads, (int)files.failures,
           (unsigned long)files.checksum);
    return files.failures != 0 ? 3 : 0;
}
