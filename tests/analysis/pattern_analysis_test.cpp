// Stored, beside and unused patterns, and the cell counters.
#include <gtest/gtest.h>

#include "tests/module_builder.hpp"

namespace {

// Checks the two halves of the pattern analysis: what the 128-entry list says about stored, beside
// and unused patterns, and how the cells of the stored patterns are counted. The list cases,
// count_effect and count_note are tested directly on small inputs. The scan tests mostly build a
// module and run the whole analysis, where the list result decides how many patterns are scanned.
// Comparing complete counter tables also catches a count that lands in a wrong slot.
struct list_case {
    const char* what;
    std::int8_t song_length;
    std::vector<std::int8_t> list;  // the rest of the 128 entries are zero
    std::int32_t stored;
    std::int32_t beside;
    std::vector<std::int32_t> unused;
};

class pattern_list : public testing::TestWithParam<list_case> {};

TEST_P(pattern_list, stored_beside_and_unused) {
    const list_case& c = GetParam();
    song_record song;
    song.song_length = c.song_length;
    for (std::size_t i = 0; i < c.list.size(); ++i) song.pattern_list[i] = c.list[i];
    module_summary summary;
    analyse_pattern_list(song, summary);
    EXPECT_EQ(summary.stored_patterns, c.stored) << c.what;
    EXPECT_EQ(summary.beside_count, c.beside) << c.what;
    // Only the first unused_count elements are results, so the comparison copies just those.
    const std::vector<std::int32_t> unused(summary.unused_list.begin(),
                                           summary.unused_list.begin() + summary.unused_count);
    EXPECT_EQ(unused, c.unused) << c.what;
}

// Short lists are filled up with zeros, which name pattern 0, so a list without any zero has to
// give all 128 entries.
const std::vector<std::int8_t> every_entry_negative(128, -1);

// Stored is the highest entry plus one, and at least 1. Beside is the position after the last
// non-zero entry minus the song length: {0, 1, 5} with length 2 gives 3 - 2 = 1, and length -2
// with {0, 1} gives 2 + 2 = 4. Unused are the numbers below stored that appear nowhere in the
// list.
INSTANTIATE_TEST_SUITE_P(
    cases, pattern_list,
    testing::Values(
        list_case{"all zero", 0, {}, 1, 0, {}},
        list_case{"zeros after the song mark pattern 0", 3, {1, 2, 3}, 4, 0, {}},
        list_case{"a gap", 2, {1, 3}, 4, 0, {2}},
        list_case{"song longer than the list", 5, {0, 1, 2}, 3, -2, {}},
        list_case{"an entry after the song counts as used", 2, {0, 1, 5}, 6, 1, {2, 3, 4}},
        list_case{"negative entries neither count nor mark", 1, {5, -123}, 6, 1, {1, 2, 3, 4}},
        list_case{"last position non-zero", 1, [] {
                      // The 2 at position 127 gives 3 stored patterns and 128 - 1 = 127 beside
                      // positions. The zeros mark pattern 0, which leaves pattern 1 unused.
                      std::vector<std::int8_t> l(128, 0);
                      l[127] = 2;
                      return l;
                  }(), 3, 127, {1}},
        list_case{"negative song length", -2, {0, 1}, 2, 4, {}},
        list_case{"every entry negative", 1, every_entry_negative, 1, 127, {0}},
        list_case{"pattern 127", 1, {127}, 128, 0, [] {
                      // Pattern 0 is marked by the zero entries and 127 by the first entry, so 1
                      // to 126 remain.
                      std::vector<std::int32_t> u;
                      for (std::int32_t n = 1; n < 127; ++n) u.push_back(n);
                      return u;
                  }()}));

struct effect_case {
    std::int32_t command;
    std::int32_t parameter;
    std::int32_t slot;  // -1: nothing is counted
};

// Commands 0 to 13 use their own number as slot. Command 14 uses 16 plus the high half of its
// parameter, so 0x35 gives 16 + 3 = 19. Command 15 goes to slot 15 below 0x20 and to 14 from there
// on. Command 0 with parameter 0 is no effect and counts nothing.
TEST(count_effect, each_command_lands_in_its_slot) {
    const std::vector<effect_case> cases = {
        {0, 0, -1},     {0, 0x47, 0},   {1, 0, 1},      {9, 0x10, 9},    {13, 0xFF, 13},
        {14, 0x00, 16}, {14, 0x35, 19}, {14, 0xF0, 31}, {15, 0x00, 15},  {15, 0x1F, 15},
        {15, 0x20, 14}, {15, 0xFF, 14},
    };
    for (const effect_case& c : cases) {
        counter_table counters;
        count_effect(c.command, c.parameter, counters);
        counter_table expected;
        if (c.slot >= 0) expected.slot[c.slot] = 1;
        EXPECT_EQ(counters.slot, expected.slot) << "command " << c.command << " parameter "
                                                << c.parameter;
    }
}

// There is no nearest match: 428 is C-4 in slot 45, while 429 goes to slot 69 with the unknown
// notes. Period 0 means an empty note and has slot 32 to itself.
TEST(count_note, only_exact_periods_are_notes) {
    period_table periods;
    fill_period_table(periods);
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
        {0, 32},   {856, 33}, {808, 34}, {453, 44}, {428, 45}, {429, 69},
        {226, 56}, {214, 57}, {113, 68}, {112, 69}, {4095, 69}, {1, 69},
    };
    for (const auto& [period, slot] : cases) {
        counter_table counters;
        count_note(period, counters, periods);
        counter_table expected;
        expected.slot[slot] = 1;
        EXPECT_EQ(counters.slot, expected.slot) << "period " << period;
    }
}

TEST(scan_patterns, counts_every_cell_of_every_stored_pattern) {
    // Pattern 2 is stored and never played; it is scanned all the same.
    module_builder m = module_builder::with_31_samples(3);
    // The song length is 1, but the 2 at list position 2 still makes three patterns stored.
    // Pattern 1 is in no entry, and its cell is counted too.
    m.song(1, 0, {0, 0, 2});
    // The arguments are pattern, cell index, sample, period, command and parameter. A pattern has
    // 256 cells, so index 255 below is its last.
    m.cell(0, 0, 1, 428, 0xF, 0x06);
    m.cell(0, 255, 1, 856, 0, 0);
    m.cell(1, 17, 16, 113, 0xE, 0x35);
    // The sample number is split over two bytes: 0x10 from the first and the high half of 0xF0
    // from the third make 0x1F, or 31. The period is 0, so this cell also counts as an empty note.
    m.raw_cell(2, 100, 0x10, 0x00, 0xF0, 0x47);  // sample 31, arpeggio
    m.cell(2, 200, 2, 429, 0xC, 0x40);
    const module_analysis r = analyse(m);
    ASSERT_EQ(r.summary.stored_patterns, 3);

    counter_table expected;
    expected.slot[15] = 1;                 // F06
    expected.slot[19] = 1;                 // E35
    expected.slot[0] = 1;                  // arpeggio
    expected.slot[12] = 1;                 // C40
    // Of the 768 cells, four have a period: 428, 856, 113 and 429.
    expected.slot[32] = 3 * 256 - 4;       // empty periods
    expected.slot[45] = 1;                 // C-4
    expected.slot[33] = 1;                 // C-3
    expected.slot[68] = 1;                 // B-5
    expected.slot[69] = 1;                 // 429
    expected.slot[69 + 1] = 2;
    expected.slot[69 + 2] = 1;
    expected.slot[69 + 16] = 1;
    expected.slot[69 + 31] = 1;
    EXPECT_EQ(r.counters.slot, expected.slot);
}

TEST(scan_patterns, an_empty_cell_is_one_empty_note_and_nothing_else) {
    const module_analysis r = analyse(module_builder::with_31_samples(1));
    counter_table expected;
    // Sample number 0 and effect 0 with parameter 0 leave no count, so 256 empty notes are the
    // whole result.
    expected.slot[slot_no_note] = 256;
    EXPECT_EQ(r.counters.slot, expected.slot);
}

TEST(scan_patterns, samples_32_to_255_count_their_effect_and_note_only) {
    module_builder m = module_builder::with_31_samples(1);
    m.cell(0, 0, 32, 428, 0xA, 0x01);
    m.cell(0, 1, 255, 0, 0x1, 0x01);
    m.cell(0, 2, 0x9F, 999, 0, 0);
    const module_analysis r = analyse(m);
    counter_table expected;
    expected.slot[10] = 1;
    expected.slot[1] = 1;
    expected.slot[45] = 1;
    expected.slot[69] = 1;
    // Two of the three written cells have a period, 428 and 999, which leaves 256 - 2 = 254 empty
    // notes. The cell with sample 255 has none and is among them.
    expected.slot[32] = 254;
    EXPECT_EQ(r.counters.slot, expected.slot);
}

// The scan does not limit sample numbers to the layout's 15, although the report prints no rows
// for samples 16 to 31.
TEST(scan_patterns, a_15_sample_module_counts_samples_16_to_31) {
    module_builder m = module_builder::with_15_samples(1);
    m.cell(0, 0, 16, 0, 0, 0).cell(0, 1, 31, 0, 0, 0).cell(0, 2, 15, 0, 0, 0);
    const module_analysis r = analyse(m);
    ASSERT_EQ(r.summary.head_size, 600);
    EXPECT_EQ(r.counters.slot[69 + 15], 1);
    EXPECT_EQ(r.counters.slot[69 + 16], 1);
    EXPECT_EQ(r.counters.slot[69 + 31], 1);
}

TEST(scan_patterns, cells_not_wholly_inside_the_file_are_not_counted) {
    // Two stored patterns; the file ends two bytes into cell 1 of pattern 1. Those two bytes
    // would name sample 16 and C-3 if they were read with zeros after them.
    module_builder m = module_builder::with_31_samples(2);
    m.song(2, 0, {0, 1});
    m.cell(1, 0, 0, 1, 0xE, 0xF0);
    m.raw_cell(1, 1, 0x13, 0x58, 0, 0);
    // Six bytes into pattern 1 means the four bytes of cell 0 and half of cell 1.
    m.resize(header_size_31 + pattern_bytes + 6);
    const module_analysis r = analyse(m);
    ASSERT_EQ(r.summary.stored_patterns, 2);
    counter_table expected;
    expected.slot[31] = 1;
    expected.slot[69] = 1;
    // These all come from pattern 0; the one whole cell of pattern 1 has period 1 and is counted
    // as unknown.
    expected.slot[32] = 256;
    EXPECT_EQ(r.counters.slot, expected.slot);
}

TEST(scan_patterns, starts_from_zero_counters) {
    module_builder m = module_builder::with_31_samples(1);
    counter_table counters;
    // If the scan added to what it finds, the empty notes would come out as 7 + 256 = 263 and the
    // other slots would keep their 7.
    counters.slot.fill(7);
    period_table periods;
    fill_period_table(periods);
    module_summary summary;
    summary.head_size = header_size_31;
    summary.stored_patterns = 1;
    scan_patterns(summary, counters, m.image(), periods);
    counter_table expected;
    expected.slot[slot_no_note] = 256;
    EXPECT_EQ(counters.slot, expected.slot);
}

}  // namespace

namespace {

TEST(scan_patterns, counts_every_period_as_count_note_does) {
    // 16 patterns hold each period from 0 to 4095 once.
    module_builder m = module_builder::with_31_samples(16);
    for (std::int32_t period = 0; period < 4096; ++period) {
        // Period 300 goes to pattern 1, cell 44. Sample, command and parameter are zero, so only
        // the note counters can move.
        m.cell(period / cells_per_pattern, period % cells_per_pattern, 0, period, 0, 0);
    }
    // Entry 15 makes 16 patterns stored, which brings all 4096 cells into the scan.
    m.song(1, 0, {15});
    const module_analysis r = analyse(m);
    ASSERT_EQ(r.summary.stored_patterns, 16);

    period_table periods;
    fill_period_table(periods);
    counter_table expected;
    for (std::int32_t period = 0; period < 4096; ++period) count_note(period, expected, periods);
    EXPECT_EQ(r.counters.slot, expected.slot);
    // The 37 periods left out are the 36 notes and the zero of an empty cell. This guards the
    // expected table itself, since both sides of the comparison above depend on the same period
    // table.
    EXPECT_EQ(expected.slot[slot_unknown_note], 4096 - 37);
}

}  // namespace
