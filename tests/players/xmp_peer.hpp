// belvane-index's JSON reading of a module set beside libxmp's loading of the same bytes: whether
// it is a module, the title, the song length and list, the stored patterns, the channels and
// every sample. libxmp is only a yardstick here; the programs never link it.
#pragma once

#include <rapidjson/document.h>
#include <sys/stat.h>
#include <xmp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_tool.hpp"

namespace belvane {

// ---------------------------------------------------------------------------------------------
// belvane-index's reading, from its JSON line.

struct json_sample {
    std::string name;  // UTF-8, each character one byte of the file (ISO 8859-1)
    std::int32_t size = 0, volume = 0, finetune = 0, loop_start = 0, loop_size = 0;
};

struct json_reading {
    bool ok = false;  // a line with status "ok"
    bool module = false;
    std::string not_module;
    std::int32_t layout = 0;
    std::string title;
    std::int32_t file_size = 0;
    std::int32_t header_size = 0;  // the header and the stored patterns: where the samples start
    std::int32_t song_length = 0;
    std::vector<std::int32_t> pattern_list;
    std::int32_t stored_patterns = 0;
    std::int32_t channels = 0;  // 0 for null
    std::vector<json_sample> samples;
    std::int32_t songs = 0;
    std::string unplayable;  // why no player plays the module; empty when one does
    bool music_hash = false;  // a music hash, not null
};

inline json_reading json_reading_of(const rapidjson::Value& line) {
    json_reading r;
    r.ok = line.HasMember("status") && std::string(line["status"].GetString()) == "ok";
    if (!r.ok) return r;
    r.module = line["module"].GetBool();
    if (line.HasMember("not_module")) r.not_module = line["not_module"].GetString();
    r.layout = line["layout"].GetInt();
    r.title = line["title"].GetString();
    r.file_size = line["file_size"].GetInt();
    r.header_size = line["header_size"].GetInt();
    r.song_length = line["song_length"].GetInt();
    for (const rapidjson::Value& entry : line["pattern_list"].GetArray()) r.pattern_list.push_back(entry.GetInt());
    r.stored_patterns = line["stored_patterns"].GetInt();
    r.channels = line["channels"].IsNull() ? 0 : line["channels"].GetInt();
    r.songs = static_cast<std::int32_t>(line["songs"].GetArray().Size());
    if (line.HasMember("unplayable")) r.unplayable = line["unplayable"].GetString();
    r.music_hash = line.HasMember("music_hash") && line["music_hash"].IsString();
    for (const rapidjson::Value& s : line["samples"].GetArray()) {
        r.samples.push_back({s["name"].GetString(), s["size"].GetInt(), s["volume"].GetInt(),
                             s["finetune"].GetInt(), s["loop_start"].GetInt(), s["loop_size"].GetInt()});
    }
    return r;
}

// Runs belvane-index once on a folder of modules, with or without the identities (which make it
// read every file whole); the readings by file name. An empty map when the run fails.
enum class identities { taken, left_out };

inline std::map<std::string, json_reading> read_folder_with_index(const std::string& index_tool,
                                                                  const std::filesystem::path& folder,
                                                                  identities hashes = identities::left_out) {
    std::map<std::string, json_reading> readings;
    std::vector<std::string> command = {index_tool, "--jsonl", "-", "."};
    if (hashes == identities::left_out) command.insert(command.begin() + 1, "--no-hashes");
    const tool_result run = run_in(folder, command);
    if (run.status != 0) {
        std::fprintf(stderr, "belvane-index ended with status %d: %s", run.status, run.err.c_str());
        return readings;
    }
    std::istringstream lines(run.out);
    for (std::string text; std::getline(lines, text);) {
        rapidjson::Document line;
        line.Parse(text.c_str(), text.size());
        if (line.HasParseError() || !line.IsObject()) continue;
        const std::string name = std::filesystem::path(line["path"].GetString()).filename().string();
        readings[name] = json_reading_of(line);
    }
    return readings;
}

// ---------------------------------------------------------------------------------------------
// libxmp's reading.

// The libxmp loaders of the MOD family; any other loader reads the file as another format.
inline bool mod_family_loader(const std::string& type) {
    return type == "Amiga Protracker/Compatible" || type == "Startrekker" || type == "Soundtracker";
}

struct xmp_sample_reading {
    std::string name;
    bool instrument = false;  // libxmp makes an instrument of a sample with bytes only
    std::int32_t length = 0, loop_start = 0, loop_end = 0, volume = 0, finetune = 0;
};

struct xmp_reading {
    bool recognised = false;  // xmp_test_module knows a format
    std::string loader;       // its name for the format (xmp_test_info.type)
    bool loaded = false;      // and xmp_load_module loads it
    std::string type;         // the loaded module's type, such as "Fast Tracker 6CHN"
    std::string title;
    std::int32_t length = 0, patterns = 0, channels = 0;
    std::vector<std::int32_t> list;
    std::vector<xmp_sample_reading> samples;

    bool mod_family() const { return recognised && loaded && mod_family_loader(loader); }
};

// libxmp's depackers leave the process's umask set to their temporary files' (0177), under
// which a folder made later takes no file and cannot be entered by a user other than root:
// the caller's umask is put back on every way out.
struct umask_kept {
    mode_t mask = umask(022);
    umask_kept() { umask(mask); }
    ~umask_kept() { umask(mask); }
    umask_kept(const umask_kept&) = delete;
    umask_kept& operator=(const umask_kept&) = delete;
};

inline xmp_reading read_with_libxmp(const std::vector<std::uint8_t>& bytes) {
    const umask_kept kept;
    xmp_reading r;
    if (bytes.empty()) return r;  // libxmp refuses an empty buffer as an invalid parameter
    xmp_test_info test{};
    r.recognised = xmp_test_module_from_memory(bytes.data(), static_cast<long>(bytes.size()), &test) == 0;
    if (!r.recognised) return r;
    r.loader = test.type;
    xmp_context context = xmp_create_context();
    r.loaded = xmp_load_module_from_memory(context, bytes.data(), static_cast<long>(bytes.size())) == 0;
    if (r.loaded) {
        xmp_module_info info;
        xmp_get_module_info(context, &info);
        const xmp_module& mod = *info.mod;
        r.type = mod.type;
        r.title = mod.name;
        r.length = mod.len;
        r.patterns = mod.pat;
        r.channels = mod.chn;
        for (std::int32_t i = 0; i < std::min(mod.len, XMP_MAX_MOD_LENGTH); ++i) r.list.push_back(mod.xxo[i]);
        for (std::int32_t i = 0; i < mod.ins; ++i) {
            const xmp_instrument& instrument = mod.xxi[i];
            xmp_sample_reading s;
            s.name = instrument.name;
            s.instrument = instrument.nsm > 0;
            if (s.instrument) {
                const xmp_sample& sample = mod.xxs[instrument.sub[0].sid];
                s.length = sample.len;
                s.loop_start = sample.lps;
                s.loop_end = sample.lpe;
                s.volume = instrument.sub[0].vol;
                s.finetune = instrument.sub[0].fin;
            }
            r.samples.push_back(s);
        }
        xmp_release_module(context);
    }
    xmp_free_context(context);
    return r;
}

// ---------------------------------------------------------------------------------------------
// The conventions: where libxmp gives the same fact in another form, the JSON's value converted
// to libxmp's. Each is written here once.
namespace libxmp_convention {

// The JSON's text back to the file's bytes: each character is one byte (ISO 8859-1).
inline std::string latin1_bytes(const std::string& utf8) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(utf8[i]);
        if (c >= 0xC0 && i + 1 < utf8.size()) {
            bytes.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<std::uint8_t>(utf8[++i]) & 0x3F)));
        } else {
            bytes.push_back(static_cast<char>(c));
        }
    }
    return bytes;
}

// libxmp shows a name with every byte outside printable ASCII replaced (by a space in the
// title, by '.' in a sample name) and trailing spaces cut.
inline std::string shown_name(const std::string& json_text, char replacement) {
    std::string name = latin1_bytes(json_text);
    for (char& c : name) {
        if (c < 0x20 || c > 0x7E) c = replacement;
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}
inline std::string title(const std::string& json_title) { return shown_name(json_title, ' '); }
inline std::string sample_name(const std::string& json_name) { return shown_name(json_name, '.'); }

// The song length byte: the JSON gives it signed (-128 to 127), libxmp as the byte (0 to 255).
inline std::int32_t song_length(std::int32_t json_song_length) { return json_song_length & 0xFF; }

// The list entries likewise: signed in the JSON, bytes in libxmp.
inline std::int32_t list_entry(std::int32_t json_entry) { return json_entry & 0xFF; }

// The volume byte: whole (0 to 255) in the JSON; libxmp reads it as a signed byte, so 128 and
// above come out negative.
inline std::int32_t volume(std::int32_t json_volume) { return static_cast<std::int8_t>(json_volume & 0xFF); }

// The finetune: the JSON gives the byte, 9 and above minus 16 (8 stays +8); libxmp reads the
// low nibble as a signed one (8 is -8), in 1/16ths of it.
inline std::int32_t finetune(std::int32_t json_finetune) {
    const std::int32_t nibble = (json_finetune < 0 ? json_finetune + 16 : json_finetune) & 0x0F;
    return (nibble >= 8 ? nibble - 16 : nibble) * 16;
}

// Where a sample's bytes start in the file: after the header and the stored patterns, the
// samples one after another in table order.
inline std::int32_t sample_offset(const json_reading& r, std::size_t sample) {
    std::int64_t at = r.header_size;
    for (std::size_t i = 0; i < sample; ++i) at += r.samples[i].size;
    return static_cast<std::int32_t>(std::min<std::int64_t>(at, INT32_MAX));
}

// The bytes of a sample that the file holds: libxmp loads only those.
inline std::int32_t bytes_held(const json_reading& r, std::size_t sample) {
    const std::int64_t room = static_cast<std::int64_t>(r.file_size) - sample_offset(r, sample);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(room, 0, r.samples[sample].size));
}

// SoundTracker's 15-sample layout stores the loop start in bytes, where later trackers store
// words; the JSON's loop_start (the report's LSTART) is the stored value doubled all the same.
// libxmp takes the bytes, and as SoundTracker plays a looped sample from its loop start, it
// drops the bytes before it: the sample starts there, its loop at 0.
inline std::int32_t soundtracker_loop_start_bytes(const json_sample& s) { return s.loop_start / 2; }
inline bool soundtracker_loop(const json_sample& s) { return s.loop_size > 2; }

struct sample_shape {
    std::int32_t length = 0, loop_start = 0, loop_end = 0;
};

// The sample as libxmp holds it: its length in bytes (libxmp's len counts 8-bit sample points,
// one a byte), the loop as start and end (the JSON: start and size), the end cut to the length.
inline sample_shape sample(const json_reading& r, std::size_t i) {
    const json_sample& s = r.samples[i];
    sample_shape shape;
    shape.length = bytes_held(r, i);
    shape.loop_start = s.loop_start;
    if (r.layout == 15 && soundtracker_loop(s)) {
        const std::int32_t dropped = std::min(soundtracker_loop_start_bytes(s), shape.length);
        shape.length -= dropped;
        shape.loop_start = 0;
    }
    shape.loop_end = std::min(shape.loop_start + s.loop_size, shape.length);
    // A loop that starts at or past the end of the bytes held is none to libxmp.
    if (shape.loop_start >= shape.length) shape.loop_start = shape.loop_end = 0;
    return shape;
}

// 31-sample tags that players know and libxmp 4.5's tag table lacks.
inline bool tag_unknown_to_libxmp(const std::string& tag) {
    return tag == "OCTA" || tag == "OKTA" || tag == "PATT" || tag == "LARD" || tag == "FLT9" ||
           (tag.size() == 4 && tag.compare(2, 2, "CN") == 0) ||
           (tag.size() == 4 && tag.compare(0, 3, "TDZ") == 0 && tag[3] != '4');
}

}  // namespace libxmp_convention

// ---------------------------------------------------------------------------------------------
// The comparison.

struct disagreement {
    std::string kind;    // "channels", "sample size", ...
    std::string detail;  // both values
    std::int32_t sample = -1;  // the sample's index for the kinds of samples
};

template <typename T>
void check_equal(std::vector<disagreement>& found, const std::string& kind, const T& ours, const T& theirs,
                 const std::string& where = "", std::int32_t sample = -1) {
    if (ours == theirs) return;
    std::ostringstream detail;
    detail << where << "JSON " << ours << ", libxmp " << theirs;
    found.push_back({kind, detail.str(), sample});
}

// Everything both readings give, after the conventions; empty when they agree. A file that one
// side reads and the other refuses gives one disagreement of kind "module".
inline std::vector<disagreement> compare_readings(const json_reading& ours, const xmp_reading& theirs) {
    namespace convention = libxmp_convention;
    std::vector<disagreement> found;
    if (!ours.ok) {
        found.push_back({"no JSON reading", ""});
        return found;
    }
    if (ours.module != theirs.mod_family()) {
        std::string detail = ours.module ? "a module here; libxmp " : "not a module here (" + ours.not_module + "); libxmp ";
        detail += !theirs.recognised ? "knows no format" : !theirs.loaded ? "fails to load it as " + theirs.loader
                                                                           : "loads it as " + theirs.loader;
        found.push_back({"module", detail});
        return found;
    }
    if (!ours.module) return found;
    check_equal(found, "title", convention::title(ours.title), theirs.title);
    check_equal(found, "channels", ours.channels, theirs.channels);
    check_equal(found, "song length", convention::song_length(ours.song_length), theirs.length);
    check_equal(found, "stored patterns", ours.stored_patterns, theirs.patterns);
    const std::int32_t listed = std::min<std::int32_t>(theirs.length, static_cast<std::int32_t>(theirs.list.size()));
    for (std::int32_t i = 0; i < std::min<std::int32_t>(listed, 128); ++i) {
        check_equal(found, "pattern list", convention::list_entry(ours.pattern_list[i]), theirs.list[i],
                    "position " + std::to_string(i) + ": ");
        if (found.size() > 0 && found.back().kind == "pattern list") break;
    }
    check_equal(found, "sample count", ours.samples.size(), theirs.samples.size());
    if (ours.samples.size() != theirs.samples.size()) return found;
    for (std::size_t i = 0; i < ours.samples.size(); ++i) {
        const json_sample& mine = ours.samples[i];
        const xmp_sample_reading& peer = theirs.samples[i];
        const std::string where = "sample " + std::to_string(i + 1) + ": ";
        check_equal(found, "sample name", convention::sample_name(mine.name), peer.name, where, static_cast<std::int32_t>(i));
        const convention::sample_shape shape = convention::sample(ours, i);
        // A sample without bytes is no instrument to libxmp, which keeps nothing else of it.
        if (shape.length == 0 && !peer.instrument) continue;
        check_equal(found, "sample size", shape.length, peer.length, where, static_cast<std::int32_t>(i));
        if (!peer.instrument) continue;
        check_equal(found, "sample loop", std::to_string(shape.loop_start) + ".." + std::to_string(shape.loop_end),
                    std::to_string(peer.loop_start) + ".." + std::to_string(peer.loop_end), where,
                    static_cast<std::int32_t>(i));
        check_equal(found, "sample volume", convention::volume(mine.volume), peer.volume, where, static_cast<std::int32_t>(i));
        check_equal(found, "sample finetune", convention::finetune(mine.finetune), peer.finetune, where, static_cast<std::int32_t>(i));
    }
    return found;
}

inline std::string described(const std::vector<disagreement>& found) {
    std::string text;
    for (const disagreement& d : found) text += d.kind + " (" + d.detail + "); ";
    return text;
}

}  // namespace belvane
