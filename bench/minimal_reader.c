/* The least a report takes: open the module, read the bytes that can be analysed, write a
 * file of about 3 KB beside it. The yardstick for the whole Belvane process.
 *   minimal_reader <module>                                                               */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char *argv[]) {
    static unsigned char module[132156];
    static char report[3072];
    char path[4096];
    FILE *in, *out;
    size_t got;

    if (argc != 2 || strlen(argv[1]) + 5 > sizeof path) return 1;
    in = fopen(argv[1], "rb");
    if (in == NULL) return 2;
    got = fread(module, 1, sizeof module, in);
    fclose(in);
    memset(report, 'x', sizeof report);
    report[0] = (char)(got & 0x7F);
    snprintf(path, sizeof path, "%s.txt", argv[1]);
    out = fopen(path, "wb");
    if (out == NULL) return 2;
    fwrite(report, 1, sizeof report, out);
    return fclose(out) == 0 ? 0 : 2;
}
