/* The floor of an index run: opens each file of a list and reads the bytes the analysis can
 * address (the header, then the patterns that its list makes stored, as load_file reads them),
 * with a number of threads, and nothing else.
 *   parallel_reader <threads> <list>      (list: paths separated by zero bytes)         */
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bench/path_list.h"

enum { header_31 = 1084, header_15 = 600, pattern_bytes = 1024 };

struct file_list {
    char **paths;
    size_t count;
    atomic_size_t next;
    atomic_ulong checksum;
};

static void *read_files(void *shared) {
    struct file_list *files = shared;
    unsigned char *buffer = malloc(header_31 + 128 * pattern_bytes);
    unsigned long sum = 0;
    for (;;) {
        const size_t i = atomic_fetch_add(&files->next, 1);
        int file, head, list, stored = 0, k;
        ssize_t got, more;
        if (i >= files->count) break;
        file = open(files->paths[i], O_RDONLY);
        if (file < 0) continue;
        got = read(file, buffer, header_31);
        if (got < 0) got = 0;
        head = got > 1080 && buffer[1080] == 'M' ? header_31 : header_15;
        list = head == header_31 ? 952 : 472;
        for (k = 0; k < 128; ++k) {
            const int entry = list + k < got ? (signed char)buffer[list + k] : 0;
            if (entry > stored) stored = entry;
        }
        more = head + (ssize_t)(stored + 1) * pattern_bytes - got;
        if (more > 0) {
            more = read(file, buffer + got, (size_t)more);
            if (more > 0) got += more;
        }
        close(file);
        sum += (unsigned long)got + buffer[0];
    }
    atomic_fetch_add(&files->checksum, sum);
    free(buffer);
    return NULL;
}

int main(int argc, char *argv[]) {
    static struct file_list files;
    int threads, t;
    pthread_t *workers;
    if (argc != 3 || (threads = atoi(argv[1])) < 1) return 1;
    if (!read_path_list(argv[2], &files.paths, &files.count)) return 2;
    workers = malloc(sizeof *workers * (size_t)threads);
    for (t = 0; t < threads; ++t) pthread_create(&workers[t], NULL, read_files, &files);
    for (t = 0; t < threads; ++t) pthread_join(workers[t], NULL);
    printf("%zu files, checksum %lu\n", files.count, (unsigned long)files.checksum);
    return 0;
}
