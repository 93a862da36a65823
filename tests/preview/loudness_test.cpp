// The loudness of previews against an independent meter, ffmpeg's ebur128 filter: the render
// the figures are of, written out as raw samples, and the preview decoded from its Ogg Opus;
// and the figures as a run gives them, in JSON Lines, the database and the page, made and
// cached. Skipped where ffmpeg is missing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "preview/preview.hpp"
#include "tests/module_builder.hpp"
#include "tests/run_tool.hpp"

namespace fs = std::filesystem;
using namespace belvane;

namespace {

// 24 positions of one pattern at speed 6 (3 minutes): a looped square wave at `volume` on
// channel 0, struck again every `every` rows; with `click`, a sample of one loud byte in
// silence instead, played every 16 rows, loud at its peak and quiet on the whole.
module_builder sounding_module(std::uint8_t volume, bool click) {
    module_builder m = module_builder::with_channels("M.K.", 4, 1);
    m.title(click ? "click" : "square");
    if (click) {
        m.sample(1, "click", 16, 0, volume, 0, 1);
    } else {
        m.sample(1, "square", 16, 0, volume, 0, 16);
    }
    m.song(24, 0, std::vector<std::uint8_t>(24, 0));
    for (int row = 0; row < 64; row += click ? 16 : 8) m.cell(0, row * 4, 1, click ? 214 : 428, 0, 0);
    for (int i = 0; i < 32; ++i) {
        const std::uint8_t square = i < 16 ? 0x50 : 0xB0;
        m.bytes.push_back(click ? (i == 0 ? 0x7F : i == 1 ? 0x81 : 0) : square);
    }
    return m;
}

struct meter_reading {
    bool read = false;
    double lufs = 0.0;
    double dbtp = 0.0;
    std::string output;
};

// The integrated loudness and true peak of ffmpeg's summary (one decimal each).
meter_reading meter(const fs::path& folder, const std::vector<std::string>& input) {
    std::vector<std::string> command = {BELVANE_FFMPEG, "-hide_banner", "-nostats"};
    command.insert(command.end(), input.begin(), input.end());
    for (const char* part : {"-af", "ebur128=peak=true", "-f", "null", "-"}) command.emplace_back(part);
    const tool_result run = run_in(folder, command);
    meter_reading reading;
    reading.output = run.err;
    const std::size_t summary = run.err.rfind("Summary:");
    if (run.status != 0 || summary == std::string::npos) return reading;
    std::istringstream lines(run.err.substr(summary));
    std::string word;
    bool lufs = false;
    bool peak = false;
    while (lines >> word) {
        if (word == "I:") lufs = static_cast<bool>(lines >> reading.lufs);
        if (word == "Peak:") peak = static_cast<bool>(lines >> reading.dbtp);
    }
    reading.read = lufs && peak;
    return reading;
}

void write_bytes(const fs::path& file, const void* bytes, std::size_t size) {
    std::ofstream out(file, std::ios::binary);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

TEST(preview_loudness, agrees_with_an_independent_meter_and_plays_at_the_target) {
    if (std::string(BELVANE_FFMPEG).empty()) GTEST_SKIP() << "ffmpeg is missing";
    const scratch_folder scratch;
    struct loudness_case {
        const char* name;
        module_builder module;
        std::int32_t seconds;
        bool held;  // the true peak holds the gain below the target
    };
    const loudness_case cases[] = {
        {"a loud square wave, brought down", sounding_module(64, false), 30, false},
        {"a quiet square wave, brought up", sounding_module(4, false), 30, false},
        {"a short preview", sounding_module(16, false), 5, false},
        {"a preview of 2 s, all of it the fade", sounding_module(16, false), 2, false},
        {"clicks in silence: their peak forbids the gain", sounding_module(64, true), 30, true},
    };
    for (const loudness_case& c : cases) {
        SCOPED_TRACE(c.name);
        preview_result result;
        std::vector<float> measured;
        render_preview(c.module.bytes.data(), c.module.bytes.size(), c.seconds, result, &measured);
        ASSERT_EQ(result.status, preview_status::made) << result.reason;
        ASSERT_TRUE(result.loudness_measured);
        EXPECT_EQ(result.loudness_ms, std::int64_t{c.seconds} * 1000);
        EXPECT_EQ(measured.size(), static_cast<std::size_t>(c.seconds) * preview_sample_rate * 2);

        // The same render: ffmpeg's figures have one decimal, so they agree within 0.1 LU and
        // the 0.05 of that rounding; its true peak is taken at another oversampling filter.
        const fs::path raw = scratch.path / "render.f32";
        write_bytes(raw, measured.data(), measured.size() * sizeof(float));
        const meter_reading render = meter(scratch.path, {"-f", "f32le", "-ar", "48000", "-ac", "2", "-i", raw.string()});
        ASSERT_TRUE(render.read) << render.output;
        EXPECT_NEAR(result.loudness_lufs, render.lufs, 0.1 + 0.05);
        EXPECT_NEAR(result.true_peak_dbtp, render.dbtp, 0.5);

        // The preview itself, decoded: at the target within 1 LU, or quieter where held.
        EXPECT_EQ(result.held_by_peak, c.held);
        const fs::path opus = scratch.path / "preview.opus";
        write_bytes(opus, result.opus.data(), result.opus.size());
        const meter_reading heard = meter(scratch.path, {"-i", opus.string()});
        ASSERT_TRUE(heard.read) << heard.output;
        if (c.held) {
            EXPECT_LT(heard.lufs, preview_target_lufs - 1.0);
            EXPECT_NEAR(result.true_peak_dbtp + result.gain_db, preview_peak_ceiling_dbtp, 1e-9);
            EXPECT_NEAR(heard.lufs, result.loudness_lufs + result.gain_db, 1.0);
        } else {
            EXPECT_NEAR(heard.lufs, preview_target_lufs, 1.0);
            EXPECT_LE(result.true_peak_dbtp + result.gain_db, preview_peak_ceiling_dbtp);
        }
    }
}

// A preview's facts give its figures back exactly; silence has none.
TEST(preview_loudness, facts_keep_the_figures_and_silence_has_none) {
    const module_builder square = sounding_module(32, false);
    preview_result made;
    render_preview(square.bytes.data(), square.bytes.size(), 30, made);
    ASSERT_TRUE(made.loudness_measured);
    preview_result read;
    ASSERT_TRUE(read_preview_facts(preview_facts_text(made), read));
    EXPECT_TRUE(read.loudness_measured);
    EXPECT_EQ(read.loudness_ms, made.loudness_ms);
    EXPECT_EQ(read.loudness_lufs, made.loudness_lufs);
    EXPECT_EQ(read.true_peak_dbtp, made.true_peak_dbtp);
    EXPECT_EQ(read.gain_db, made.gain_db);
    EXPECT_EQ(read.held_by_peak, made.held_by_peak);

    module_builder silent = sounding_module(0, false);
    preview_result none;
    render_preview(silent.bytes.data(), silent.bytes.size(), 30, none);
    EXPECT_EQ(none.status, preview_status::silent);
    EXPECT_FALSE(none.loudness_measured);
    const std::string facts = preview_facts_text(none);
    EXPECT_NE(facts.find("\nloudness none\n"), std::string::npos) << facts;
    EXPECT_EQ(facts.find("inf"), std::string::npos) << facts;
}

// The gain: to the target, or to the ceiling where the peak forbids more.
TEST(preview_loudness, the_gain_stops_at_the_ceiling) {
    const struct {
        double lufs;
        double dbtp;
        double gain;
        bool held;
    } cases[] = {
        {-20.0, -10.0, 4.0, false},   // raised to the target
        {-10.0, -0.5, -6.0, false},   // brought down
        {-30.0, -3.0, 2.0, true},     // raised only to the ceiling
        {-17.0, 0.5, -1.5, true},     // above the ceiling already: brought to it, under the target
    };
    for (const auto& c : cases) {
        bool held = false;
        EXPECT_DOUBLE_EQ(preview_gain_db(c.lufs, c.dbtp, held), c.gain) << c.lufs;
        EXPECT_EQ(held, c.held) << c.lufs;
    }
}

#ifdef BELVANE_INDEX_PATH

// The one line of `jsonl` whose path ends with `name`.
std::string line_of(const std::string& jsonl, const std::string& name) {
    std::istringstream lines(jsonl);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("\"path\":\"music/" + name + "\"") != std::string::npos) return line;
    }
    return {};
}

// "lufs|dbtp" of each row, by path, as the database holds them (empty for NULL).
std::string database_loudness(const fs::path& file) {
    sqlite3* connection = nullptr;
    std::string rows;
    if (sqlite3_open_v2(file.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            connection,
            "SELECT path, ifnull(round(loudness_lufs, 1), ''), ifnull(round(true_peak_dbtp, 1), '')"
            " FROM modules ORDER BY path",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) += fs::path(values[0]).filename().string() + " " + values[1] +
                                                   "|" + values[2] + "\n";
                return 0;
            },
            &rows, nullptr);
    }
    sqlite3_close(connection);
    return rows;
}

// A run gives the figures of the render in JSON Lines, the database and the page, a copy the
// same as its original, silence null; a rerun takes them from the cached previews, unchanged;
// a run without previews has no such keys.
TEST(preview_loudness_run, shows_the_figures_made_and_cached) {
    const scratch_folder scratch;
    const fs::path work = scratch.path;
    fs::create_directories(work / "music");
    const module_builder loud = sounding_module(64, false);
    write_file(work / "music" / "loud.mod", loud.bytes);
    module_builder copy = loud;
    copy.title("the same music");
    write_file(work / "music" / "same.mod", copy.bytes);
    write_file(work / "music" / "silent.mod", sounding_module(0, false).bytes);
    write_file(work / "music" / "clicks.mod", sounding_module(64, true).bytes);
    preview_result expected;
    render_preview(loud.bytes.data(), loud.bytes.size(), 30, expected);
    ASSERT_TRUE(expected.loudness_measured);
    const std::string lufs = loudness_text(expected.loudness_lufs);
    const std::string dbtp = loudness_text(expected.true_peak_dbtp);
    const std::string keys = "\"loudness_lufs\":" + lufs + ",\"true_peak_dbtp\":" + dbtp + "}";

    // Without previews, without the site too: a site may keep its previews for later runs.
    const auto run = [&](const char* jsonl, bool previews) {
        std::vector<std::string> command = {BELVANE_INDEX_PATH, "--quiet", "--db", "music.db", "--jsonl", jsonl, "music"};
        if (previews) command.insert(command.begin() + 4, {"--catalogue", "site", "--previews"});
        const tool_result result = run_in(work, command);
        EXPECT_EQ(result.status, 0) << result.err;
        return file_text(work / jsonl);
    };
    const std::string first = run("first.jsonl", true);
    EXPECT_NE(line_of(first, "loud.mod").find(keys), std::string::npos) << first;
    EXPECT_NE(line_of(first, "same.mod").find(keys), std::string::npos) << first;
    EXPECT_NE(line_of(first, "silent.mod").find("\"loudness_lufs\":null,\"true_peak_dbtp\":null}"),
              std::string::npos)
        << first;
    EXPECT_EQ(first.find("inf"), std::string::npos);
    const std::string rows = database_loudness(work / "music.db");
    EXPECT_NE(rows.find("loud.mod " + lufs + "|" + dbtp + "\nsame.mod " + lufs + "|" + dbtp + "\nsilent.mod |\n"),
              std::string::npos)
        << rows;
    // The page of the loud module says it plays at the target; that of the clicks, that it
    // plays quieter, as its peaks hold it.
    std::size_t shown = 0;
    for (const auto& entry : fs::directory_iterator(work / "site" / "modules")) {
        const std::string page = file_text(entry.path());
        shown += page.find("Loudness of song 1 over its first 0:30: " + lufs + " LUFS integrated, true peak " +
                           dbtp + " dBTP (EBU R128). The preview plays at -16.0 LUFS") != std::string::npos;
        shown += page.find("The preview plays quieter than the others, at ") != std::string::npos &&
                 page.find(" LUFS against -16.0: its true peak allows no more below -1.0 dBTP.") != std::string::npos;
    }
    EXPECT_EQ(shown, 3u);
    EXPECT_NE(file_text(work / "site" / "index.html").find("id=\"loudness-chart-t\""), std::string::npos);

    // Cached: nothing rendered, the same lines.
    EXPECT_EQ(run("second.jsonl", true), first);
    EXPECT_EQ(database_loudness(work / "music.db"), rows);
    EXPECT_EQ(run("third.jsonl", false).find("loudness"), std::string::npos);
}

#endif

}  // namespace
