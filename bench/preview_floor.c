/* The floor of belvane-index --previews: song 1 of every module listed rendered with
 * libopenmpt, 30 s of 48 kHz stereo with the same settings (4-tap interpolation, 50% stereo
 * separation, no Amiga resampler), encoded as Ogg Opus at 32 kbit/s with libopusenc into
 * memory, one thread per core. No waveform, no file written.
 *   preview_floor THREADS LIST   (LIST: paths separated by zero bytes, find -print0) */
#include <libopenmpt/libopenmpt.h>
#include <opus/opusenc.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench/path_list.h"

static char **paths;
static size_t path_count;
static atomic_size_t next_path;
static atomic_size_t total_bytes;

static int count_page(void *user, const unsigned char *page, opus_int32 length) {
    (void)page;
    *(size_t *)user += (size_t)length;
    return 0;
}
static int close_nothing(void *user) { (void)user; return 0; }

static void render(const char *path) {
    FILE *file = fopen(path, "rb");
    if (file == NULL) return;
    fseek(file, 0, SEEK_END);
    long length = ftell(file);
    rewind(file);
    unsigned char *bytes = malloc((size_t)length > 0 ? (size_t)length : 1);
    size_t got = fread(bytes, 1, (size_t)length, file);
    fclose(file);
    const openmpt_module_initial_ctl settings[] = {
        {"play.at_end", "stop"}, {"render.resampler.emulate_amiga", "0"}, {NULL, NULL}};
    openmpt_module *module = openmpt_module_create_from_memory2(
        bytes, got, openmpt_log_func_silent, NULL, NULL, NULL, NULL, NULL, settings);
    free(bytes);
    if (module == NULL) return;
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT, 50);
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 4);
    openmpt_module_set_repeat_count(module, 0);
    size_t encoded = 0;
    OpusEncCallbacks callbacks = {count_page, close_nothing};
    OggOpusComments *comments = ope_comments_create();
    int error = 0;
    OggOpusEnc *encoder = ope_encoder_create_callbacks(&callbacks, &encoded, comments, 48000, 2, 0, &error);
    ope_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
    float chunk[1920 * 2];
    long frames = 0;
    while (frames < 30L * 48000) {
        size_t done = openmpt_module_read_interleaved_float_stereo(module, 48000, 1920, chunk);
        if (done == 0) break;
        ope_encoder_write_float(encoder, chunk, (int)done);
        frames += (long)done;
    }
    ope_encoder_drain(encoder);
    ope_encoder_destroy(encoder);
    ope_comments_destroy(comments);
    openmpt_module_destroy(module);
    atomic_fetch_add(&total_bytes, encoded);
}

static void *work(void *unused) {
    (void)unused;
    for (;;) {
        size_t i = atomic_fetch_add(&next_path, 1);
        if (i >= path_count) return NULL;
        render(paths[i]);
    }
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: preview_floor THREADS LIST\n");
        return 1;
    }
    int threads = atoi(argv[1]);
    if (threads < 1 || !read_path_list(argv[2], &paths, &path_count)) return 1;
    pthread_t *ids = calloc((size_t)threads, sizeof *ids);
    for (int t = 0; t < threads; ++t) pthread_create(&ids[t], NULL, work, NULL);
    for (int t = 0; t < threads; ++t) pthread_join(ids[t], NULL);
    printf("%zu modules, %zu bytes of Ogg Opus\n", path_count, (size_t)total_bytes);
    return 0;
}
