/* The floor of an index run over archives: reads every member of each archive of a list with
 * libarchive (archive_read_next_header, then archive_read_data to the member's end) on a
 * number of threads, one archive at a time each, and does nothing else with the bytes.
 *   archive_reader <threads> <list>      (list: paths separated by zero bytes)         */
#include <archive.h>
#include <archive_entry.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench/path_list.h"

struct archive_list {
    char **paths;
    size_t count;
    atomic_size_t next;
    atomic_ulong members;
    atomic_ulong bytes;
};

static void *read_archives(void *shared) {
    struct archive_list *list = shared;
    enum { block = 65536 };
    unsigned char *buffer = malloc(block);
    for (;;) {
        const size_t i = atomic_fetch_add(&list->next, 1);
        struct archive *reader;
        struct archive_entry *entry;
        unsigned long members = 0, bytes = 0;
        if (i >= list->count) break;
        reader = archive_read_new();
        archive_read_support_filter_gzip(reader);
        archive_read_support_filter_bzip2(reader);
        archive_read_support_filter_xz(reader);
        archive_read_support_filter_zstd(reader);
        archive_read_support_format_zip(reader);
        archive_read_support_format_7zip(reader);
        archive_read_support_format_lha(reader);
        archive_read_support_format_tar(reader);
        if (archive_read_open_filename(reader, list->paths[i], block) == ARCHIVE_OK) {
            while (archive_read_next_header(reader, &entry) >= ARCHIVE_WARN) {
                la_ssize_t got;
                ++members;
                while ((got = archive_read_data(reader, buffer, block)) > 0) bytes += (unsigned long)got;
            }
        }
        archive_read_free(reader);
        atomic_fetch_add(&list->members, members);
        atomic_fetch_add(&list->bytes, bytes);
    }
    free(buffer);
    return NULL;
}

int main(int argc, char **argv) {
    struct archive_list list = {0};
    pthread_t *threads;
    int count, t;
    if (argc != 3 || (count = atoi(argv[1])) < 1 || !read_path_list(argv[2], &list.paths, &list.count)) {
        fprintf(stderr, "usage: archive_reader <threads> <list of paths separated by zero bytes>\n");
        return 1;
    }
    threads = malloc((size_t)count * sizeof *threads);
    for (t = 0; t < count; ++t) pthread_create(&threads[t], NULL, read_archives, &list);
    for (t = 0; t < count; ++t) pthread_join(threads[t], NULL);
    printf("%zu archives, %lu members, %lu bytes\n", list.count, (unsigned long)list.members,
           (unsigned long)list.bytes);
    return 0;
}
