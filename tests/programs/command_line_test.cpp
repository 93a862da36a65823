// The built tool end to end: arguments, statuses, standard output, and the report file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "report/report.hpp"
#include "tests/fixtures.hpp"
#include "tests/run_tool.hpp"

namespace fs = std::filesystem;

namespace {

// The tool prints its own argv[0] in its output, so the same string serves as the command to run
// and as the program name in the expected text. It has to resolve from more than one working
// directory, because the runs name their modules relative to a scratch folder while copy_file uses
// it from the test's own directory.
const std::string tool = BELVANE_PATH;

// Builds the expected usage text. The program name goes in exactly as the run spelled it, so a run
// started as ./belvane needs that spelling here too. The not-found tests expect this same text
// after their own line.
std::string usage_for(const std::string& program) {
    return std::string("Belvane v2.1 ") + platform_label + "\n" + program +
           " <Mod file>\nwhere <Mod file> is either a Pro/SoundTracker file\n";
}

// Builds the expected start of a report file: the version line, then the command as it was given,
// with the module path unchanged, then a blank line. The report body follows directly.
std::string banner(const std::string& program, const std::string& module) {
    return std::string("Belvane v2.1 ") + platform_label + "\n" + program + " " + module + "\n\n";
}

// Joins the line to itself as many times as asked; a count of zero or less gives an empty string.
std::string repeat(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

// An unnamed sample still fills its columns: 22 characters for the name and 7 for the size, so the
// first 0 is preceded by 28 spaces. The trailing (0) is the use count, so an unnamed sample that a
// pattern does use needs a line of its own.
const std::string empty_sample_line =
    "                            0   0   0      0      0         (0)\n";

// Builds the effect table with just the counters the two fixtures change; the others are fixed at
// 0. Each argument must already be padded to four characters, such as "   1", because it is
// inserted as is and the columns are compared byte for byte.
std::string effects(const std::string& a0, const std::string& e3, const std::string& a,
                    const std::string& b, const std::string& c, const std::string& speed,
                    const std::string& bpm, const std::string& ef) {
    // Effect F fills two rows, one for speed and one for BPM, so a module that uses both is
    // expected to raise two separate counters.
    return "\n\nPROTRACKER EFFECTS USED :\n"
           "Arpeggio        [0] : " + a0 + "   |  Set filter          [E0] :    0\n"
           "Slide up        [1] :    0   |  Fine Slide up       [E1] :    0\n"
           "Slide down      [2] :    0   |  Fine Slide down     [E2] :    0\n"
           "Tone portamento [3] :    0   |  Set glissendo       [E3] : " + e3 + "\n"
           "Vibrato         [4] :    0   |  Set vibrato         [E4] :    0\n"
           "3+A             [5] :    0   |  Set finetune        [E5] :    0\n"
           "4+A             [6] :    0   |  Set loop            [E6] :    0\n"
           "Tremolo         [7] :    0   |  Set tremolo         [E7] :    0\n"
           "                [8] :    0   |                      [E8] :    0\n"
           "Sample offset   [9] :    0   |  Rettriger           [E9] :    0\n"
           "Volume slide    [A] : " + a + "   |  Fine vol slide up   [EA] :    0\n"
           "Pposition jump  [B] : " + b + "   |  Fine vol slide down [EB] :    0\n"
           "Set volume      [C] : " + c + "   |  Note cut            [EC] :    0\n"
           "Pattern break   [D] :    0   |  Note delay          [ED] :    0\n"
           "Set speed       [F] : " + speed + "   |  Pattern delay       [EE] :    0\n"
           "Set BPM         [F] : " + bpm + "   |  ?!?!?               [EF] : " + ef + "\n";
}

// Builds the note table. Only the C row and the B row differ between the fixtures, so they are
// passed in whole, each with its newline, and the ten rows between them are fixed at 0. The no
// note and unknown counts are not padded.
std::string notes(const std::string& no_note, const std::string& first_line,
                  const std::string& last_line, const std::string& unknown) {
    return "\n\nNOTES USED IN PATTERNS :\nno note : " + no_note + "\n" + first_line +
           "C#3 :   0   | C#4 :   0   | C#5 :   0\n"
           "D-3 :   0   | D-4 :   0   | D-5 :   0\n"
           "D#3 :   0   | D#4 :   0   | D#5 :   0\n"
           "E-3 :   0   | E-4 :   0   | E-5 :   0\n"
           "F-3 :   0   | F-4 :   0   | F-5 :   0\n"
           "F#3 :   0   | F#4 :   0   | F#5 :   0\n"
           "G-3 :   0   | G-4 :   0   | G-5 :   0\n"
           "G#3 :   0   | G#4 :   0   | G#5 :   0\n"
           "A-3 :   0   | A-4 :   0   | A-5 :   0\n"
           "A#3 :   0   | A#4 :   0   | A#5 :   0\n" + last_line +
           "unknown not empty notes : " + unknown + "\n";
}

// Expected body for tiny_module(). The sizes hang together: samples 20 + 65536 = 65556, header
// 1084 + 4 patterns of 1024 bytes = 5180, and calculated size 5180 + 65556 = 70736. The real file
// has 5190 bytes, just 10 past the patterns, so the calculated size comes from the header fields
// and not from the data present.
std::string tiny_report_body() {
    // Pattern 3 is the highest number found, beside the list, so 4 patterns are stored and 2 is
    // the unused one. The note counts cover all four: 1020 empty cells + 3 named notes + 1 unknown
    // = 1024, which is 4 patterns of 256 cells. The sample lines add up to 31: two named, 28 empty
    // and a last one used once.
    return "TITLE : tiny song\n\n"
           "WHOLE SAMPLE SIZE ..... : 65556\n"
           "HEADER SIZE (HEAD+PAT). : 5180\n"
           "FILE SIZE ............. : 5190\n"
           "CALCULATED SIZE ....... : 70736\n\n"
           "\nNAME                     SIZE VOL FINE LSTART LSIZE   (Nbr times used)\n"
           "lead                       20  64  -1      4      8         (2)\n"
           "ABCDEFGHIJKLMNOPQRSTUV  65536  64   8      0      2         (1)\n" +
           repeat(empty_sample_line, 28) +
           "                            0   0   0      0      0         (1)\n"
           "\n\nSIZE OF THE PATTERN LIST : 2\n"
           "\"NOISETRACKER BYTE\" : 127\n"
           "PATTERN LIST :\n 0,  1, \n"
           "\nfollowing(s) pattern(s) is/are beside the pattern list :\n->  3, \n"
           "\nNUMBER OF PATTERNS STORED : 4\n"
           "\nthere is/are 1 unused pattern(s) :\n->  2, \n" +
           effects("   1", "   1", "   0", "   0", "   1", "   1", "   1", "   0") +
           notes("1020", "C-3 :   1   | C-4 :   1   | C-5 :   0\n",
                 "B-3 :   0   | B-4 :   0   | B-5 :   1\n", "1");
}

// Expected body for damaged_module(), with 1 + 14 = 15 sample lines. The sample size 131070 is
// 65535 words of two bytes, the header is 600 + 3 * 1024 = 3672, and the sum is 134742. List size,
// list byte and pattern numbers appear as signed bytes, hence -2, -128 and -123, while the volume
// stays unsigned at 255.
std::string damaged_report_body() {
    // The file ends inside the patterns: 2654 - 600 leaves 2054 bytes, which hold 513 whole
    // four-byte cells and two spare bytes. The note counts match that, 511 empty + 1 C-4 + 1
    // unknown = 513, so cells past the end must not be counted. The negative list size gives an
    // empty list, and the negative pattern number does not affect the 3 stored patterns.
    return "TITLE : TWENTY-CHARS-TITLE!!\n\n"
           "WHOLE SAMPLE SIZE ..... : 131070\n"
           "HEADER SIZE (HEAD+PAT). : 3672\n"
           "FILE SIZE ............. : 2654\n"
           "CALCULATED SIZE ....... : 134742\n\n"
           "\nNAME                     SIZE VOL FINE LSTART LSIZE   (Nbr times used)\n"
           "x                      131070  255  -7 131070      2         (0)\n" +
           repeat(empty_sample_line, 14) +
           "\n\nSIZE OF THE PATTERN LIST : -2\n"
           "\"NOISETRACKER BYTE\" : -128\n"
           "PATTERN LIST :\n"
           "\nfollowing(s) pattern(s) is/are beside the pattern list :\n-> -123,  2,  1, \n"
           "\nNUMBER OF PATTERNS STORED : 3\n" +
           effects("   0", "   0", "   1", "   1", "   0", "   0", "   0", "   1") +
           notes("511", "C-3 :   0   | C-4 :   1   | C-5 :   0\n",
                 "B-3 :   0   | B-4 :   0   | B-5 :   0\n", "1");
}

// Shared check for runs that fail after the arguments were accepted: one line on standard error
// with the tool's prefix, and nothing on standard output. Callers check the exit status
// themselves.
void expect_one_error_line(const tool_result& r) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("belvane: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.out, "") << "standard output carries only the usage text and the not-found line";
}

TEST(command_line, a_wrong_argument_count_prints_the_usage_only) {
    // One argument too few and one too many. Both must end with status 1, unlike the 2 used for
    // input and report errors, and a.mod exists so that the second case cannot fail merely for
    // want of a file.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{tool}, std::vector<std::string>{tool, "a.mod", "b.mod"}}) {
        scratch_folder folder;
        write_file(folder.path / "a.mod", tiny_module().bytes);
        const tool_result r = run_in(folder.path, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_for(tool));
        EXPECT_EQ(r.err, "");
        // The exact listing shows that no report was started for a.mod.
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"a.mod"});
    }
}

TEST(command_line, an_input_that_cannot_be_opened_gets_the_not_found_line) {
    scratch_folder folder;
    fs::create_directory(folder.path / "folder.mod");
    // Nothing opens the other end of this pipe, so a plain blocking open for reading would hang
    // the run instead of returning.
    ASSERT_EQ(mkfifo((folder.path / "pipe.mod").c_str(), 0644), 0);
    // The folder, the pipe and /dev/null all exist, yet they get the same answer as a missing
    // file: existence is not enough for a path to count as a module.
    for (const std::string path : {"missing.mod", "folder.mod", "pipe.mod", "/dev/null", ""}) {
        const tool_result r = run_in(folder.path, {tool, path});
        EXPECT_EQ(r.status, 2) << path;
        EXPECT_EQ(r.out, "cant find \"" + path + "\" !\n" + usage_for(tool)) << path;
        EXPECT_EQ(r.err, "") << path;
    }
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"folder.mod", "pipe.mod"}));
}

TEST(command_line, writes_the_whole_report_beside_the_module) {
    scratch_folder folder;
    write_file(folder.path / "tiny.mod", tiny_module().bytes);
    const tool_result r = run_in(folder.path, {tool, "tiny.mod"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file_text(folder.path / "tiny.mod.txt"), banner(tool, "tiny.mod") + tiny_report_body());
}

TEST(command_line, reports_a_damaged_15_sample_module_from_its_own_bytes_only) {
    scratch_folder folder;
    fs::create_directory(folder.path / "sub");
    write_file(folder.path / "sub" / "damaged", damaged_module().bytes);
    // The module has no extension and lies below the working directory. The report must therefore
    // be named by appending .txt to the whole path, and the banner must repeat the ./sub/ prefix
    // as typed.
    const tool_result r = run_in(folder.path, {tool, "./sub/damaged"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file_text(folder.path / "sub" / "damaged.txt"),
              banner(tool, "./sub/damaged") + damaged_report_body());
}

TEST(command_line, replaces_an_existing_report_and_leaves_the_module_alone) {
    scratch_folder folder;
    const module_builder module = tiny_module();
    write_file(folder.path / "tiny.mod", module.bytes);
    // The old file is far longer than the new report, so any of its bytes left behind after the
    // new text would break the exact comparison.
    write_file(folder.path / "tiny.mod.txt", std::vector<std::uint8_t>(100000, 'x'));
    const tool_result r = run_in(folder.path, {tool, "tiny.mod"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_text(folder.path / "tiny.mod.txt"), banner(tool, "tiny.mod") + tiny_report_body());
    EXPECT_EQ(file_text(folder.path / "tiny.mod"),
              std::string(module.bytes.begin(), module.bytes.end()));
}

// The fixture grows from 5190 to 4000000 bytes after its patterns. Calculated size, notes and
// effects depend on the header and the patterns, so the expected report differs in one number.
TEST(command_line, sample_data_past_the_patterns_changes_only_the_file_size) {
    scratch_folder folder;
    write_file(folder.path / "long.mod", tiny_module().resize(4000000).bytes);
    const tool_result r = run_in(folder.path, {tool, "long.mod"});
    EXPECT_EQ(r.status, 0);
    std::string expected = banner(tool, "long.mod") + tiny_report_body();
    const std::string size_line = "FILE SIZE ............. : ";
    // The replaced length is the label plus 5 characters, the four digits of 5190 and the newline.
    // If the label or the number changes in tiny_report_body, find returns npos and replace
    // throws, so the test cannot pass by accident.
    expected.replace(expected.find(size_line + "5190\n"), size_line.size() + 5, size_line + "4000000\n");
    EXPECT_EQ(file_text(folder.path / "long.mod.txt"), expected);
}

TEST(command_line, the_report_path_is_never_cut_short) {
    scratch_folder folder;
    // Both names stay under the 255-byte limit that common Linux file systems set for one name, so
    // the file system gives no reason for a failure.
    const std::string name = std::string(240, 'n') + ".mod";  // with ".txt", 248 bytes
    write_file(folder.path / name, tiny_module().bytes);
    const tool_result r = run_in(folder.path, {tool, name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_text(folder.path / (name + ".txt")), banner(tool, name) + tiny_report_body());
}

TEST(command_line, a_read_only_module_is_analysed_and_an_unreadable_one_is_not_found) {
    // Root passes file permission checks, so the unreadable module would open normally; the test
    // means something only under another user.
    if (!can_drop_root()) {
        GTEST_SKIP() << "setpriv is needed to drop root";
    }
    scratch_folder folder;
    // The unprivileged user must be able to enter this folder and create the report in it.
    fs::permissions(folder.path, fs::perms::all);
    // The build folder may be closed to the unprivileged user, so the tool runs from a copy that
    // everyone may read and execute. The expected texts use ./belvane for the same reason.
    fs::copy_file(tool, folder.path / "belvane");
    fs::permissions(folder.path / "belvane", fs::perms::owner_all | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read |
                                                 fs::perms::others_exec);
    write_file(folder.path / "tiny.mod", tiny_module().bytes);
    write_file(folder.path / "secret.mod", tiny_module().bytes);
    fs::permissions(folder.path / "tiny.mod",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // With no permission bits the open is refused, and the tool is expected to answer just as for
    // a missing file: status 2, the not-found line and the usage text.
    fs::permissions(folder.path / "secret.mod", fs::perms::none);

    const tool_result readable = run_in(folder.path, as_unprivileged({"./belvane", "tiny.mod"}));
    EXPECT_EQ(readable.status, 0) << readable.err;
    EXPECT_EQ(file_text(folder.path / "tiny.mod.txt"), banner("./belvane", "tiny.mod") + tiny_report_body());

    const tool_result unreadable = run_in(folder.path, as_unprivileged({"./belvane", "secret.mod"}));
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_EQ(unreadable.out, "cant find \"secret.mod\" !\n" + usage_for("./belvane"));
    EXPECT_FALSE(fs::exists(folder.path / "secret.mod.txt"));
}

// Writing the report here would destroy the input. The symbolic link resolves to the module and
// the hard link is the same file under a second name, so comparing path strings would not notice
// either case.
TEST(command_line, refuses_a_report_path_that_names_the_module_itself) {
    for (const bool symbolic : {true, false}) {
        scratch_folder folder;
        const module_builder module = tiny_module();
        write_file(folder.path / "tiny.mod", module.bytes);
        if (symbolic) {
            fs::create_symlink("tiny.mod", folder.path / "tiny.mod.txt");
        } else {
            fs::create_hard_link(folder.path / "tiny.mod", folder.path / "tiny.mod.txt");
        }
        const tool_result r = run_in(folder.path, {tool, "tiny.mod"});
        EXPECT_EQ(r.status, 2) << (symbolic ? "symbolic link" : "hard link");
        expect_one_error_line(r);
        EXPECT_EQ(file_text(folder.path / "tiny.mod"),
                  std::string(module.bytes.begin(), module.bytes.end()));
    }
}

TEST(command_line, a_report_that_cannot_be_created_is_an_error) {
    scratch_folder folder;
    write_file(folder.path / "tiny.mod", tiny_module().bytes);
    fs::create_directory(folder.path / "tiny.mod.txt");
    const tool_result r = run_in(folder.path, {tool, "tiny.mod"});
    EXPECT_EQ(r.status, 2);
    expect_one_error_line(r);
    // Only the text up to the system's reason is fixed, because the reason depends on how the tool
    // meets the folder.
    EXPECT_NE(r.err.find("belvane: cannot create \"tiny.mod.txt\": "), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(folder.path / "tiny.mod.txt"));
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"tiny.mod", "tiny.mod.txt"}));
}

// A folder holding tiny.mod and an earlier report, for the runs that must not lose it.
struct folder_with_old_report {
    // Members are initialised in this order, so the folder, the module bytes and the old text all
    // exist before the constructor body writes the two files.
    scratch_folder folder;
    const module_builder module = tiny_module();
    // This text cannot be mistaken for a real report, which starts with the version line, so an
    // equal file afterwards proves that the old one survived.
    const std::string old_report = std::string(5000, 'o') + "\n";

    folder_with_old_report() {
        write_file(folder.path / "tiny.mod", module.bytes);
        write_file(folder.path / "tiny.mod.txt",
                   std::vector<std::uint8_t>(old_report.begin(), old_report.end()));
    }
    // For failed runs that changed neither file on purpose. It compares both contents and then the
    // full listing, so a leftover partial file fails the test even when the old report is intact.
    void expect_untouched() const {
        EXPECT_EQ(file_text(folder.path / "tiny.mod.txt"), old_report);
        EXPECT_EQ(file_text(folder.path / "tiny.mod"),
                  std::string(module.bytes.begin(), module.bytes.end()));
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"tiny.mod", "tiny.mod.txt"}))
            << "no temporary file is left behind";
    }
};

TEST(report_file, a_failed_write_keeps_the_old_report) {
    folder_with_old_report setup;
    // The file size limit makes the report's write fail for real with EFBIG.
    const tool_result r = run_in(setup.folder.path, {tool, "tiny.mod"}, [] {
        // Going over the limit raises SIGXFSZ, which by default kills the process. Ignored signals
        // stay ignored across exec, so the tool sees write fail with EFBIG and can report it.
        std::signal(SIGXFSZ, SIG_IGN);
        // The report is longer than 1000 bytes, since its 28 empty sample lines alone exceed that,
        // so the write must hit the limit.
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.status, 2);
    expect_one_error_line(r);
    EXPECT_EQ(r.err, "belvane: cannot write \"tiny.mod.txt\": " + std::string(std::strerror(EFBIG)) + "\n");
    setup.expect_untouched();
}

TEST(report_file, a_module_that_cannot_be_read_keeps_the_old_report) {
    folder_with_old_report setup;
    std::error_code error;
    // The size becomes 2147483648, one more than a signed 32-bit number holds. Growing the file
    // this way takes hardly any disk space where sparse files are supported; elsewhere the call
    // may fail and the test is skipped.
    fs::resize_file(setup.folder.path / "tiny.mod", std::uintmax_t{1} << 31, error);
    if (error) GTEST_SKIP() << "no sparse file of 2 GiB here: " << error.message();
    const tool_result r = run_in(setup.folder.path, {tool, "tiny.mod"});
    EXPECT_EQ(r.status, 2);
    expect_one_error_line(r);
    // The module was resized on purpose, so expect_untouched would fail here; only the report is
    // compared.
    EXPECT_EQ(file_text(setup.folder.path / "tiny.mod.txt"), setup.old_report);
}

TEST(report_file, gets_the_permissions_of_a_file_created_directly) {
    struct mask_case {
        mode_t umask_bits;
        fs::perms expected;
    };
    using fs::perms;
    // The expected mode is 0666 without the umask bits: 022 gives 0644, 077 gives 0600 and 0 gives
    // 0666.
    for (const mask_case c : {mask_case{022, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read},
                              mask_case{077, perms::owner_read | perms::owner_write},
                              mask_case{0, perms::owner_read | perms::owner_write | perms::group_read |
                                               perms::group_write | perms::others_read | perms::others_write}}) {
        folder_with_old_report setup;
        // The old report is set to 0400, which matches none of the expected modes, so a new report
        // that inherited the old permissions would be caught.
        fs::permissions(setup.folder.path / "tiny.mod.txt", perms::owner_read);
        // The umask is inherited across exec, so setting it just before the tool starts decides
        // the mode of the files it creates.
        const tool_result r = run_in(setup.folder.path, {tool, "tiny.mod"}, [&] { umask(c.umask_bits); });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fs::status(setup.folder.path / "tiny.mod.txt").permissions(), c.expected)
            << "umask " << std::oct << c.umask_bits;
    }
}

TEST(report_file, a_symbolic_link_at_the_report_path_is_replaced_not_written_through) {
    folder_with_old_report setup;
    fs::rename(setup.folder.path / "tiny.mod.txt", setup.folder.path / "elsewhere.txt");
    fs::create_symlink("elsewhere.txt", setup.folder.path / "tiny.mod.txt");
    const tool_result r = run_in(setup.folder.path, {tool, "tiny.mod"});
    EXPECT_EQ(r.status, 0) << r.err;
    // symlink_status looks at the entry itself. A plain is_regular_file on the path would follow a
    // surviving link to elsewhere.txt and pass wrongly.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(setup.folder.path / "tiny.mod.txt")));
    EXPECT_EQ(file_text(setup.folder.path / "tiny.mod.txt"), banner(tool, "tiny.mod") + tiny_report_body());
    // The file the link pointed to must keep the old text, which shows that the tool did not write
    // through the link.
    EXPECT_EQ(file_text(setup.folder.path / "elsewhere.txt"), setup.old_report);
}

TEST(report_file, a_folder_that_takes_no_new_file_keeps_the_old_report) {
    if (!can_drop_root()) {
        GTEST_SKIP() << "setpriv is needed to drop root";
    }
    folder_with_old_report setup;
    // The write bits go only after the fixture has written its files. Others can still list the
    // folder and read the module, so the run gets as far as creating the report.
    fs::permissions(setup.folder.path, fs::perms::owner_read | fs::perms::owner_exec |
                                           fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
    // The copy goes next to the folder, not into it, because expect_untouched allows exactly two
    // entries there. The next statement builds the same path by appending the suffix to the
    // folder's path.
    fs::copy_file(tool, setup.folder.path.parent_path() / (setup.folder.path.filename().string() + ".belvane"));
    const std::string program = setup.folder.path.string() + ".belvane";
    const tool_result r = run_in(setup.folder.path, as_unprivileged({program, "tiny.mod"}));
    fs::remove(program);
    // Gives the owner full access again, so that the folder can be changed and removed afterwards.
    fs::permissions(setup.folder.path, fs::perms::owner_all);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "belvane: cannot create \"tiny.mod.txt\": " + std::string(std::strerror(EACCES)) + "\n");
    setup.expect_untouched();
}

// 2147483647 is 2^31 - 1, the last size accepted; the next test takes one byte more and expects a
// refusal.
TEST(command_line, the_largest_module_the_size_fields_hold_is_analysed) {
    scratch_folder folder;
    write_file(folder.path / "largest.mod", tiny_module().bytes);
    std::error_code error;
    fs::resize_file(folder.path / "largest.mod", 2147483647u, error);
    if (error) GTEST_SKIP() << "no sparse file of 2 GiB here: " << error.message();
    const tool_result r = run_in(folder.path, {tool, "largest.mod"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string report = file_text(folder.path / "largest.mod.txt");
    // The newlines on both sides make this match a whole line, so a longer or negative number
    // cannot pass.
    EXPECT_NE(report.find("\nFILE SIZE ............. : 2147483647\n"), std::string::npos);
    EXPECT_NE(report.find("\nunknown not empty notes : 1\n"), std::string::npos);
}

TEST(command_line, a_module_of_2_gib_or_more_is_refused_without_a_report) {
    scratch_folder folder;
    {
        // The inner block closes the stream before the file is resized by path. The module stays
        // empty of real data, since the refusal must follow from its size.
        std::ofstream sparse(folder.path / "huge.mod", std::ios::binary);
    }
    std::error_code error;
    fs::resize_file(folder.path / "huge.mod", std::uintmax_t{1} << 31, error);
    if (error) GTEST_SKIP() << "no sparse file of 2 GiB here: " << error.message();
    const tool_result r = run_in(folder.path, {tool, "huge.mod"});
    EXPECT_EQ(r.status, 2);
    expect_one_error_line(r);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"huge.mod"});
}

}  // namespace
