// The names and the facts of previews, which the catalogue reads without libopenmpt.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "preview/preview.hpp"

namespace belvane {

// Names preview files and recognises those names, works out a preview's gain, and turns a
// preview_result into lines of text and back. Writer and reader are a pair: preview_facts_text
// puts its lines down in a fixed order, and read_preview_facts takes them off the front of one
// shrinking view in that same order, so a change to one side needs the same change to the other.
// The Opus bytes are not in the text, and the reader leaves `opus` empty.
std::string preview_stem(std::string_view music_hash, std::int32_t seconds) {
    return std::string(music_hash) + "-v" + std::to_string(preview_settings_version) + "-" +
           std::to_string(seconds) + "s";
}

bool is_preview_file_name(std::string_view name) {
    std::string_view rest = name;
    if (rest.ends_with(preview_audio_suffix)) {
        rest.remove_suffix(std::string_view(preview_audio_suffix).size());
    } else if (rest.ends_with(preview_facts_suffix)) {
        rest.remove_suffix(std::string_view(preview_facts_suffix).size());
    } else {
        return false;
    }
    // 32 hex digits, "-v", digits, "-", digits, "s".
    if (rest.size() < 32 + 6) return false;
    // Upper-case hex digits are refused: a name must match the lower-case form exactly.
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = rest[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    rest.remove_prefix(32);
    if (!rest.starts_with("-v") || !rest.ends_with("s")) return false;
    rest.remove_prefix(2);
    rest.remove_suffix(1);
    // For "-v2-30s" the view is now "2-30". The dash must have at least one character on either
    // side, so "-30" and "2-" fail here.
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return false;
    // The test of characters lets dashes through, so the second find is what refuses a name with
    // one dash too many, such as "2-3-0".
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); }) &&
           rest.find('-', dash + 1) == std::string_view::npos;
}

// Takes the smaller of two gains. At -20 LUFS and -6 dBTP, 4 dB is wanted and 5 dB allowed, so the
// gain is 4. At -24 LUFS and -3 dBTP, 8 is wanted but 2 allowed: the gain is 2, held, and the
// preview plays at -22 LUFS. A render louder than the target gets a negative gain.
double preview_gain_db(double loudness_lufs, double true_peak_dbtp, bool& held_by_peak) {
    const double wanted = preview_target_lufs - loudness_lufs;
    const double allowed = preview_peak_ceiling_dbtp - true_peak_dbtp;
    held_by_peak = wanted > allowed;
    return held_by_peak ? allowed : wanted;
}

namespace {

// A figure exactly as the double holds it (the shortest text that reads back the same).
void append_figure(std::string& out, double value) {
    // The shortest form of a double takes at most 24 characters, so 32 are enough.
    char digits[32];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, error == std::errc() ? end : digits);
}

}  // namespace

// Each piece begins with the newline that ends the line before it, so a new field must do the same
// and have its place in read_preview_facts.
std::string preview_facts_text(const preview_result& result) {
    std::string out = "belvane preview facts 2\nstatus ";
    out += result.status == preview_status::made      ? "made"
           : result.status == preview_status::refused ? "refused"
                                                      : "silent";
    out += "\npreview_ms " + std::to_string(result.preview_ms);
    out += "\nsong_ms " + std::to_string(result.song_ms);
    out += "\nwaveform_ms " + std::to_string(result.waveform_ms);
    out += "\npeaks";
    for (const std::uint16_t peak : result.peaks) {
        out += ' ';
        out += std::to_string(peak);
    }
    // "loudness none" for silence and for modules without a preview.
    if (result.loudness_measured) {
        out += "\nloudness " + std::to_string(result.loudness_ms) + ' ';
        append_figure(out, result.loudness_lufs);
        out += ' ';
        append_figure(out, result.true_peak_dbtp);
        out += ' ';
        append_figure(out, result.gain_db);
        out += result.held_by_peak ? " held" : " even";
    } else {
        out += "\nloudness none";
    }
    // Last, as the only free text; one line.
    std::string reason = result.reason;
    // A newline left in the reason would start another line, and read_preview_facts refuses text
    // after the reason.
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    out += "\nreason " + reason + "\n";
    return out;
}

namespace {

// Cuts the first line off `text` and gives what follows `key` in `value`. A last line without its
// newline is refused, which catches text cut short. The line is gone from `text` even when the key
// does not match, so a caller cannot try another key on it.
bool take_line(std::string_view& text, std::string_view key, std::string_view& value) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (!line.starts_with(key)) return false;
    value = line.substr(key.size());
    return true;
}

// The whole text must be the number: an empty text, a trailing character or a value beyond 64 bits
// gives false. A minus is read, as song_ms needs for -1.
bool read_number(std::string_view text, std::int64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// A finite figure, as append_figure wrote it, followed by a space.
bool read_figure(std::string_view& text, double& value) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + space, value);
    // from_chars also accepts "inf" and "nan", hence the test for a finite value.
    const bool whole = error == std::errc() && end == text.data() + space && std::isfinite(value);
    text.remove_prefix(space + 1);
    return whole;
}

// "none", or "<ms> <lufs> <dbtp> <gain> held|even" (see preview_facts_text).
bool read_loudness(std::string_view text, preview_result& result) {
    if (text == "none") return true;
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos || !read_number(text.substr(0, space), result.loudness_ms)) return false;
    text.remove_prefix(space + 1);
    if (!read_figure(text, result.loudness_lufs) || !read_figure(text, result.true_peak_dbtp) ||
        !read_figure(text, result.gain_db) || (text != "held" && text != "even")) {
        return false;
    }
    result.held_by_peak = text == "held";
    result.loudness_measured = true;
    return true;
}

}  // namespace

// Starts from a fresh result, so nothing of an earlier one survives. After a false return `result`
// may be partly filled and is not to be used.
bool read_preview_facts(std::string_view text, preview_result& result) {
    result = preview_result{};
    std::string_view value;
    // Version 1 facts (no loudness) belong to previews of settings version 1, never read here.
    if (!take_line(text, "belvane preview facts 2", value) || !value.empty()) return false;
    if (!take_line(text, "status ", value)) return false;
    if (value == "made") {
        result.status = preview_status::made;
    } else if (value == "refused") {
        result.status = preview_status::refused;
    } else if (value == "silent") {
        result.status = preview_status::silent;
    } else {
        return false;
    }
    if (!take_line(text, "preview_ms ", value) || !read_number(value, result.preview_ms) ||
        !take_line(text, "song_ms ", value) || !read_number(value, result.song_ms) ||
        !take_line(text, "waveform_ms ", value) || !read_number(value, result.waveform_ms) ||
        !take_line(text, "peaks", value)) {
        return false;
    }
    // For " 10 250" each turn takes one space and the digits up to the next space or the end. Two
    // spaces in a row leave an empty number, which read_number refuses.
    while (!value.empty()) {
        if (value.front() != ' ') return false;
        value.remove_prefix(1);
        const std::size_t end = std::min(value.find(' '), value.size());
        std::int64_t peak = 0;
        if (!read_number(value.substr(0, end), peak) || peak < 0 || peak > 1000) return false;
        result.peaks.push_back(static_cast<std::uint16_t>(peak));
        value.remove_prefix(end);
    }
    if (!take_line(text, "loudness ", value) || !read_loudness(value, result)) return false;
    if (!take_line(text, "reason ", value) || !text.empty()) return false;
    result.reason = std::string(value);
    return true;
}

}  // namespace belvane
