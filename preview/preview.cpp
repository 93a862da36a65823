// The render, the loudness, the gain, the fade, the encoding and the peaks of one preview.
// The gain is known only once the loudness is, so the render is held until then: up to
// loudness_bound_seconds (23 MB), and streamed on with the same gain after it; beside that,
// memory is the encoded file (about 150 KB for 30 s).
#include "preview/preview.hpp"

#include <ebur128.h>
#include <libopenmpt/libopenmpt.h>
#include <opus/opusenc.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>
#include <string_view>
#include <utility>

namespace belvane {

namespace {

constexpr std::int32_t chunk_frames = 1920;  // 40 ms at 48 kHz
// The same serial number in every stream, so that the same music gives the same bytes.
constexpr opus_int32 preview_serial_number = 0x42567076;  // "BVpv"

struct module_handle {
    openmpt_module* module = nullptr;
    ~module_handle() {
        if (module != nullptr) openmpt_module_destroy(module);
    }
};

struct encoder_handle {
    OggOpusComments* comments = nullptr;
    OggOpusEnc* encoder = nullptr;
    ~encoder_handle() {
        if (encoder != nullptr) ope_encoder_destroy(encoder);
        if (comments != nullptr) ope_comments_destroy(comments);
    }
};

struct meter_handle {
    ebur128_state* meter = nullptr;
    ~meter_handle() {
        if (meter != nullptr) ebur128_destroy(&meter);
    }
};

// libopenmpt's strings are its own to free.
std::string taken_string(const char* text) {
    std::string copy = text != nullptr ? text : "";
    if (text != nullptr) openmpt_free_string(text);
    return copy;
}

// The encoder's pages, appended to the result's bytes; a C callback, so nothing may throw.
int append_page(void* user_data, const unsigned char* bytes, opus_int32 length) {
    try {
        static_cast<std::string*>(user_data)->append(reinterpret_cast<const char*>(bytes),
                                                      static_cast<std::size_t>(length));
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

int close_nothing(void*) { return 0; }

void refuse(preview_result& result, preview_status status, std::string reason) {
    result.status = status;
    result.reason = std::move(reason);
    result.opus.clear();
}

bool open_module(const std::uint8_t* bytes, std::size_t length, module_handle& handle,
                 preview_result& result) {
    const openmpt_module_initial_ctl settings[] = {
        {"play.at_end", "stop"},
        // Off: the Amiga filter's emulation costs about 30 times the render (docs/previews.md).
        {"render.resampler.emulate_amiga", "0"},
        {nullptr, nullptr},
    };
    int error = 0;
    const char* message = nullptr;
    handle.module = openmpt_module_create_from_memory2(bytes, length, openmpt_log_func_silent,
                                                       nullptr, nullptr, nullptr, &error,
                                                       &message, settings);
    const std::string why = taken_string(message);
    if (handle.module == nullptr) {
        refuse(result, preview_status::refused,
               "libopenmpt refuses it" + (why.empty() ? std::string() : ": " + why));
        return false;
    }
    // "stk" is libopenmpt's name for the 15-sample layout.
    const std::string type = taken_string(openmpt_module_get_metadata(handle.module, "type"));
    if (type != "mod" && type != "stk") {
        refuse(result, preview_status::refused, "libopenmpt reads it as another format (" + type + ")");
        return false;
    }
    openmpt_module_set_render_param(handle.module, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT,
                                    preview_stereo_separation_percent);
    openmpt_module_set_render_param(handle.module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH,
                                    preview_interpolation_taps);
    openmpt_module_select_subsong(handle.module, 0);
    openmpt_module_set_repeat_count(handle.module, 0);
    return true;
}

bool open_encoder(encoder_handle& handle, std::string& out, preview_result& result) {
    handle.comments = ope_comments_create();
    if (handle.comments == nullptr) {
        refuse(result, preview_status::failed, "not enough memory to encode it");
        return false;
    }
    OpusEncCallbacks callbacks{append_page, close_nothing};
    int error = 0;
    handle.encoder = ope_encoder_create_callbacks(&callbacks, &out, handle.comments,
                                                  preview_sample_rate, 2, 0, &error);
    if (handle.encoder == nullptr ||
        ope_encoder_ctl(handle.encoder, OPUS_SET_BITRATE(preview_bitrate)) != OPE_OK ||
        ope_encoder_ctl(handle.encoder, OPE_SET_SERIALNO(preview_serial_number)) != OPE_OK) {
        refuse(result, preview_status::failed, std::string("the encoder fails: ") + ope_strerror(error));
        return false;
    }
    return true;
}

// The loudest sample of each column of the waveform, over the song's first `span_ms`.
struct peak_columns {
    std::int64_t span_ms = 0;
    std::vector<float> peaks = std::vector<float>(waveform_columns, 0.0f);

    void add(double at_seconds, float value) {
        if (span_ms <= 0) return;
        const auto column = static_cast<std::int64_t>(at_seconds * 1000.0 * waveform_columns /
                                                      static_cast<double>(span_ms));
        if (column < 0 || column >= waveform_columns) return;
        float& peak = peaks[static_cast<std::size_t>(column)];
        peak = std::max(peak, std::fabs(value));
    }
};

// The fade's gain at `frame` of a preview of `frames` that the song goes on after.
float fade_gain(std::int64_t frame, std::int64_t frames, bool fades) {
    const std::int64_t fade_frames = std::int64_t{preview_sample_rate} * preview_fade_ms / 1000;
    const std::int64_t left = frames - frame;
    if (!fades || left >= fade_frames) return 1.0f;
    return static_cast<float>(left) / static_cast<float>(fade_frames);
}

// libebur128's interpolation filter for its true peak (49 taps of a Hann-windowed sinc at 4
// times the rate), in float: phase p's output after frame n weighs frames n - i by taps[p][i].
struct interpolation_taps {
    static constexpr std::size_t span = 13;  // frames an output depends on
    float taps[4][span] = {};
    interpolation_taps() {
        constexpr int factor = 4;
        constexpr int count = 49;
        const double pi = std::acos(-1.0);
        for (int j = 0; j < count; ++j) {
            const double m = j - (count - 1) / 2.0;
            const double sinc = std::fabs(m) < 1e-6 ? 1.0 : std::sin(m * pi / factor) / (m * pi / factor);
            const double window = 0.5 * (1.0 - std::cos(2.0 * pi * j / (count - 1)));
            taps[j % factor][j / factor] = static_cast<float>(sinc * window);
        }
    }
};

// The loudest interpolated value of interleaved stereo `x` over `count` frames (x[-2 * 12]
// on must be readable: the frames before them): the filter's outputs as libebur128 computes
// them but in float, within a few parts in a million of its doubles. Phase 0 is the sample
// 6 frames before (its other taps are zero).
float estimated_peak(const float* x, std::size_t count, const interpolation_taps& filter) {
    float highest = 0.0f;
    for (std::size_t n = 0; n < 2 * count; ++n) highest = std::max(highest, std::fabs(x[n - 2 * 6]));
    float sums[2 * 512];
    for (std::size_t phase = 1; phase < 4; ++phase) {
        std::fill(sums, sums + 2 * count, 0.0f);
        for (std::size_t i = 0; i + 1 < interpolation_taps::span; ++i) {
            const float weight = filter.taps[phase][i];
            const float* from = x - 2 * i;
            for (std::size_t n = 0; n < 2 * count; ++n) sums[n] += weight * from[n];
        }
        for (std::size_t n = 0; n < 2 * count; ++n) highest = std::max(highest, std::fabs(sums[n]));
    }
    return highest;
}

// The true peak of interleaved stereo `samples`, as libebur128 gives it for the whole stream,
// at a fraction of the cost: libebur128's oversampling (double, one sample at a time, the
// costly part of the meter) runs only over the stretches of 10 ms that can hold the peak.
// Stretches go loudest sample first. An interpolated value weighs the 12 frames before it by
// one phase of the filter, whose absolute weights add up to 1.8642 at most: a stretch whose
// samples, with those of the stretches beside it, lie below the peak found so far over that
// bound cannot raise it, nor can any later one. Otherwise it is estimated with the same filter
// in float, and measured by libebur128 (after its own frames before it, whose values are not
// taken, zeros before the start as the stream has) unless the estimate, with a margin far
// above float's rounding, lies below the peak found so far.
bool true_peak_of(const std::vector<float>& samples, double& peak) {
    constexpr std::size_t stretch = 480;      // 10 ms
    constexpr std::size_t look_back = 16;     // frames; the filter spans 13
    constexpr std::size_t measured_stretch = stretch + look_back;
    constexpr double interpolation_bound = 1.8643;
    constexpr double estimate_margin = 1.001;
    constexpr std::size_t before = interpolation_taps::span - 1;
    const std::size_t frames = samples.size() / 2;
    const std::size_t stretches = (frames + stretch - 1) / stretch;
    const interpolation_taps filter;
    std::vector<float> stretch_peaks(stretches, 0.0f);
    for (std::size_t s = 0; s < stretches; ++s) {
        float highest = 0.0f;
        const std::size_t end = std::min(samples.size(), 2 * (s + 1) * stretch);
        for (std::size_t i = 2 * s * stretch; i < end; ++i) highest = std::max(highest, std::fabs(samples[i]));
        stretch_peaks[s] = highest;
    }
    std::vector<std::pair<float, std::size_t>> loudest;
    loudest.reserve(stretches);
    for (std::size_t s = 0; s < stretches; ++s) {
        const float beside = std::max(s > 0 ? stretch_peaks[s - 1] : 0.0f,
                                      s + 1 < stretches ? stretch_peaks[s + 1] : 0.0f);
        loudest.emplace_back(std::max(stretch_peaks[s], beside), s);
    }
    std::sort(loudest.begin(), loudest.end(), std::greater<>());
    meter_handle meter;
    meter.meter = ebur128_init(2, preview_sample_rate, EBUR128_MODE_TRUE_PEAK);
    if (meter.meter == nullptr) return false;
    const std::vector<float> zeros(2 * look_back, 0.0f);
    float start[2 * (before + measured_stretch)] = {};  // the first stretch, after zeros
    peak = 0.0;
    for (const auto& [highest, s] : loudest) {
        if (static_cast<double>(highest) * interpolation_bound < peak) break;
        const std::size_t begin = s * stretch;
        const std::size_t end = std::min(frames, begin + measured_stretch);
        const float* from = samples.data() + 2 * begin;
        if (begin < before) {
            std::copy(from, from + 2 * (end - begin), start + 2 * before);
            from = start + 2 * before;
        }
        if (static_cast<double>(estimated_peak(from, end - begin, filter)) * estimate_margin < peak) continue;
        const std::size_t before_begin = std::min(begin, look_back);
        bool added = (before_begin == look_back ||
                      ebur128_add_frames_float(meter.meter, zeros.data(), look_back - before_begin) ==
                          EBUR128_SUCCESS) &&
                     (before_begin == 0 ||
                      ebur128_add_frames_float(meter.meter, samples.data() + 2 * (begin - before_begin),
                                               before_begin) == EBUR128_SUCCESS) &&
                     ebur128_add_frames_float(meter.meter, samples.data() + 2 * begin, end - begin) == EBUR128_SUCCESS;
        double left = 0.0;
        double right = 0.0;
        added = added && ebur128_prev_true_peak(meter.meter, 0, &left) == EBUR128_SUCCESS &&
                ebur128_prev_true_peak(meter.meter, 1, &right) == EBUR128_SUCCESS;
        if (!added) return false;
        peak = std::max({peak, left, right});
    }
    return true;
}

// A short preview's fade-out is much of it (all of a preview of 2 s): its gain is taken from
// its loudness as it plays, faded, so that it plays at the target too. A longer one's fade
// takes a few tenths of a LU off, and is not worth a second meter.
constexpr std::int64_t faded_measure_frames = std::int64_t{20} * preview_sample_rate;

bool faded_loudness(const std::vector<float>& samples, std::int64_t frames, double& loudness) {
    meter_handle meter;
    meter.meter = ebur128_init(2, preview_sample_rate, EBUR128_MODE_I);
    if (meter.meter == nullptr) return false;
    std::vector<float> chunk(static_cast<std::size_t>(chunk_frames) * 2);
    const std::size_t held_frames = samples.size() / 2;
    for (std::size_t at = 0; at < held_frames; at += static_cast<std::size_t>(chunk_frames)) {
        const std::size_t count = std::min<std::size_t>(chunk_frames, held_frames - at);
        for (std::size_t i = 0; i < count; ++i) {
            const float gain = fade_gain(static_cast<std::int64_t>(at + i), frames, true);
            chunk[2 * i] = samples[2 * (at + i)] * gain;
            chunk[2 * i + 1] = samples[2 * (at + i) + 1] * gain;
        }
        if (ebur128_add_frames_float(meter.meter, chunk.data(), count) != EBUR128_SUCCESS) return false;
    }
    return ebur128_loudness_global(meter.meter, &loudness) == EBUR128_SUCCESS && std::isfinite(loudness);
}

}  // namespace

void render_preview(const std::uint8_t* bytes, std::size_t length, std::int32_t seconds,
                    preview_result& result, std::vector<float>* measured) {
    result = preview_result{};
    module_handle module;
    if (!open_module(bytes, length, module, result)) return;
    const double song_seconds = openmpt_module_get_duration_seconds(module.module);
    const bool endless = !std::isfinite(song_seconds) || song_seconds > 86400.0;
    result.song_ms = endless ? -1 : static_cast<std::int64_t>(std::llround(song_seconds * 1000.0));
    const std::int64_t bound_ms = std::int64_t{waveform_bound_seconds} * 1000;
    peak_columns columns;
    columns.span_ms = endless ? bound_ms : std::min(result.song_ms, bound_ms);

    // The preview: the first `seconds`, or the whole song; a fade when the song goes on.
    const std::int64_t wanted_ms = std::int64_t{seconds} * 1000;
    const bool fades = endless || result.song_ms > wanted_ms;
    const std::int64_t frames = fades ? wanted_ms * preview_sample_rate / 1000
                                      : (result.song_ms * preview_sample_rate + 999) / 1000;
    encoder_handle encoder;
    if (!open_encoder(encoder, result.opus, result)) return;
    meter_handle meter;
    meter.meter = ebur128_init(2, preview_sample_rate, EBUR128_MODE_I);
    if (meter.meter == nullptr) {
        refuse(result, preview_status::failed, "not enough memory to measure its loudness");
        return;
    }
    const std::int64_t measured_frames =
        std::min<std::int64_t>(frames, std::int64_t{loudness_bound_seconds} * preview_sample_rate);
    std::vector<float> held;  // the render up to measured_frames, until the gain is known
    try {
        held.reserve(static_cast<std::size_t>(measured_frames) * 2);
    } catch (const std::bad_alloc&) {
        refuse(result, preview_status::failed, "not enough memory to measure its loudness");
        return;
    }
    std::vector<float> chunk(static_cast<std::size_t>(chunk_frames) * 2);
    std::int64_t done = 0;
    std::int64_t encoded = 0;
    float preview_peak = 0.0f;
    bool gain_known = false;
    float gain = 1.0f;
    // Encodes `count` frames of `samples`, from frame `encoded` of the preview on, with the gain
    // and the fade.
    const auto encode = [&](float* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const float scale = gain * fade_gain(encoded + static_cast<std::int64_t>(i), frames, fades);
            samples[2 * i] *= scale;
            samples[2 * i + 1] *= scale;
        }
        encoded += static_cast<std::int64_t>(count);
        return ope_encoder_write_float(encoder.encoder, samples, static_cast<int>(count)) == OPE_OK;
    };
    const auto measure_and_encode_held = [&]() {
        gain_known = true;
        double loudness = 0.0;
        double peak = 0.0;
        if (ebur128_loudness_global(meter.meter, &loudness) == EBUR128_SUCCESS && std::isfinite(loudness) &&
            true_peak_of(held, peak) && peak > 0.0) {
            result.loudness_measured = true;
            result.loudness_ms = static_cast<std::int64_t>(held.size() / 2) * 1000 / preview_sample_rate;
            result.loudness_lufs = loudness;
            result.true_peak_dbtp = 20.0 * std::log10(peak);
            double heard = loudness;
            if (fades && frames <= faded_measure_frames && !faded_loudness(held, frames, heard)) heard = loudness;
            result.gain_db = preview_gain_db(heard, result.true_peak_dbtp, result.held_by_peak);
            gain = static_cast<float>(std::pow(10.0, result.gain_db / 20.0));
        }
        if (measured != nullptr) *measured = held;
        // Encoded a chunk at a time, as the encoder takes an int of frames.
        for (std::size_t at = 0; at < held.size(); at += static_cast<std::size_t>(chunk_frames) * 2) {
            const std::size_t count = std::min<std::size_t>(chunk_frames, (held.size() - at) / 2);
            if (!encode(held.data() + at, count)) return false;
        }
        held = std::vector<float>();
        return true;
    };
    while (done < frames) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(chunk_frames, frames - done));
        const std::size_t got = openmpt_module_read_interleaved_float_stereo(
            module.module, preview_sample_rate, wanted, chunk.data());
        if (got == 0) break;  // the song ended a little before its duration said
        for (std::size_t i = 0; i < got; ++i) {
            const double at = static_cast<double>(done + static_cast<std::int64_t>(i)) / preview_sample_rate;
            const float left = chunk[2 * i];
            const float right = chunk[2 * i + 1];
            columns.add(at, std::max(std::fabs(left), std::fabs(right)));
            preview_peak = std::max({preview_peak, std::fabs(left), std::fabs(right)});
        }
        bool written = true;
        if (!gain_known) {
            // The part of the chunk up to the bound is held and measured; the rest, encoded.
            const std::size_t measured = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(got), measured_frames - done));
            try {
                held.insert(held.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(measured * 2));
            } catch (const std::bad_alloc&) {
                refuse(result, preview_status::failed, "not enough memory to measure its loudness");
                return;
            }
            if (ebur128_add_frames_float(meter.meter, chunk.data(), measured) != EBUR128_SUCCESS) {
                refuse(result, preview_status::failed, "not enough memory to measure its loudness");
                return;
            }
            if (done + static_cast<std::int64_t>(got) >= measured_frames) {
                written = measure_and_encode_held();
                if (written && got > measured) written = encode(chunk.data() + measured * 2, got - measured);
            }
        } else {
            written = encode(chunk.data(), got);
        }
        if (!written) {
            refuse(result, preview_status::failed, "the encoder fails: not enough memory");
            return;
        }
        done += static_cast<std::int64_t>(got);
    }
    // A song that ended before its duration said: what it gave is measured.
    if (!gain_known && !measure_and_encode_held()) {
        refuse(result, preview_status::failed, "the encoder fails: not enough memory");
        return;
    }
    result.preview_ms = done * 1000 / preview_sample_rate;
    if (ope_encoder_drain(encoder.encoder) != OPE_OK) {
        refuse(result, preview_status::failed, "the encoder fails: not enough memory");
        return;
    }

    // The rest of the waveform from a cheap render: mono at a low rate, on from the preview.
    float song_peak = preview_peak;
    const std::int64_t span_frames = columns.span_ms * waveform_sample_rate / 1000;
    std::int64_t cheap_done = done * waveform_sample_rate / preview_sample_rate;
    const double start_seconds = static_cast<double>(done) / preview_sample_rate;
    openmpt_module_set_render_param(module.module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH,
                                    waveform_interpolation_taps);
    while (cheap_done < span_frames) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(chunk_frames, span_frames - cheap_done));
        const std::size_t got = openmpt_module_read_float_mono(module.module, waveform_sample_rate,
                                                                wanted, chunk.data());
        if (got == 0) break;
        const std::int64_t first = cheap_done - done * waveform_sample_rate / preview_sample_rate;
        for (std::size_t i = 0; i < got; ++i) {
            const double at = start_seconds + static_cast<double>(first + static_cast<std::int64_t>(i)) /
                                                  waveform_sample_rate;
            columns.add(at, chunk[i]);
            song_peak = std::max(song_peak, std::fabs(chunk[i]));
        }
        cheap_done += static_cast<std::int64_t>(got);
    }
    result.waveform_ms = columns.span_ms;
    result.peaks.resize(waveform_columns);
    for (std::size_t i = 0; i < columns.peaks.size(); ++i) {
        result.peaks[i] = static_cast<std::uint16_t>(std::lround(std::min(1.0f, columns.peaks[i]) * 1000.0f));
    }
    if (preview_peak < silence_peak) {
        result.loudness_measured = false;
        refuse(result, preview_status::silent,
               song_peak < silence_peak ? "song 1 is silent"
                                        : "the first " + std::to_string(result.preview_ms / 1000) +
                                              " s of song 1 are silent");
        return;
    }
    result.status = preview_status::made;
}

}  // namespace belvane
