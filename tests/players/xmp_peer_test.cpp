// belvane-index's JSON lines beside libxmp's loading: built modules of every tag, the playback
// tests' modules and real game music must read alike (after the conventions of xmp_peer.hpp),
// and files that are no module must get their verdict, which libxmp must share.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/playback/playback_cases.hpp"
#include "tests/playback/unplayable_cases.hpp"
#include "tests/players/tag_modules.hpp"
#include "tests/players/xmp_peer.hpp"

namespace fs = std::filesystem;
using namespace belvane;

namespace {

const std::string index_tool = BELVANE_INDEX_PATH;
const fs::path real_modules = BELVANE_REAL_MODULES;

struct named_file {
    std::string name;  // also its file name, with ".mod" added
    std::vector<std::uint8_t> bytes;
};

std::string file_name(std::size_t i) { return "file-" + std::to_string(1000 + i) + ".mod"; }

// Every file in one folder and one run of belvane-index; the readings in the files' order.
std::vector<json_reading> read_all_with_index(const std::vector<named_file>& files,
                                              identities hashes = identities::left_out) {
    const scratch_folder folder;
    for (std::size_t i = 0; i < files.size(); ++i) write_file(folder.path / file_name(i), files[i].bytes);
    std::map<std::string, json_reading> by_name = read_folder_with_index(index_tool, folder.path, hashes);
    std::vector<json_reading> readings;
    for (std::size_t i = 0; i < files.size(); ++i) readings.push_back(by_name[file_name(i)]);
    return readings;
}

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
    const std::string text = file_text(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<fs::path> real_module_paths() {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(real_modules)) {
        if (entry.path().extension() == ".mod") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool tagged_mk(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() > 1084 && std::string(bytes.begin() + 1080, bytes.begin() + 1084) == "M.K.";
}

void expect_agreement(const std::vector<named_file>& files) {
    const std::vector<json_reading> readings = read_all_with_index(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::vector<disagreement> found = compare_readings(readings[i], read_with_libxmp(files[i].bytes));
        EXPECT_TRUE(found.empty()) << files[i].name << ": " << described(found);
    }
}

TEST(xmp_peer, every_tag_reads_as_libxmp_loads_it) {
    std::vector<named_file> files;
    const std::vector<tag_module> modules = tag_modules();
    for (const tag_module& m : modules) files.push_back({m.tag.empty() ? "15 samples" : m.tag, m.module.bytes});
    const std::vector<json_reading> readings = read_all_with_index(files);
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const tag_module& m = modules[i];
        const json_reading& ours = readings[i];
        SCOPED_TRACE(files[i].name);
        // What the format gives, whatever libxmp says: a module of the tag's channels, two
        // stored patterns (FLT8: two pairs of halves), the list as written (FLT8: halved).
        ASSERT_TRUE(ours.ok && ours.module) << ours.not_module;
        EXPECT_EQ(ours.layout, m.tag.empty() ? 15 : 31);
        EXPECT_EQ(ours.channels, m.channels);
        EXPECT_EQ(ours.stored_patterns, 2);
        const std::vector<std::int32_t> list = m.tag.empty() ? std::vector<std::int32_t>{0, 1, 0}
                                                             : std::vector<std::int32_t>{0, 1, 1, 0};
        EXPECT_EQ(std::vector<std::int32_t>(ours.pattern_list.begin(), ours.pattern_list.begin() + list.size()), list);

        const xmp_reading theirs = read_with_libxmp(m.module.bytes);
        if (libxmp_convention::tag_unknown_to_libxmp(m.tag)) {
            EXPECT_FALSE(theirs.mod_family()) << "libxmp now knows " << m.tag << ": compare it";
            continue;
        }
        const std::vector<disagreement> found = compare_readings(ours, theirs);
        EXPECT_TRUE(found.empty()) << described(found);
    }
}

// The playback tests' modules, as belvane-index reads them. libxmp loads no file whose stored
// patterns the file does not hold in full, where players play the missing cells (31 samples)
// or the cut pattern (15 samples) empty: the two modules cut short are read here and refused
// there.
TEST(xmp_peer, the_playback_modules_read_as_libxmp_loads_them) {
    std::vector<named_file> files;
    std::vector<std::string> refused_by_libxmp;
    for (const playback_case& c : playback_cases()) {
        if (c.name.ends_with("module cut short")) {
            refused_by_libxmp.push_back(c.name);
            EXPECT_FALSE(read_with_libxmp(c.module.bytes).loaded) << c.name;
            continue;
        }
        files.push_back({c.name, c.module.bytes});
    }
    EXPECT_EQ(refused_by_libxmp.size(), 2u);
    expect_agreement(files);
}

// Real game music: fourteen M.K. modules and an XM file, each also re-tagged with the other
// 4-channel tags, which change nothing else of the layout.
TEST(xmp_peer, the_real_modules_read_as_libxmp_loads_them) {
    std::vector<named_file> files;
    for (const fs::path& path : real_module_paths()) {
        const std::vector<std::uint8_t> bytes = bytes_of(path);
        files.push_back({path.filename().string(), bytes});
        if (!tagged_mk(bytes)) continue;
        for (const char* tag : {"M!K!", "FLT4", "4CHN", "TDZ4"}) {
            std::vector<std::uint8_t> retagged = bytes;
            std::copy(tag, tag + 4, retagged.begin() + 1080);
            files.push_back({path.filename().string() + " as " + tag, retagged});
        }
    }
    ASSERT_EQ(files.size(), 15u + 14u * 4u);
    expect_agreement(files);
}

// libxmp loads each damaged module as the table says; belvane-index gives each its songs, or
// none and the reason, and keeps it a module of its channels either way.
TEST(xmp_peer, loads_the_damaged_modules_as_the_table_says) {
    std::vector<named_file> files;
    const std::vector<unplayable_case> cases = unplayable_cases();
    for (const unplayable_case& c : cases) files.push_back({c.name, c.module.bytes});
    const std::vector<json_reading> readings = read_all_with_index(files, identities::taken);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const unplayable_case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_with_libxmp(c.module.bytes).mod_family(), c.libxmp_loads);
        const json_reading& ours = readings[i];
        ASSERT_TRUE(ours.ok);
        EXPECT_EQ(ours.module, c.channels > 0);
        EXPECT_EQ(ours.channels, c.channels);
        EXPECT_EQ(ours.songs > 0, c.played);
        EXPECT_EQ(!ours.unplayable.empty(), c.channels > 0 && !c.played) << ours.unplayable;
        EXPECT_EQ(ours.music_hash, c.played);
    }
}

struct verdict_case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool module;
    std::string reason;  // for a file that is not a module
};

// Files that are no module, and modules of every tag, built and real.
std::vector<verdict_case> verdict_cases() {
    const auto padded = [](const std::string& start, std::size_t offset, std::size_t size) {
        std::vector<std::uint8_t> bytes(size, 0);
        std::copy(start.begin(), start.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        // Something past the signature, so that the file is not all zeros either way.
        bytes[size - 1] = 0x55;
        return bytes;
    };
    std::vector<verdict_case> cases;
    cases.push_back({"empty", {}, false, "empty"});
    cases.push_back({"4 KB of zeros", std::vector<std::uint8_t>(4096, 0), false, "a header of zeros"});
    std::string text;
    while (text.size() < 3000) text += "The quick brown fox jumps over the lazy dog.\n";
    // Byte 1080 of the text is 'T' (1080 = 24 x 45), no tag's 'M'.
    cases.push_back({"text", std::vector<std::uint8_t>(text.begin(), text.end()), false,
                     "neither a known tag nor a SoundTracker header"});
    cases.push_back({"XM header", padded("Extended Module: some song", 0, 4096), false, "an XM module"});
    cases.push_back({"S3M header", padded("SCRM", 44, 4096), false, "an S3M module"});
    cases.push_back({"IT header", padded("IMPM", 0, 4096), false, "an IT module"});
    for (const char* med : {"MMD0", "MMD1", "MMD2", "MMD3"}) {
        cases.push_back({std::string(med) + " header", padded(med, 0, 4096), false, "a MED module"});
    }
    const std::vector<tag_module> modules = tag_modules();
    {
        std::vector<std::uint8_t> cut = modules.front().module.bytes;
        cut.resize(300);
        cases.push_back({"the first 300 bytes of a module", cut, false, "shorter than any MOD header"});
    }
    for (const tag_module& m : modules) {
        if (libxmp_convention::tag_unknown_to_libxmp(m.tag)) continue;
        cases.push_back({"built " + (m.tag.empty() ? std::string("15-sample") : m.tag), m.module.bytes, true, ""});
    }
    for (const fs::path& path : real_module_paths()) {
        const std::vector<std::uint8_t> bytes = bytes_of(path);
        if (tagged_mk(bytes)) cases.push_back({"real " + path.filename().string(), bytes, true, ""});
    }
    return cases;
}

std::vector<named_file> files_of(const std::vector<verdict_case>& cases) {
    std::vector<named_file> files;
    for (const verdict_case& c : cases) files.push_back({c.name, c.bytes});
    return files;
}

// The verdict on each file, from a run that reads every file whole (it takes the identities);
// libxmp must not load the false ones as a MOD module, and must load the true ones so.
TEST(not_modules, each_file_gets_its_verdict) {
    const std::vector<verdict_case> cases = verdict_cases();
    ASSERT_EQ(cases.size(), 11u + 14u + 14u);
    const std::vector<json_reading> readings = read_all_with_index(files_of(cases), identities::taken);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const verdict_case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(readings[i].ok);
        EXPECT_EQ(readings[i].module, c.module);
        EXPECT_EQ(readings[i].not_module, c.reason);
        const xmp_reading theirs = read_with_libxmp(c.bytes);
        EXPECT_EQ(theirs.mod_family(), c.module) << "libxmp: " << theirs.loader;
    }
}

// The verdict is the file's, whether the run reads it whole or, without the identities, only as
// far as the header and the stored patterns.
TEST(not_modules, the_verdict_does_not_depend_on_the_identities) {
    const std::vector<named_file> files = files_of(verdict_cases());
    const std::vector<json_reading> whole = read_all_with_index(files, identities::taken);
    const std::vector<json_reading> header = read_all_with_index(files, identities::left_out);
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(header[i].module, whole[i].module) << files[i].name;
        EXPECT_EQ(header[i].not_module, whole[i].not_module) << files[i].name;
    }
}

}  // namespace
