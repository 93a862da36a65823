// Previews rendered from small modules whose lengths are reasoned from the timing (at speed 6
// and 125 BPM a row is 120 ms, a pattern 7,680 ms), decoded again with opusfile; and a run's
// previews: copies share one file, a rerun writes none, a gone module's preview goes.
#include <gtest/gtest.h>
#include <opusfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/module_builder.hpp"
#include "preview/preview.hpp"
#include "tests/run_tool.hpp"

namespace fs = std::filesystem;
using namespace belvane;

namespace {

// `list` of one-pattern positions; with `sounding`, a looped square wave of 32 bytes played
// from row 0 of channel 0, otherwise a sample of silence.
module_builder tone_module(std::size_t positions, bool sounding, const char* title = "tone") {
    module_builder m = module_builder::with_channels("M!K!", 4, 1);
    m.title(title);
    m.sample(1, "square", 16, 0, 64, 0, 16);
    m.song(static_cast<std::uint8_t>(positions), 0, std::vector<std::uint8_t>(positions, 0));
    m.cell(0, 0, 1, 428, 0, 0);
    for (int i = 0; i < 32; ++i) m.bytes.push_back(sounding ? (i < 16 ? 0x50 : 0xB0) : 0);
    return m;
}

struct decoded {
    bool opened = false;
    double seconds = 0;
    float peak = 0;
    float last_tenth_peak = 0;  // of the last 100 ms
};

decoded decode(const std::string& opus) {
    decoded result;
    int error = 0;
    OggOpusFile* file = op_open_memory(reinterpret_cast<const unsigned char*>(opus.data()), opus.size(), &error);
    if (file == nullptr) return result;
    result.opened = true;
    const ogg_int64_t total = op_pcm_total(file, -1);
    result.seconds = static_cast<double>(total) / 48000.0;
    std::vector<float> pcm(5760 * 2);
    ogg_int64_t at = 0;
    for (;;) {
        const int frames = op_read_float_stereo(file, pcm.data(), static_cast<int>(pcm.size()));
        if (frames <= 0) break;
        for (int i = 0; i < frames * 2; ++i) {
            const float value = std::fabs(pcm[static_cast<std::size_t>(i)]);
            result.peak = std::max(result.peak, value);
            if (at + i / 2 >= total - 4800) result.last_tenth_peak = std::max(result.last_tenth_peak, value);
        }
        at += frames;
    }
    op_free(file);
    return result;
}

struct render_case {
    const char* name;
    std::size_t positions;
    std::int32_t seconds;
    double expected_seconds;  // of the preview
    std::int64_t song_ms;
    bool fades;
};

TEST(preview, renders_to_the_length_expected) {
    const render_case cases[] = {
        // One pattern: the song is shorter than the preview, and plays whole.
        {"one pattern", 1, 30, 7.68, 7680, false},
        // Five positions: 38.4 s, cut at 30 s and faded out.
        {"five positions, 30 s", 5, 30, 30.0, 38400, true},
        // The same with --preview-seconds 5.
        {"five positions, 5 s", 5, 5, 5.0, 38400, true},
        // Two positions exactly: 15.36 s, shorter than 20 s.
        {"two positions, 20 s", 2, 20, 15.36, 15360, false},
    };
    for (const render_case& c : cases) {
        const module_builder m = tone_module(c.positions, true);
        preview_result result;
        render_preview(m.bytes.data(), m.bytes.size(), c.seconds, result);
        ASSERT_EQ(result.status, preview_status::made) << c.name << ": " << result.reason;
        EXPECT_EQ(result.song_ms, c.song_ms) << c.name;
        const decoded sound = decode(result.opus);
        ASSERT_TRUE(sound.opened) << c.name;
        EXPECT_NEAR(sound.seconds, c.expected_seconds, 0.15) << c.name;
        EXPECT_GT(sound.peak, 0.05f) << c.name << ": a square wave at volume 64 is loud";
        if (c.fades) {
            EXPECT_LT(sound.last_tenth_peak, sound.peak / 4) << c.name << ": the last 0.1 s of a 2 s fade";
        }
        // About 32 kbit/s: at most 150 KB for 30 s.
        EXPECT_LE(result.opus.size(), static_cast<std::size_t>(c.expected_seconds * 32000 / 8 * 1.25 + 4096)) << c.name;
        EXPECT_EQ(result.peaks.size(), static_cast<std::size_t>(waveform_columns));
        EXPECT_EQ(result.waveform_ms, c.song_ms) << c.name << ": the whole song, below the bound";
    }
}

TEST(preview, the_same_music_gives_the_same_bytes) {
    const module_builder a = tone_module(2, true, "one title");
    const module_builder b = tone_module(2, true, "another");
    preview_result first;
    preview_result second;
    render_preview(a.bytes.data(), a.bytes.size(), 30, first);
    render_preview(b.bytes.data(), b.bytes.size(), 30, second);
    ASSERT_EQ(first.status, preview_status::made);
    EXPECT_EQ(first.opus, second.opus);
}

TEST(preview, has_none_for_silence_or_what_libopenmpt_refuses) {
    const module_builder silent = tone_module(1, false);
    preview_result result;
    render_preview(silent.bytes.data(), silent.bytes.size(), 30, result);
    EXPECT_EQ(result.status, preview_status::silent);
    EXPECT_EQ(result.reason, "song 1 is silent");
    EXPECT_TRUE(result.opus.empty());

    const std::string xm = "Extended Module: not really one, only its signature and some bytes";
    render_preview(reinterpret_cast<const std::uint8_t*>(xm.data()), xm.size(), 30, result);
    EXPECT_EQ(result.status, preview_status::refused);
    EXPECT_TRUE(result.opus.empty());
    const std::vector<std::uint8_t> nothing(16, 0);
    render_preview(nothing.data(), nothing.size(), 30, result);
    EXPECT_EQ(result.status, preview_status::refused);
}

TEST(preview, facts_read_back_as_written) {
    preview_result written;
    written.status = preview_status::made;
    written.preview_ms = 30000;
    written.song_ms = -1;
    written.waveform_ms = 600000;
    written.peaks = {0, 1000, 17};
    written.reason = "";
    preview_result read;
    ASSERT_TRUE(read_preview_facts(preview_facts_text(written), read));
    EXPECT_EQ(read.status, written.status);
    EXPECT_EQ(read.preview_ms, 30000);
    EXPECT_EQ(read.song_ms, -1);
    EXPECT_EQ(read.waveform_ms, 600000);
    EXPECT_EQ(read.peaks, written.peaks);
    written.status = preview_status::refused;
    written.reason = "libopenmpt refuses it: two\nlines";
    ASSERT_TRUE(read_preview_facts(preview_facts_text(written), read));
    EXPECT_EQ(read.reason, "libopenmpt refuses it: two lines");
    for (const char* bad : {"", "belvane preview facts 1\n", "belvane preview facts 2\nstatus made\n"}) {
        EXPECT_FALSE(read_preview_facts(bad, read)) << bad;
    }
}

TEST(preview, names) {
    const std::string hash = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(preview_stem(hash, 30), hash + "-v2-30s");
    const struct {
        std::string name;
        bool ours;
    } cases[] = {
        {hash + "-v1-30s.opus", true},
        {hash + "-v1-5s.wave", true},
        {hash + "-v2-600s.opus", true},
        {hash + "-v1-30s.opus.tmp", false},
        {hash + "-v1-30s.ogg", false},
        {hash + "-v1-s.opus", false},
        {hash + "-v-30s.opus", false},
        {"0123456789ABCDEF0123456789abcdef-v1-30s.opus", false},
        {"0123-v1-30s.opus", false},
        {"index.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_preview_file_name(c.name), c.ours) << c.name;
}

#ifdef BELVANE_INDEX_PATH

struct file_mark {
    std::int64_t inode = 0;
    std::int64_t mtime_ns = 0;
};

std::map<std::string, file_mark> marks_of(const fs::path& folder) {
    std::map<std::string, file_mark> marks;
    if (!fs::exists(folder)) return marks;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat status {};
        stat(entry.path().c_str(), &status);
        marks[entry.path().filename().string()] = {static_cast<std::int64_t>(status.st_ino),
                                                   status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
    }
    return marks;
}

std::size_t count_suffix(const std::map<std::string, file_mark>& marks, const std::string& suffix) {
    return static_cast<std::size_t>(std::count_if(marks.begin(), marks.end(), [&](const auto& m) {
        return m.first.ends_with(suffix);
    }));
}

TEST(preview_run, copies_share_one_file_and_a_rerun_writes_none) {
    const scratch_folder scratch;
    const fs::path work = scratch.path / "work";
    fs::create_directories(work / "music");
    write_file(work / "music" / "a.mod", tone_module(2, true, "first").bytes);
    write_file(work / "music" / "a copy.mod", tone_module(2, true, "a copy").bytes);
    write_file(work / "music" / "b.mod", tone_module(1, true, "other").bytes);
    write_file(work / "music" / "quiet.mod", tone_module(1, false, "quiet").bytes);
    const std::vector<std::string> command = {BELVANE_INDEX_PATH, "--db", "music.db", "--catalogue", "site",
                                              "--previews", "--quiet", "-j", "2", "music"};
    const tool_result first = run_in(work, command);
    ASSERT_EQ(first.status, 0) << first.err;
    const auto marks = marks_of(work / "site" / "audio");
    // a and its copy are one music: two sounds (a, b), and three facts (a, b, quiet).
    EXPECT_EQ(count_suffix(marks, ".opus"), 2u);
    EXPECT_EQ(count_suffix(marks, ".wave"), 3u);
    for (const auto& [name, mark] : marks) {
        if (!name.ends_with(".opus")) continue;
        std::ifstream in(work / "site" / "audio" / name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const decoded sound = decode(bytes);
        EXPECT_TRUE(sound.opened) << name;
        EXPECT_GT(sound.peak, 0.05f) << name;
        // a plays 2 patterns (15.36 s), b one (7.68 s).
        EXPECT_TRUE(std::fabs(sound.seconds - 15.36) <= 0.15 || std::fabs(sound.seconds - 7.68) <= 0.15) << name;
    }

    const tool_result again = run_in(work, command);
    ASSERT_EQ(again.status, 0) << again.err;
    const auto after = marks_of(work / "site" / "audio");
    ASSERT_EQ(after.size(), marks.size());
    for (const auto& [name, mark] : marks) {
        EXPECT_EQ(after.at(name).inode, mark.inode) << name << " was written again";
        EXPECT_EQ(after.at(name).mtime_ns, mark.mtime_ns) << name << " was written again";
    }

    // The previews' folder removed: a run finds the database unchanged, and renders all again.
    fs::remove_all(work / "site" / "audio");
    ASSERT_EQ(run_in(work, command).status, 0);
    EXPECT_EQ(marks_of(work / "site" / "audio").size(), marks.size());

    // The two modules of one music gone: its preview goes with the last of them.
    fs::remove(work / "music" / "a.mod");
    ASSERT_EQ(run_in(work, command).status, 0);
    EXPECT_EQ(count_suffix(marks_of(work / "site" / "audio"), ".opus"), 2u);
    fs::remove(work / "music" / "a copy.mod");
    ASSERT_EQ(run_in(work, command).status, 0);
    EXPECT_EQ(count_suffix(marks_of(work / "site" / "audio"), ".opus"), 1u);
    EXPECT_EQ(count_suffix(marks_of(work / "site" / "audio"), ".wave"), 2u);
}

// The renders come before the pages, so the folder is judged before them too: a folder of
// someone else's gets no audio/, and a new one is marked as the site's before any render.
TEST(preview_run, renders_only_into_a_folder_of_the_sites_own) {
    const scratch_folder scratch;
    const fs::path work = scratch.path / "work";
    fs::create_directories(work / "music");
    fs::create_directories(work / "web");
    write_file(work / "music" / "loud.mod", tone_module(1, true, "loud").bytes);
    std::ofstream(work / "web" / "index.html") << "<!DOCTYPE html>\n<title>my page</title>\n";
    const tool_result refused = run_in(work, {BELVANE_INDEX_PATH, "--db", "music.db", "--catalogue", "web",
                                              "--previews", "--quiet", "music"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("the catalogue's folder \"web\" holds \"index.html\", which is not of a "
                               "site of belvane-index; it is left untouched"),
              std::string::npos)
        << refused.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(work / "web")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"index.html"});

    const tool_result taken = run_in(work, {BELVANE_INDEX_PATH, "--db", "music.db", "--catalogue", "site",
                                            "--previews", "--quiet", "music"});
    ASSERT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(file_text(work / "site" / ".belvane-catalogue")
                  .rfind("This folder is a site that belvane-index --catalogue writes.\n", 0),
              0u);
    EXPECT_EQ(count_suffix(marks_of(work / "site" / "audio"), ".opus"), 1u);
}

TEST(preview_run, pages_show_the_preview_or_why_there_is_none) {
    const scratch_folder scratch;
    const fs::path work = scratch.path / "work";
    fs::create_directories(work / "music");
    write_file(work / "music" / "loud.mod", tone_module(1, true, "loud").bytes);
    write_file(work / "music" / "quiet.mod", tone_module(1, false, "quiet").bytes);
    const tool_result run = run_in(work, {BELVANE_INDEX_PATH, "--db", "music.db", "--catalogue", "site",
                                          "--previews", "--quiet", "music"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::size_t with_audio = 0;
    std::size_t silent = 0;
    for (const auto& entry : fs::directory_iterator(work / "site" / "modules")) {
        const std::string page = file_text(entry.path());
        EXPECT_NE(page.find("media-src 'self'"), std::string::npos);
        if (page.find("<audio controls preload=\"none\" src=\"../audio/") != std::string::npos) {
            ++with_audio;
            EXPECT_NE(page.find("id=\"waveform-t\""), std::string::npos);
        }
        if (page.find("No preview: song 1 is silent.") != std::string::npos) ++silent;
    }
    EXPECT_EQ(with_audio, 1u);
    EXPECT_EQ(silent, 1u);
    // Without the option, nothing of previews: the option says so only with --catalogue.
    const tool_result refused = run_in(work, {BELVANE_INDEX_PATH, "--db", "music.db", "--previews", "music"});
    EXPECT_EQ(refused.status, 1);
}

// Every file under `folder`, by its path below it, with its bytes.
std::map<std::string, std::string> files_under(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[fs::relative(entry.path(), folder).string()] =
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return files;
}

// A run stopped while its workers render (Ctrl-C, SIGTERM or kill -9 once a few results are
// written): the next run leaves the previews a run from nothing makes, byte for byte, and no
// file of a render cut short.
TEST(preview_run, a_run_stopped_while_it_renders_is_finished_by_the_next) {
    const scratch_folder scratch;
    const fs::path work = scratch.path;
    const auto collection = [](const fs::path& folder) {
        fs::remove_all(folder);
        fs::create_directories(folder / "music");
        for (std::size_t i = 1; i <= 6; ++i) {
            const std::string title = "tone " + std::to_string(i);
            write_file(folder / "music" / (std::to_string(i) + ".mod"), tone_module(i % 3 + 1, i != 4, title.c_str()).bytes);
        }
    };
    const std::vector<std::string> command = {BELVANE_INDEX_PATH, "--db", "music.db", "--catalogue", "site",
                                              "--previews", "--quiet", "-j", "2", "music"};
    collection(work / "fresh");
    ASSERT_EQ(run_in(work / "fresh", command).status, 0);
    const std::map<std::string, std::string> fresh = files_under(work / "fresh" / "site" / "audio");
    // Three musics that sound (1, 2 or 3 positions; 2 and 5, 3 and 6 are copies under other
    // titles) and one silent: three sounds and four facts.
    ASSERT_EQ(fresh.size(), 7u);
    for (const char* signal : {"INT", "TERM", "KILL"}) {
        for (const int written : {1, 4}) {
            const std::string stop = std::string(signal) + ":written:" + std::to_string(written);
            SCOPED_TRACE(stop);
            const fs::path place = work / "stopped";
            collection(place);
            const tool_result stopped =
                run_in(place, command, [&stop] { setenv("BELVANE_INDEX_TEST_STOP", stop.c_str(), 1); });
            if (std::string(signal) == "KILL") {
                EXPECT_EQ(stopped.signal, SIGKILL);
            } else {
                EXPECT_EQ(stopped.status, std::string(signal) == "INT" ? 130 : 143) << stopped.err;
            }
            const tool_result next = run_in(place, command);
            ASSERT_EQ(next.status, 0) << next.err;
            EXPECT_EQ(files_under(place / "site" / "audio"), fresh);
        }
    }
}

// How many module pages of the site play a preview of `seconds`.
std::size_t pages_playing(const fs::path& site, std::int32_t seconds) {
    std::size_t count = 0;
    const std::string audio = "-v2-" + std::to_string(seconds) + "s.opus\"";
    for (const auto& entry : fs::directory_iterator(site / "modules")) {
        const std::string page = file_text(entry.path());
        if (page.find("<audio controls") != std::string::npos && page.find(audio) != std::string::npos) ++count;
    }
    return count;
}

std::size_t pages_with_audio(const fs::path& site) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(site / "modules")) {
        if (file_text(entry.path()).find("<audio controls") != std::string::npos) ++count;
    }
    return count;
}

// The site keeps its previews from run to run: a run without the option goes on with them at
// the seconds kept, new seconds are kept in their place, --no-previews drops them and their
// files, and the record of the version before the kept line keeps those its settings name.
TEST(preview_run, the_site_keeps_its_previews_until_no_previews) {
    const scratch_folder scratch;
    const fs::path work = scratch.path / "work";
    fs::create_directories(work / "music");
    write_file(work / "music" / "a.mod", tone_module(2, true, "first").bytes);
    write_file(work / "music" / "b.mod", tone_module(1, true, "other").bytes);
    const fs::path mark = work / "site" / ".belvane-catalogue";
    struct run_case {
        const char* name;
        std::vector<std::string> options;
        int status;
        std::int32_t seconds;  // of the previews there and shown afterwards; 0: none
        const char* kept_line;  // in the mark afterwards; "" for none
    };
    const run_case runs[] = {
        {"given at 5 s", {"--previews", "--preview-seconds", "5"}, 0, 5, "previews-kept 5\n"},
        {"omitted", {}, 0, 5, "previews-kept 5\n"},
        {"--no-hashes while they are kept: refused, nothing changed", {"--no-hashes"}, 1, 5, "previews-kept 5\n"},
        {"new seconds alone", {"--preview-seconds", "7"}, 0, 7, "previews-kept 7\n"},
        {"omitted after new seconds", {}, 0, 7, "previews-kept 7\n"},
        {"--previews without seconds: the default", {"--previews"}, 0, 30, "previews-kept 30\n"},
        {"--no-previews", {"--no-previews"}, 0, 0, ""},
        {"omitted after --no-previews", {}, 0, 0, ""},
        {"seconds alone on a site without previews", {"--preview-seconds", "5"}, 1, 0, ""},
        {"--no-previews with --previews", {"--no-previews", "--previews"}, 1, 0, ""},
    };
    for (const run_case& c : runs) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> command = {BELVANE_INDEX_PATH, "--db", "music.db", "--catalogue", "site", "--quiet"};
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.push_back("music");
        const tool_result run = run_in(work, command);
        ASSERT_EQ(run.status, c.status) << run.err;
        const auto audio = marks_of(work / "site" / "audio");
        if (c.seconds == 0) {
            EXPECT_EQ(audio.size(), 0u);
            EXPECT_EQ(pages_with_audio(work / "site"), 0u);
        } else {
            // Two musics: two sounds, two facts, all of the seconds asked.
            EXPECT_EQ(audio.size(), 4u);
            const std::string suffix = "-v2-" + std::to_string(c.seconds) + "s.opus";
            EXPECT_EQ(count_suffix(audio, suffix), 2u);
            EXPECT_EQ(pages_playing(work / "site", c.seconds), 2u);
        }
        const std::string text = file_text(mark);
        const std::string head = "This folder is a site that belvane-index --catalogue writes.\n"
                                 "belvane-index replaces and removes the files of its own names here, and no other file.\n";
        ASSERT_EQ(text.rfind(head, 0), 0u);
        EXPECT_EQ(text.substr(head.size(), std::string_view(c.kept_line).size()), c.kept_line);
        if (std::string_view(c.kept_line).empty()) {
            EXPECT_EQ(text.find("previews-kept"), std::string::npos);
        }
    }

    // A record of the version before the kept line, whose pages were made with previews of 9 s.
    ASSERT_EQ(run_in(work, {BELVANE_INDEX_PATH, "--db", "music.db", "--catalogue", "site", "--quiet",
                            "--previews", "--preview-seconds", "9", "music"})
                  .status,
              0);
    std::string text = file_text(mark);
    const std::string line = "previews-kept 9\n";
    ASSERT_NE(text.find(line), std::string::npos);
    text.erase(text.find(line), line.size());
    ASSERT_NE(text.find(" previews 9 "), std::string::npos) << text;
    std::ofstream(mark, std::ios::binary | std::ios::trunc) << text;
    const auto before = marks_of(work / "site" / "audio");
    const tool_result kept = run_in(work, {BELVANE_INDEX_PATH, "--db", "music.db", "--catalogue", "site",
                                           "--quiet", "music"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(marks_of(work / "site" / "audio").size(), before.size());
    EXPECT_EQ(count_suffix(marks_of(work / "site" / "audio"), "-v2-9s.opus"), 2u);
    EXPECT_EQ(pages_playing(work / "site", 9), 2u);
    // Its settings without previews keep none: nothing rendered or removed (the pages, made
    // as that record says, are current).
    text = file_text(mark);
    const std::size_t at = text.find(" previews 9 ");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, std::string(" previews 9 ").size(), " no-previews ");
    std::ofstream(mark, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(run_in(work, {BELVANE_INDEX_PATH, "--db", "music.db", "--catalogue", "site", "--quiet", "music"}).status, 0);
    const auto after = marks_of(work / "site" / "audio");
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, file] : before) EXPECT_EQ(after.at(name).mtime_ns, file.mtime_ns) << name;
    EXPECT_EQ(file_text(mark).find("previews-kept"), std::string::npos);
}

#endif

}  // namespace
