/* The list of paths the reading floors take: a file of paths separated by zero bytes
 * (find -print0), read whole; each path points into the text, which is never freed. */
#ifndef BELVANE_BENCH_PATH_LIST_H
#define BELVANE_BENCH_PATH_LIST_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The paths of the list file `name` into *paths and *count; 0 when the file cannot be read. */
static int read_path_list(const char *name, char ***paths, size_t *count) {
    FILE *list = fopen(name, "rb");
    char *text = NULL;
    size_t capacity = 0, length = 0, i;
    if (list == NULL) return 0;
    for (;;) {
        size_t got;
        if (length == capacity) text = realloc(text, capacity = capacity * 2 + 65536);
        got = fread(text + length, 1, capacity - length, list);
        if (got == 0) break;
        length += got;
    }
    fclose(list);
    *paths = malloc(sizeof **paths * (length + 1));
    *count = 0;
    for (i = 0; i < length;) {
        (*paths)[(*count)++] = text + i;
        i += strlen(text + i) + 1;
    }
    return 1;
}

#endif
