// Modules nobody here made: the reports of real game music checked against libxmp, and every
// prefix of a real and of the demo module analysed as a damaged file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#ifdef BELVANE_WITH_XMP
#include <xmp.h>
#endif

#include "programs/belvane/command_line.hpp"
#include "tests/run_tool.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path real_modules = BELVANE_REAL_MODULES;

// The program's whole run, in this process, on one path; returns the exit status.
int run_tool(const fs::path& module) {
    std::string program = "belvane";
    std::string path = module.string();
    char* argv[] = {program.data(), path.data(), nullptr};
    return run_command_line(2, argv);
}

// A report is complete when it ends with the notes table's last line.
bool complete(const std::string& report) {
    const std::string last = "\nunknown not empty notes : ";
    const std::size_t at = report.rfind(last);
    return report.rfind("Belvane v2.1 ", 0) == 0 && at != std::string::npos &&
           report.find('\n', at + 1) == report.size() - 1;
}

std::vector<fs::path> modules_in(const fs::path& folder) {
    std::vector<fs::path> modules;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".mod") modules.push_back(entry.path());
    }
    std::sort(modules.begin(), modules.end());
    return modules;
}

bool is_extended_module(const fs::path& path) {
    return file_text(path).rfind("Extended Module: ", 0) == 0;
}

TEST(real_modules, every_file_gets_status_0_and_a_complete_report) {
    const std::vector<fs::path> modules = modules_in(real_modules);
    ASSERT_EQ(modules.size(), 15u) << real_modules;
    int extended = 0;
    for (const fs::path& module : modules) {
        EXPECT_EQ(run_tool(module), 0) << module;
        EXPECT_TRUE(complete(file_text(module.string() + ".txt"))) << module;
        extended += is_extended_module(module);
    }
    EXPECT_EQ(extended, 1) << "one of them is an XM file with a .mod name";
}

#ifdef BELVANE_WITH_XMP

std::string value_after(const std::vector<std::string>& lines, const std::string& label) {
    for (const std::string& line : lines) {
        if (line.rfind(label, 0) == 0) return line.substr(label.size());
    }
    return "<no " + label + ">";
}

struct sample_line {
    std::string name;
    int size, volume, finetune, loop_start, loop_size;
};

// The sample table: the name fills 23 columns, then the five numbers.
std::vector<sample_line> sample_lines(const std::vector<std::string>& lines) {
    std::vector<sample_line> samples;
    std::size_t i = 0;
    while (i < lines.size() && lines[i].rfind("NAME     ", 0) != 0) ++i;
    for (++i; i < lines.size() && !lines[i].empty(); ++i) {
        sample_line s;
        s.name = lines[i].substr(0, 23);
        std::sscanf(lines[i].c_str() + 23, "%d %d %d %d %d", &s.size, &s.volume, &s.finetune,
                    &s.loop_start, &s.loop_size);
        samples.push_back(s);
    }
    return samples;
}

TEST(real_modules, reports_agree_with_libxmp) {
    int checked = 0;
    for (const fs::path& module : modules_in(real_modules)) {
        if (is_extended_module(module)) continue;
        ASSERT_EQ(run_tool(module), 0);
        const std::vector<std::string> report = lines_of(file_text(module.string() + ".txt"));
        xmp_context context = xmp_create_context();
        ASSERT_EQ(xmp_load_module(context, module.string().c_str()), 0) << module;
        xmp_module_info info;
        xmp_get_module_info(context, &info);
        const xmp_module& mod = *info.mod;
        SCOPED_TRACE(module.filename().string());

        EXPECT_EQ(value_after(report, "TITLE : "), mod.name);
        EXPECT_EQ(std::stoi(value_after(report, "SIZE OF THE PATTERN LIST : ")), mod.len);
        EXPECT_EQ(std::stoi(value_after(report, "NUMBER OF PATTERNS STORED : ")), mod.pat);
        // libxmp shortens a sample whose data the file does not hold in full; these files
        // hold every byte their headers promise, so the sizes can be compared as they are.
        ASSERT_EQ(value_after(report, "FILE SIZE ............. : "),
                  value_after(report, "CALCULATED SIZE ....... : "));

        const std::vector<sample_line> samples = sample_lines(report);
        ASSERT_EQ(samples.size(), 31u);
        ASSERT_EQ(mod.ins, 31);
        for (int i = 0; i < 31; ++i) {
            const sample_line& ours = samples[i];
            const xmp_sample& theirs = mod.xxs[i];
            const xmp_instrument& instrument = mod.xxi[i];
            SCOPED_TRACE("sample " + std::to_string(i + 1));
            EXPECT_EQ(ours.size, theirs.len);
            if (ours.size == 0) {
                // An empty sample is no instrument to a player: libxmp gives it no volume or
                // finetune and no loop, where the header (and the report) keeps the values
                // stored, often the one-word "no loop" of a loop size 2.
                EXPECT_EQ(instrument.nsm, 0);
                EXPECT_EQ(theirs.lps, 0);
                EXPECT_EQ(theirs.lpe, 0);
                continue;
            }
            ASSERT_EQ(instrument.nsm, 1);
            EXPECT_EQ(ours.volume, instrument.sub[0].vol);
            // The finetune nibble is signed in the MOD format, so libxmp reads 8 as -8 (in
            // 1/16ths: -128); the report keeps 8 as +8 and takes 16 only from 9 to 15.
            const int nibble = ours.finetune == 8 ? -8 : ours.finetune;
            EXPECT_EQ(nibble * 16, instrument.sub[0].fin);
            // libxmp keeps the loop as start and end; the report as start and length.
            EXPECT_EQ(ours.loop_start, theirs.lps);
            EXPECT_EQ(ours.loop_size, theirs.lpe - theirs.lps);
        }
        xmp_release_module(context);
        xmp_free_context(context);
        ++checked;
    }
    EXPECT_EQ(checked, 14);
}

#endif  // BELVANE_WITH_XMP

// Every prefix of a module, from the whole file down to nothing, is a damaged module that
// must still give status 0 and a complete report that states its real size.
void sweep_prefixes(const fs::path& original) {
    // A folder of its own, so that sweeps of other builds running at the same time never meet.
    const scratch_folder folder;
    const fs::path module = folder.path / "prefix.mod";
    fs::copy_file(original, module);
    const std::string report_path = module.string() + ".txt";
    const std::uintmax_t length = fs::file_size(module);
    int failures = 0;
    for (std::uintmax_t n = length + 1; n-- > 0 && failures < 5;) {
        fs::resize_file(module, n);
        const int status = run_tool(module);
        const std::string report = file_text(report_path);
        const std::string size_line = "\nFILE SIZE ............. : " + std::to_string(n) + "\n";
        if (status != 0 || !complete(report) || report.find(size_line) == std::string::npos) {
            ADD_FAILURE() << original << " cut to " << n << " bytes: status " << status;
            ++failures;
        }
    }
}

TEST(truncation_sweep, every_prefix_of_the_demo_module) {
    sweep_prefixes(fs::path(BELVANE_SOURCE_DIR) / "examples" / "demo.mod");
}

TEST(truncation_sweep, every_prefix_of_a_real_module) {
    sweep_prefixes(real_modules / "high-score.mod");
}

}  // namespace
