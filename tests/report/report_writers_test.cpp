// Report sections, each checked against bytes worked out from its format by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/module_builder.hpp"
#include "report/report.hpp"

namespace {

std::string written_by(const std::function<void(std::FILE*)>& write) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return "<no temporary file>";
    write(file);
    std::string text;
    std::rewind(file);
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text.push_back(static_cast<char>(c));
    std::fclose(file);
    return text;
}

song_record song_of(std::int8_t song_length, const std::vector<std::int8_t>& list) {
    song_record song;
    song.song_length = song_length;
    for (std::size_t i = 0; i < list.size(); ++i) song.pattern_list[i] = list[i];
    return song;
}

TEST(write_pattern_list, ten_entries_a_line_in_width_two) {
    std::vector<std::int8_t> list;
    for (std::int8_t i = 0; i < 12; ++i) list.push_back(static_cast<std::int8_t>(i * 3));
    list[4] = -128;
    const struct {
        std::int8_t song_length;
        const char* expected;
    } cases[] = {
        {0, "PATTERN LIST :\n"},
        {-1, "PATTERN LIST :\n"},
        {1, "PATTERN LIST :\n 0, \n"},
        {10, "PATTERN LIST :\n 0,  3,  6,  9, -128, 15, 18, 21, 24, 27, \n"},
        {11, "PATTERN LIST :\n 0,  3,  6,  9, -128, 15, 18, 21, 24, 27, \n30, \n"},
    };
    for (const auto& c : cases) {
        const song_record song = song_of(c.song_length, list);
        EXPECT_EQ(written_by([&](std::FILE* f) { write_pattern_list(song, f); }), c.expected)
            << "song length " << int{c.song_length};
    }
}

TEST(write_beside_patterns, lists_the_entries_after_the_song) {
    song_record song = song_of(2, {0, 1, 5, 0, 12});
    module_summary summary;
    analyse_pattern_list(song, summary);
    EXPECT_EQ(written_by([&](std::FILE* f) { write_beside_patterns(song, summary, f); }),
              "\nfollowing(s) pattern(s) is/are beside the pattern list :\n->  5,  0, 12, \n");
}

TEST(write_beside_patterns, absent_when_nothing_follows_the_song) {
    for (const song_record& song : {song_of(3, {0, 1, 2}), song_of(5, {0, 1, 2}), song_of(0, {})}) {
        module_summary summary;
        analyse_pattern_list(song, summary);
        EXPECT_EQ(written_by([&](std::FILE* f) { write_beside_patterns(song, summary, f); }), "");
    }
}

TEST(write_beside_patterns, a_negative_song_length_shows_only_real_positions) {
    // Song length -3 and the last non-zero entry at position 1: beside_count is 5, covering
    // positions -3 to 1, of which only 0 and 1 exist.
    song_record song = song_of(-3, {-7, 4});
    module_summary summary;
    analyse_pattern_list(song, summary);
    ASSERT_EQ(summary.beside_count, 5);
    EXPECT_EQ(written_by([&](std::FILE* f) { write_beside_patterns(song, summary, f); }),
              "\nfollowing(s) pattern(s) is/are beside the pattern list :\n-> -7,  4, \n");
}

TEST(write_unused_patterns, present_only_when_a_pattern_is_unused) {
    module_summary summary;
    EXPECT_EQ(written_by([&](std::FILE* f) { write_unused_patterns(summary, f); }), "");
    summary.unused_count = 3;
    summary.unused_list[0] = 2;
    summary.unused_list[1] = 9;
    summary.unused_list[2] = 10;
    EXPECT_EQ(written_by([&](std::FILE* f) { write_unused_patterns(summary, f); }),
              "\nthere is/are 3 unused pattern(s) :\n->  2,  9, 10, \n");
}

TEST(write_sample_table, fixed_columns_that_widen_for_wide_values) {
    sample_table samples{};
    std::snprintf(samples[0].name.data(), samples[0].name.size(), "%s", "abcdefghijklmnopqrstuv");
    samples[0].size = 131070;
    samples[0].volume = 255;
    samples[0].finetune = -7;
    samples[0].loop_start = 131070;
    samples[0].loop_size = 2;
    std::snprintf(samples[1].name.data(), samples[1].name.size(), "%s", "kick");
    samples[1].size = 20;
    samples[1].volume = 64;
    samples[1].finetune = 8;
    samples[1].loop_start = 4;
    samples[1].loop_size = 16;
    module_summary summary;
    summary.head_size = header_size_15;
    counter_table counters;
    counters.slot[70] = 12345;
    counters.slot[71] = 3;
    counters.slot[85] = 99;  // sample 16: not part of a 15-sample table

    std::string expected =
        "\nNAME                     SIZE VOL FINE LSTART LSIZE   (Nbr times used)\n"
        "abcdefghijklmnopqrstuv 131070  255  -7 131070      2         (12345)\n"
        "kick                       20  64   8      4     16         (3)\n";
    for (int s = 3; s <= 15; ++s) {
        expected += "                            0   0   0      0      0         (0)\n";
    }
    EXPECT_EQ(written_by([&](std::FILE* f) { write_sample_table(samples, summary, counters, f); }),
              expected);
}

TEST(write_effects_table, each_line_takes_its_two_slots) {
    counter_table counters;
    for (std::int32_t s = 0; s < 32; ++s) counters.slot[s] = 100 + s;
    counters.slot[31] = 123456;
    EXPECT_EQ(written_by([&](std::FILE* f) { write_effects_table(counters, f); }),
              "\n\nPROTRACKER EFFECTS USED :\n"
              "Arpeggio        [0] :  100   |  Set filter          [E0] :  116\n"
              "Slide up        [1] :  101   |  Fine Slide up       [E1] :  117\n"
              "Slide down      [2] :  102   |  Fine Slide down     [E2] :  118\n"
              "Tone portamento [3] :  103   |  Set glissendo       [E3] :  119\n"
              "Vibrato         [4] :  104   |  Set vibrato         [E4] :  120\n"
              "3+A             [5] :  105   |  Set finetune        [E5] :  121\n"
              "4+A             [6] :  106   |  Set loop            [E6] :  122\n"
              "Tremolo         [7] :  107   |  Set tremolo         [E7] :  123\n"
              "                [8] :  108   |                      [E8] :  124\n"
              "Sample offset   [9] :  109   |  Rettriger           [E9] :  125\n"
              "Volume slide    [A] :  110   |  Fine vol slide up   [EA] :  126\n"
              "Pposition jump  [B] :  111   |  Fine vol slide down [EB] :  127\n"
              "Set volume      [C] :  112   |  Note cut            [EC] :  128\n"
              "Pattern break   [D] :  113   |  Note delay          [ED] :  129\n"
              "Set speed       [F] :  115   |  Pattern delay       [EE] :  130\n"
              "Set BPM         [F] :  114   |  ?!?!?               [EF] : 123456\n");
}

TEST(write_notes_table, three_octaves_a_line) {
    counter_table counters;
    for (std::int32_t s = 32; s <= 69; ++s) counters.slot[s] = s;
    counters.slot[32] = 65536;
    counters.slot[68] = 1000;
    EXPECT_EQ(written_by([&](std::FILE* f) { write_notes_table(counters, f); }),
              "\n\nNOTES USED IN PATTERNS :\n"
              "no note : 65536\n"
              "C-3 :  33   | C-4 :  45   | C-5 :  57\n"
              "C#3 :  34   | C#4 :  46   | C#5 :  58\n"
              "D-3 :  35   | D-4 :  47   | D-5 :  59\n"
              "D#3 :  36   | D#4 :  48   | D#5 :  60\n"
              "E-3 :  37   | E-4 :  49   | E-5 :  61\n"
              "F-3 :  38   | F-4 :  50   | F-5 :  62\n"
              "F#3 :  39   | F#4 :  51   | F#5 :  63\n"
              "G-3 :  40   | G-4 :  52   | G-5 :  64\n"
              "G#3 :  41   | G#4 :  53   | G#5 :  65\n"
              "A-3 :  42   | A-4 :  54   | A-5 :  66\n"
              "A#3 :  43   | A#4 :  55   | A#5 :  67\n"
              "B-3 :  44   | B-4 :  56   | B-5 : 1000\n"
              "unknown not empty notes : 69\n");
}

TEST(write_song_bytes, signed_values) {
    const song_record song = song_of(-128, {});
    song_record with_restart = song;
    with_restart.restart_byte = -1;
    EXPECT_EQ(written_by([&](std::FILE* f) { write_song_bytes(with_restart, f); }),
              "\n\nSIZE OF THE PATTERN LIST : -128\n\"NOISETRACKER BYTE\" : -1\n");
}

TEST(print_usage, names_the_tool_its_build_and_the_program) {
    testing::internal::CaptureStdout();
    print_usage("some/path/belvane");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("Belvane v2.1 ") + platform_label +
                  "\nsome/path/belvane <Mod file>\nwhere <Mod file> is either a Pro/SoundTracker file\n");
}

// The version lives in the build's project(); the program's own constant must say the same.
TEST(version_string, is_the_project_version) {
    EXPECT_STREQ(version_string, "Belvane v" BELVANE_PROJECT_VERSION);
}

}  // namespace
