// Every input kept in tests/regressions/, each named for the fault it once caused, run through
// the programs end to end and held to what must hold for any bytes. A module file (*.mod): belvane
// gives status 0 and a complete report and leaves the module as it was; belvane-index gives status
// 0 and one ok line whose songs agree with its reading (none for what is no module or what no
// player plays, starts in order). An archive (archive-*, its first byte picking the kind as the
// archive fuzzer reads it): belvane-index ends by itself with the status of the table below, 2
// exactly when a line is an error line, and every message one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#ifdef BELVANE_INDEX_PATH
#include <rapidjson/document.h>
#endif

#include "report/report.hpp"
#include "tests/run_tool.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> kept_inputs() {
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(BELVANE_REGRESSIONS)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

bool is_archive_input(const fs::path& input) { return input.filename().string().rfind("archive-", 0) == 0; }

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    const std::string text = file_text(path);
    return {text.begin(), text.end()};
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(regressions, the_folder_holds_modules_and_archives) {
    std::size_t modules = 0;
    std::size_t archives = 0;
    for (const fs::path& input : kept_inputs()) {
        const bool archive = is_archive_input(input);
        EXPECT_TRUE(archive || input.extension() == ".mod")
            << input.filename() << ": a kept input is a module (.mod) or an archive (archive-)";
        ++(archive ? archives : modules);
    }
    EXPECT_GE(modules, 1u);
    EXPECT_GE(archives, 1u);
}

TEST(regressions, every_module_gets_its_whole_report) {
    for (const fs::path& input : kept_inputs()) {
        if (is_archive_input(input)) continue;
        SCOPED_TRACE(input.filename().string());
        scratch_folder folder;
        const std::vector<std::uint8_t> bytes = file_bytes(input);
        write_file(folder.path / "kept.mod", bytes);
        const tool_result run = run_in(folder.path, {BELVANE_PATH, "kept.mod"});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        const std::string report = file_text(folder.path / "kept.mod.txt");
        EXPECT_EQ(report.rfind(std::string(belvane::version_string) + " ", 0), 0u);
        EXPECT_NE(report.find("\n\nNOTES USED IN PATTERNS :\nno note : "), std::string::npos);
        EXPECT_NE(report.find("\nunknown not empty notes : "), std::string::npos);
        EXPECT_TRUE(ends_with(report, "\n"));
        EXPECT_EQ(file_bytes(folder.path / "kept.mod"), bytes);
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"kept.mod", "kept.mod.txt"}));
    }
}

#ifdef BELVANE_INDEX_PATH

rapidjson::Document parsed(const std::string& line) {
    rapidjson::Document document;
    document.Parse(line.c_str());
    EXPECT_FALSE(document.HasParseError()) << line;
    EXPECT_TRUE(document.IsObject()) << line;
    return document;
}

TEST(regressions, every_module_gets_one_ok_line_whose_songs_agree_with_its_reading) {
    for (const fs::path& input : kept_inputs()) {
        if (is_archive_input(input)) continue;
        SCOPED_TRACE(input.filename().string());
        scratch_folder folder;
        write_file(folder.path / "kept.mod", file_bytes(input));
        const tool_result run =
            run_in(folder.path, {BELVANE_INDEX_PATH, "--quiet", "--jsonl", "index.jsonl", "kept.mod"});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::vector<std::string> lines = lines_of(file_text(folder.path / "index.jsonl"));
        ASSERT_EQ(lines.size(), 1u);
        const rapidjson::Document line = parsed(lines[0]);
        ASSERT_TRUE(line.IsObject());
        ASSERT_TRUE(line.HasMember("status") && line["status"].IsString());
        EXPECT_STREQ(line["status"].GetString(), "ok") << lines[0];
        ASSERT_TRUE(line.HasMember("module") && line["module"].IsBool()) << lines[0];
        ASSERT_TRUE(line.HasMember("songs") && line["songs"].IsArray()) << lines[0];
        const bool module = line["module"].GetBool();
        const bool channels = line.HasMember("channels") && line["channels"].IsInt();
        const bool unplayable = line.HasMember("unplayable");
        if (unplayable) {
            EXPECT_TRUE(module && channels) << lines[0];
        }
        const auto& songs = line["songs"];
        if (!module || !channels || unplayable) {
            EXPECT_EQ(songs.Size(), 0u) << lines[0];
        }
        int previous_start = -1;
        for (const auto& song : songs.GetArray()) {
            ASSERT_TRUE(song.IsObject() && song.HasMember("start") && song["start"].IsInt()) << lines[0];
            EXPECT_GT(song["start"].GetInt(), previous_start) << lines[0];
            EXPECT_LT(song["start"].GetInt(), 128) << lines[0];
            previous_start = song["start"].GetInt();
            ASSERT_TRUE(song.HasMember("duration_ms")) << lines[0];
            const auto& duration = song["duration_ms"];
            EXPECT_TRUE(duration.IsNull() || (duration.IsInt64() && duration.GetInt64() >= 0)) << lines[0];
        }
    }
}

// The status each archive must end with; a new one is named here with its reason.
const std::map<std::string, int>& archive_statuses() {
    static const std::map<std::string, int> statuses = {
        {"archive-7z-signature-then-garbage", 2},                    // cannot be read
        {"archive-gzip-cut-inside-its-header", 2},                   // no compression it knows
        {"archive-tar-gz-cut-in-the-middle", 2},                     // truncated gzip input
        {"archive-zip-member-names-absolute-dot-dot-and-empty", 0},  // names kept as they are
        {"archive-zip-nested-past-the-depth-limit", 2},              // inside 3 archives, not read
        {"archive-zip-of-zero-bytes", 0},                            // an archive of nothing
    };
    return statuses;
}

TEST(regressions, every_archive_ends_with_its_status_and_one_line_a_message) {
    static const char* const names[] = {"set.zip", "set.tar.gz", "set.7z", "song.mod.gz"};
    for (const fs::path& input : kept_inputs()) {
        if (!is_archive_input(input)) continue;
        const std::string kept = input.filename().string();
        SCOPED_TRACE(kept);
        const auto expected = archive_statuses().find(kept);
        ASSERT_NE(expected, archive_statuses().end()) << "name its status in archive_statuses()";
        const std::vector<std::uint8_t> bytes = file_bytes(input);
        ASSERT_FALSE(bytes.empty());
        scratch_folder folder;
        const std::string name = names[bytes[0] % 4];
        write_file(folder.path / name, {bytes.begin() + 1, bytes.end()});
        const tool_result run =
            run_in(folder.path, {BELVANE_INDEX_PATH, "--quiet", "--jsonl", "index.jsonl", name});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, expected->second) << run.err;
        bool error_line = false;
        for (const std::string& text : lines_of(file_text(folder.path / "index.jsonl"))) {
            const rapidjson::Document line = parsed(text);
            ASSERT_TRUE(line.IsObject() && line.HasMember("status") && line["status"].IsString());
            if (std::string(line["status"].GetString()) == "error") error_line = true;
        }
        EXPECT_EQ(error_line, run.status == 2);
        for (const std::string& message : lines_of(run.err)) {
            EXPECT_EQ(message.rfind("belvane-index: " + name, 0), 0u) << message;
        }
        EXPECT_TRUE(run.err.empty() || ends_with(run.err, "\n"));
    }
}

#endif

}  // namespace
