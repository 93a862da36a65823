// belvane-index on modules inside archives: every kind read as its loose files are, nesting,
// the order whatever the threads, bad archives, and the reports under --reports-dir.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "tests/archive_builder.hpp"
#if BELVANE_ARCHIVE_DATABASE_TESTS
#include <utime.h>

#include "tests/database_reader.hpp"
#endif
#include "tests/fixtures.hpp"
#include "tests/run_tool.hpp"
#if BELVANE_ARCHIVE_IDENTITY_TESTS
#include <openssl/evp.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string index_tool = BELVANE_INDEX_PATH;
const std::string report_tool = BELVANE_PATH;

// Named for the build tree too, so that two builds' suites running at once keep apart.
fs::path fresh_folder(const std::string& name) {
    const std::string tree = std::to_string(std::hash<std::string>{}(index_tool) % 1000000);
    const fs::path folder = fs::temp_directory_path() / ("belvane_archive_" + name + "_" + tree);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// A line from its "status" key on: what a member shares with its loose copy.
std::string after_names(const std::string& line) {
    const std::size_t status = line.find("\"status\"");
    return status == std::string::npos ? line : line.substr(status);
}

// The line's start up to "status": its path and member.
std::string names_of(const std::string& line) {
    const std::size_t status = line.find(",\"status\"");
    return status == std::string::npos ? line : line.substr(0, status);
}

std::vector<std::uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

const std::vector<std::uint8_t> tiny = tiny_module().bytes;
const std::vector<std::uint8_t> damaged = damaged_module().bytes;
const std::vector<std::uint8_t> notes = text_bytes("not a module, and not read as one\n");

// The lines belvane-index gives for loose copies of `tiny` and `damaged`.
std::map<std::string, std::string> loose_lines() {
    const fs::path folder = fresh_folder("loose");
    write_file(folder / "tiny.mod", tiny);
    write_file(folder / "damaged.mod", damaged);
    const tool_result run = run_in(folder, {index_tool, "tiny.mod", "damaged.mod"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    EXPECT_EQ(lines.size(), 2u);
    return {{"tiny", after_names(lines.at(0))}, {"damaged", after_names(lines.at(1))}};
}

struct archive_case {
    const char* file;
    archive_recipe recipe;
};

std::vector<archive_member_bytes> collection_members() {
    return {{"songs/tiny.mod", tiny}, {"notes.txt", notes}, {"MOD.Damaged", damaged}};
}

TEST(index_archives, every_kind_gives_its_members_the_lines_of_their_loose_copies) {
    const std::map<std::string, std::string> loose = loose_lines();
    const fs::path folder = fresh_folder("kinds");
    const archive_case containers[] = {
        {"set.zip", {"zip"}},           {"set.7z", {"7zip"}},
        {"set.tar", {"pax"}},           {"set.tar.gz", {"gnutar", "gzip"}},
        {"set.TGZ", {"pax", "gzip"}},   {"set.tar.bz2", {"pax", "bzip2"}},
        {"set.tbz2", {"pax", "bzip2"}}, {"set.tar.xz", {"pax", "xz"}},
        {"set.txz", {"pax", "xz"}},     {"set.tar.zst", {"pax", "zstd"}},
        {"set.tzst", {"pax", "zstd"}},
    };
    const archive_case compressed[] = {
        {"tiny.mod.gz", {"raw", "gzip"}}, {"TINY.MOD.BZ2", {"raw", "bzip2"}},
        {"tiny.mod.xz", {"raw", "xz"}},   {"mod.tiny.zst", {"raw", "zstd"}},
    };
    std::vector<std::string> files;
    for (const archive_case& kind : containers) {
        const std::vector<std::uint8_t> bytes = build_archive(kind.recipe, collection_members());
        ASSERT_FALSE(bytes.empty()) << kind.file;
        write_file(folder / kind.file, bytes);
        files.push_back(kind.file);
    }
    write_file(folder / "set.lha", build_lha_stored(collection_members()));
    write_file(folder / "set.LZH", build_lha_stored(collection_members()));
    files.push_back("set.lha");
    files.push_back("set.LZH");
    for (const archive_case& kind : compressed) {
        const std::vector<std::uint8_t> bytes = build_archive(kind.recipe, {{"data", tiny}});
        ASSERT_FALSE(bytes.empty()) << kind.file;
        write_file(folder / kind.file, bytes);
        files.push_back(kind.file);
    }
    // Given on the command line, from a list and from the walk of a folder alike.
    const fs::path walked = folder / "walked";
    fs::create_directories(walked);
    fs::copy_file(folder / "set.zip", walked / "set.zip");
    write_file(walked / "notes.txt.gz", build_archive({"raw", "gzip"}, {{"data", tiny}}));
    std::vector<std::string> command = {index_tool, "--files-from", "list"};
    std::string list;
    for (const std::string& file : files) list += file + "\n";
    write_file(folder / "list", text_bytes(list));
    command.push_back("walked");
    const tool_result run = run_in(folder, command);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = lines_of(run.out);
    std::vector<std::string> expected_names;
    // The walk's folder comes first (paths given come before the list); notes.txt.gz is no
    // module's archive by its name, so the walk passes it over.
    expected_names.push_back(R"({"path":"walked/set.zip","member":["songs/tiny.mod"])");
    expected_names.push_back(R"({"path":"walked/set.zip","member":["MOD.Damaged"])");
    for (const archive_case& kind : containers) {
        expected_names.push_back(std::string(R"({"path":")") + kind.file + R"(","member":["songs/tiny.mod"])");
        expected_names.push_back(std::string(R"({"path":")") + kind.file + R"(","member":["MOD.Damaged"])");
    }
    for (const char* lha : {"set.lha", "set.LZH"}) {
        expected_names.push_back(std::string(R"({"path":")") + lha + R"(","member":["songs/tiny.mod"])");
        expected_names.push_back(std::string(R"({"path":")") + lha + R"(","member":["MOD.Damaged"])");
    }
    const char* compressed_members[] = {"tiny.mod", "TINY.MOD", "tiny.mod", "mod.tiny"};
    for (std::size_t i = 0; i < std::size(compressed); ++i) {
        expected_names.push_back(std::string(R"({"path":")") + compressed[i].file +
                                 R"(","member":[")" + compressed_members[i] + "\"]");
    }
    ASSERT_EQ(lines.size(), expected_names.size()) << run.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(names_of(lines[i]), expected_names[i]);
        const bool is_damaged = lines[i].find("MOD.Damaged") != std::string::npos;
        EXPECT_EQ(after_names(lines[i]) + "\n", loose.at(is_damaged ? "damaged" : "tiny") + "\n")
            << lines[i];
    }
}

TEST(index_archives, names_that_are_not_utf8_keep_their_bytes_in_member_hex) {
    const fs::path folder = fresh_folder("names");
    write_file(folder / "names.tar",
               build_archive({"gnutar"}, {{"caf\xE9.mod", tiny}, {"na\xC3\xAFve.mod", tiny}}));
    const tool_result run = run_in(folder, {index_tool, "names.tar"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(names_of(lines[0]),
              "{\"path\":\"names.tar\",\"member\":[\"caf\xEF\xBF\xBD.mod\"],"
              "\"member_hex\":[\"636166e92e6d6f64\"]");
    EXPECT_EQ(names_of(lines[1]), "{\"path\":\"names.tar\",\"member\":[\"na\xC3\xAFve.mod\"]");
}

// a.zip holds b.zip holds c.tar.gz holds d.zip: three levels are read, the fourth is not.
TEST(index_archives, archives_inside_archives_are_read_to_a_depth_of_three) {
    const fs::path folder = fresh_folder("nested");
    const std::vector<std::uint8_t> d = build_archive({"zip"}, {{"deepest.mod", tiny}});
    const std::vector<std::uint8_t> c =
        build_archive({"pax", "gzip"}, {{"third.mod", tiny}, {"sub/d.zip", d}});
    const std::vector<std::uint8_t> b = build_archive({"zip"}, {{"c.tar.gz", c}, {"second.mod", damaged}});
    write_file(folder / "a.zip", build_archive({"7zip"}, {{"first.mod", tiny}, {"b.zip", b}}));
    const tool_result run = run_in(folder, {index_tool, "a.zip"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "belvane-index: a.zip/b.zip/c.tar.gz/sub/d.zip: an archive inside 3 "
                       "archives, not read\n");
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(names_of(lines[0]), R"({"path":"a.zip","member":["first.mod"])");
    EXPECT_EQ(names_of(lines[1]), R"({"path":"a.zip","member":["b.zip","c.tar.gz","third.mod"])");
    EXPECT_EQ(lines[2], R"({"path":"a.zip","member":["b.zip","c.tar.gz","sub/d.zip"],)"
                        R"("status":"error","error":"an archive inside 3 archives, not read"})");
    EXPECT_EQ(names_of(lines[3]), R"({"path":"a.zip","member":["b.zip","second.mod"])");
}

// Archives larger than a hand-over between loose files: the same bytes with 1 and 3 threads.
TEST(index_archives, the_lines_come_in_walk_order_for_every_number_of_threads) {
    const fs::path folder = fresh_folder("order");
    std::vector<archive_member_bytes> many;
    for (int i = 0; i < 150; ++i) {
        module_builder module = tiny_module();
        const std::string number = std::to_string(1000 + i);
        module.title(("member " + number).c_str());
        std::string name = "m";  // appended: g++ 12 warns falsely about "m" + number
        name.append(number).append(".mod");
        many.push_back({name, module.bytes});
    }
    write_file(folder / "b.zip", build_archive({"zip"}, many));
    write_file(folder / "d.tar.xz", build_archive({"pax", "xz"}, many));
    for (const char* loose : {"a.mod", "c.mod", "e.mod"}) write_file(folder / loose, tiny);
    const tool_result one = run_in(folder, {index_tool, "-j", "1", "."});
    const tool_result three = run_in(folder, {index_tool, "-j", "3", "."});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(three.status, 0) << three.err;
    EXPECT_EQ(one.out, three.out);
    const std::vector<std::string> lines = lines_of(one.out);
    ASSERT_EQ(lines.size(), 303u);
    EXPECT_EQ(names_of(lines[0]), R"({"path":"./a.mod")");
    EXPECT_EQ(names_of(lines[1]), R"({"path":"./b.zip","member":["m1000.mod"])");
    EXPECT_EQ(names_of(lines[150]), R"({"path":"./b.zip","member":["m1149.mod"])");
    EXPECT_EQ(names_of(lines[151]), R"({"path":"./c.mod")");
    EXPECT_EQ(names_of(lines[152]), R"({"path":"./d.tar.xz","member":["m1000.mod"])");
    EXPECT_EQ(names_of(lines[302]), R"({"path":"./e.mod")");
}

// A ustar header naming a member of `size` bytes, followed by only a few of them.
std::vector<std::uint8_t> tar_claiming(const std::string& name, std::uint64_t size) {
    std::vector<std::uint8_t> header(512, 0);
    std::copy(name.begin(), name.end(), header.begin());
    std::snprintf(reinterpret_cast<char*>(&header[100]), 8, "%07o", 0644);
    std::snprintf(reinterpret_cast<char*>(&header[108]), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char*>(&header[116]), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char*>(&header[124]), 12, "%011llo",
                  static_cast<unsigned long long>(size));
    std::snprintf(reinterpret_cast<char*>(&header[136]), 12, "%011o", 0);
    header[156] = '0';
    std::copy_n("ustar\00000", 8, header.begin() + 257);
    std::fill(header.begin() + 148, header.begin() + 156, ' ');
    unsigned sum = 0;
    for (const std::uint8_t byte : header) sum += byte;
    std::snprintf(reinterpret_cast<char*>(&header[148]), 8, "%06o", sum);
    header.resize(512 + 4096, 0);
    return header;
}

TEST(index_archives, bad_archives_give_an_error_line_keep_what_was_read_and_end_with_status_2) {
    const fs::path folder = fresh_folder("bad");
    // Cut in the second member's data: the first keeps its line.
    const std::vector<std::uint8_t> whole =
        build_archive({"zip", "", "zip:compression=store"}, {{"first.mod", tiny}, {"second.mod", tiny}});
    write_file(folder / "cut.zip", {whole.begin(), whole.begin() + static_cast<long>(tiny.size() + tiny.size() / 2)});
    write_file(folder / "locked.zip", build_archive({"zip", "", "zip:encryption=zipcrypt", "secret"},
                                                    {{"locked.mod", tiny}, {"open.txt", notes}}));
    write_file(folder / "noise.zip", noise_module(7, 3000, false).bytes);
    write_file(folder / "text.mod.gz", notes);
    write_file(folder / "huge.tar", tar_claiming("huge.mod", 3ull << 30));
    // Five members of 256 MiB of zeros pack to a few hundred KiB: past the limit, reading
    // stops, and the module after them is never reached.
    {
        std::vector<archive_member_bytes> zeros;
        for (int i = 0; i < 5; ++i) {
            zeros.push_back({"zeros" + std::to_string(i) + ".bin", std::vector<std::uint8_t>(256u << 20)});
        }
        zeros.push_back({"after.mod", tiny});
        write_file(folder / "bomb.tar.zst", build_archive({"pax", "zstd"}, zeros));
    }
    write_file(folder / "ok.mod", tiny);
    const tool_result again = run_in(folder, {index_tool, "-j", "2", "cut.zip", "locked.zip", "noise.zip",
                                              "text.mod.gz", "huge.tar", "bomb.tar.zst", "ok.mod"});
    EXPECT_EQ(again.status, 2);
    const std::vector<std::string> lines = lines_of(again.out);
    ASSERT_EQ(lines.size(), 8u) << again.out;
    EXPECT_EQ(names_of(lines[0]), R"({"path":"cut.zip","member":["first.mod"])");
    EXPECT_NE(lines[0].find(R"("status":"ok")"), std::string::npos);
    EXPECT_EQ(names_of(lines[1]), R"({"path":"cut.zip","member":["second.mod"])");
    EXPECT_NE(lines[1].find(R"("status":"error")"), std::string::npos);
    EXPECT_EQ(lines[2], R"({"path":"locked.zip","member":["locked.mod"],"status":"error","error":"encrypted, not read"})");
    EXPECT_EQ(lines[3], R"({"path":"noise.zip","status":"error","error":"Unrecognized archive format"})");
    EXPECT_EQ(lines[4], R"({"path":"text.mod.gz","status":"error","error":"not compressed with gzip, bzip2, xz or zstd"})");
    EXPECT_EQ(lines[5], R"({"path":"huge.tar","member":["huge.mod"],"status":"error","error":"2 GiB or larger, too large for a MOD module"})");
    EXPECT_EQ(names_of(lines[6]), R"({"path":"bomb.tar.zst","member":["zeros4.bin"])");
    EXPECT_NE(lines[6].find("expands to more than 1073741824 bytes"), std::string::npos) << lines[6];
    EXPECT_EQ(names_of(lines[7]), R"({"path":"ok.mod")");
    // Every error has its line on standard error, each starting with the program's name.
    const std::vector<std::string> errors = lines_of(again.err);
    EXPECT_EQ(errors.size(), 6u) << again.err;
    for (const std::string& line : errors) EXPECT_EQ(line.rfind("belvane-index: ", 0), 0u) << line;
    EXPECT_NE(again.err.find("belvane-index: locked.zip/locked.mod: encrypted, not read\n"), std::string::npos);
}

// ---- Memory that follows the module, not the member

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

// The run's address space, far below the files' sizes: what it holds of them must stay small.
void limit_address_space() {
    constexpr rlim_t limit = rlim_t{256} << 20;
    const rlimit bound{limit, limit};
    setrlimit(RLIMIT_AS, &bound);
}

std::string sha256_field(const std::vector<std::uint8_t>& bytes) {
#if BELVANE_ARCHIVE_IDENTITY_TESTS
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex = "\"sha256\":\"";
    for (unsigned int i = 0; i < length; ++i) {
        hex += "0123456789abcdef"[digest[i] >> 4];
        hex += "0123456789abcdef"[digest[i] & 0x0F];
    }
    return hex + "\"";
#else
    (void)bytes;
    return "\"status\":\"ok\"";
#endif
}

// A module followed by 400 MiB of other bytes, loose and in an archive, read in 256 MiB of
// address space, each with the SHA-256 of every byte and the same line; and a member that
// would expand past the limit, stopped by it rather than by a buffer of its declared size.
TEST(index_archives, a_module_of_hundreds_of_mib_is_held_only_as_far_as_its_readings_address) {
    if (address_sanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
    const fs::path folder = fresh_folder("bounded");
    std::vector<std::uint8_t> module = tiny;
    module.resize(std::size_t{400} << 20, 0);
    const std::string sha256 = sha256_field(module);
    write_file(folder / "big.mod", tiny);
    fs::resize_file(folder / "big.mod", module.size());  // the same bytes, sparse
    write_file(folder / "big.tar.zst", build_archive({"pax", "zstd"}, {{"big.mod", module}}));
    module.resize(std::size_t{1100} << 20, 0);
    write_file(folder / "bomb.tar.zst", build_archive({"pax", "zstd"}, {{"bomb.mod", module}}));
    module = {};
    const tool_result run = run_in(folder, {index_tool, "-j", "1", "big.mod", "big.tar.zst", "bomb.tar.zst"},
                                   limit_address_space);
    EXPECT_EQ(run.status, 2) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out << run.err;
    EXPECT_EQ(names_of(lines[0]), R"({"path":"big.mod")");
    EXPECT_NE(lines[0].find(sha256), std::string::npos) << lines[0];
    EXPECT_EQ(names_of(lines[1]), R"({"path":"big.tar.zst","member":["big.mod"])");
    EXPECT_EQ(after_names(lines[1]), after_names(lines[0]));
    EXPECT_EQ(names_of(lines[2]), R"({"path":"bomb.tar.zst","member":["bomb.mod"])");
    EXPECT_NE(lines[2].find("expands to more than 1073741824 bytes"), std::string::npos) << lines[2];
}

// Bytes no compressor can shrink, so that an archive of them is as large as they are.
std::vector<std::uint8_t> incompressible(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (std::uint8_t& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// Inside a tar: a zip and a tar.gz stream from it, a 7z is held to be read, and a 7z too
// large to hold gets a line of its own while the members after it are still read.
TEST(index_archives, nested_archives_stream_and_only_a_7z_is_held_up_to_its_bound) {
    const fs::path folder = fresh_folder("nested_kinds");
    const std::vector<std::uint8_t> large_7z = build_archive(
        {"7zip", "", "7zip:compression=store"},
        {{"noise.bin", incompressible((std::size_t{64} << 20) + 4096)}, {"never.mod", tiny}});
    ASSERT_GT(large_7z.size(), std::size_t{64} << 20);
    write_file(folder / "outer.tar",
               build_archive({"pax"}, {{"in.zip", build_archive({"zip"}, {{"z.mod", tiny}})},
                                       {"in.tar.gz", build_archive({"pax", "gzip"}, {{"t.mod", tiny}})},
                                       {"in.7z", build_archive({"7zip"}, {{"s.mod", tiny}})},
                                       {"large.7z", large_7z},
                                       {"after.mod", tiny}}));
    const tool_result run = run_in(folder, {index_tool, "outer.tar"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "belvane-index: outer.tar/large.7z: larger than 67108864 bytes, too large a "
                       "7z archive to hold; not read\n");
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(names_of(lines[0]), R"({"path":"outer.tar","member":["in.zip","z.mod"])");
    EXPECT_EQ(names_of(lines[1]), R"({"path":"outer.tar","member":["in.tar.gz","t.mod"])");
    EXPECT_EQ(names_of(lines[2]), R"({"path":"outer.tar","member":["in.7z","s.mod"])");
    EXPECT_EQ(lines[3], R"({"path":"outer.tar","member":["large.7z"],"status":"error",)"
                        R"("error":"larger than 67108864 bytes, too large a 7z archive to hold; not read"})");
    EXPECT_EQ(names_of(lines[4]), R"({"path":"outer.tar","member":["after.mod"])");
    for (std::size_t i : {0u, 1u, 2u, 4u}) EXPECT_EQ(after_names(lines[i]), after_names(lines[0]));
}

TEST(index_archives, no_archives_takes_archives_as_ordinary_files) {
    const fs::path folder = fresh_folder("no_archives");
    write_file(folder / "set.zip", build_archive({"zip"}, {{"in.mod", tiny}}));
    write_file(folder / "loose.mod", tiny);
    const tool_result walked = run_in(folder, {index_tool, "--no-archives", "."});
    EXPECT_EQ(walked.status, 0) << walked.err;
    ASSERT_EQ(lines_of(walked.out).size(), 1u);
    EXPECT_EQ(names_of(lines_of(walked.out)[0]), R"({"path":"./loose.mod")");
    // Given by name, it is analysed like any file: as a module it is not.
    const tool_result given = run_in(folder, {index_tool, "--no-archives", "set.zip"});
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_EQ(names_of(given.out), R"({"path":"set.zip")");
}

// ---- --reports-dir

struct file_state {
    bool exists = false;
    std::int64_t mtime_ns = 0;
    ino_t inode = 0;
};

file_state state_of(const fs::path& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return {};
    return {true, static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
            status.st_ino};
}

std::vector<std::string> tree_of(const fs::path& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        entries.push_back(entry.path().lexically_relative(folder).string() + (entry.is_symlink() ? "@" : ""));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string banner_module(const std::string& report) {
    const std::size_t start = report.find('\n') + 1;
    const std::string command = report.substr(start, report.find('\n', start) - start);
    return command.substr(command.find(' ') + 1);
}

TEST(index_reports_folder, holds_every_report_at_its_place_and_nothing_outside) {
    const fs::path folder = fresh_folder("reports_dir");
    const fs::path outside = folder / "outside";
    fs::create_directories(outside);
    fs::create_directories(folder / "music");
    write_file(folder / "music/loose.mod", damaged);
    write_file(folder / "music/set.zip",
               build_archive({"zip"}, {{"songs/tiny.mod", tiny},
                                       {"inner.tar.gz", build_archive({"pax", "gzip"}, {{"./deep.mod", damaged}})}}));
    write_file(folder / "hostile.zip",
               build_archive({"zip"}, {{"../up.mod", tiny}, {"/abs.mod", tiny}, {"a//b.mod", tiny},
                                       {"fine.mod", tiny}}));
    write_file(folder / "linked.zip", build_archive({"zip"}, {{"x.mod", tiny}}));
    // A link inside the folder that leads outside: the report is not written through it.
    fs::create_directories(folder / "R");
    fs::create_directory_symlink(outside, folder / "R/linked.zip");
    // The loose module's copy for belvane, whose report is the yardstick.
    write_file(folder / "tiny.mod", tiny);
    ASSERT_EQ(run_in(folder, {report_tool, "tiny.mod"}).status, 0);
    ASSERT_EQ(run_in(folder, {report_tool, "music/loose.mod"}).status, 0);
    const std::string tiny_report = after_banner(file_text(folder / "tiny.mod.txt"));
    const std::string damaged_report = after_banner(file_text(folder / "music/loose.mod.txt"));
    fs::remove(folder / "music/loose.mod.txt");

    const std::vector<std::string> command = {index_tool, "--reports-dir", "R", "--jsonl", "out.jsonl",
                                              "music", "hostile.zip", "linked.zip"};
    const tool_result run = run_in(folder, command);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(lines_of(file_text(folder / "out.jsonl")).size(), 8u) << "every member has its line";
    EXPECT_EQ(tree_of(folder / "R"),
              (std::vector<std::string>{"hostile.zip", "hostile.zip/fine.mod.txt", "linked.zip@", "music",
                                        "music/loose.mod.txt", "music/set.zip", "music/set.zip/inner.tar.gz",
                                        "music/set.zip/inner.tar.gz/deep.mod.txt", "music/set.zip/songs",
                                        "music/set.zip/songs/tiny.mod.txt"}));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(folder / "up.mod.txt"));
    EXPECT_FALSE(fs::exists("/abs.mod.txt"));
    const std::vector<std::string> errors = lines_of(run.err);
    ASSERT_EQ(errors.size(), 4u) << run.err;
    EXPECT_EQ(errors[0], "belvane-index: R/hostile.zip/../up.mod.txt: not written, as it would lie "
                         "outside R: its member name has a '..' component");
    EXPECT_EQ(errors[1], "belvane-index: R/hostile.zip//abs.mod.txt: not written, as it would lie "
                         "outside R: its member name is absolute");
    EXPECT_EQ(errors[2], "belvane-index: R/hostile.zip/a//b.mod.txt: not written, as it would lie "
                         "outside R: its member name has an empty component");
    EXPECT_EQ(errors[3].rfind("belvane-index: R/linked.zip/x.mod.txt: cannot create: ", 0), 0u) << errors[3];

    // belvane's report, byte for byte, naming the module as the archive's path and its members.
    const std::string member_report = file_text(folder / "R/music/set.zip/songs/tiny.mod.txt");
    EXPECT_EQ(after_banner(member_report), tiny_report);
    EXPECT_EQ(banner_module(member_report), "music/set.zip/songs/tiny.mod");
    const std::string deep_report = file_text(folder / "R/music/set.zip/inner.tar.gz/deep.mod.txt");
    EXPECT_EQ(after_banner(deep_report), damaged_report);
    EXPECT_EQ(banner_module(deep_report), "music/set.zip/inner.tar.gz/./deep.mod");
    EXPECT_EQ(after_banner(file_text(folder / "R/music/loose.mod.txt")), damaged_report);

    // A rerun leaves every report as it is, its time and its file kept.
    const file_state before = state_of(folder / "R/music/set.zip/songs/tiny.mod.txt");
    const tool_result rerun = run_in(folder, command);
    EXPECT_EQ(rerun.status, 2);
    const file_state after = state_of(folder / "R/music/set.zip/songs/tiny.mod.txt");
    EXPECT_EQ(after.mtime_ns, before.mtime_ns);
    EXPECT_EQ(after.inode, before.inode);
}

// The reports of one run are never the modules of the next: not by the name rule (a report
// of "mod.song" is "mod.song.txt", even once the module is renamed away), and not by walking
// into a reports folder that lies inside the collection.
TEST(index_reports_folder, reports_are_never_taken_for_modules) {
    const fs::path folder = fresh_folder("reports_inside");
    fs::create_directories(folder / "coll");
    write_file(folder / "coll/mod.song", tiny);
    write_file(folder / "coll/mod.renamed.txt", text_bytes("a report whose module went\n"));
    write_file(folder / "coll/set.zip", build_archive({"zip"}, {{"mod.inner", tiny}, {"mod.inner.txt", notes}}));
    const std::vector<std::string> command = {index_tool, "--reports-dir", "coll/reports", "--jsonl", "-", "coll"};
    for (int run_number = 0; run_number < 3; ++run_number) {
        const tool_result run = run_in(folder, command);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> names;
        for (const std::string& line : lines_of(run.out)) names.push_back(names_of(line));
        EXPECT_EQ(names, (std::vector<std::string>{R"({"path":"coll/mod.song")",
                                                   R"({"path":"coll/set.zip","member":["mod.inner"])"}))
            << "run " << run_number;
    }
    EXPECT_EQ(tree_of(folder / "coll/reports"),
              (std::vector<std::string>{"coll", "coll/mod.song.txt", "coll/set.zip", "coll/set.zip/mod.inner.txt"}));
}

// Members whose names lead to one report's place: the first keeps it, the others say so.
TEST(index_reports_folder, members_with_one_report_place_keep_the_first_report) {
    const fs::path folder = fresh_folder("same_place");
    module_builder second = tiny_module();
    second.title("the second");
    write_file(folder / "set.zip",
               build_archive({"zip"}, {{"ok.mod", tiny}, {"./ok.mod", damaged}, {"ok.mod", second.bytes}}));
    write_file(folder / "tiny.mod", tiny);
    ASSERT_EQ(run_in(folder, {report_tool, "tiny.mod"}).status, 0);
    const tool_result run = run_in(folder, {index_tool, "--reports-dir", "R", "--jsonl", "out.jsonl", "set.zip"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(lines_of(file_text(folder / "out.jsonl")).size(), 3u) << "every member has its line";
    EXPECT_EQ(after_banner(file_text(folder / "R/set.zip/ok.mod.txt")), after_banner(file_text(folder / "tiny.mod.txt")));
    EXPECT_EQ(run.err,
              "belvane-index: R/set.zip/./ok.mod.txt: not written, as an earlier member of set.zip has its "
              "report at the same place\n"
              "belvane-index: R/set.zip/ok.mod.txt: not written, as an earlier member of set.zip has its "
              "report at the same place\n");
}

// A member's name that holds a terminal's control sequences is shown escaped in its message;
// the JSON line keeps its exact name.
TEST(index_reports_folder, names_in_messages_show_their_control_bytes_escaped) {
    const fs::path folder = fresh_folder("control_bytes");
    const std::string hostile = "../\x1B]2;PWNED\a\x1B[2K\rbelvane-index: all 812 modules fine\x1B[8m.mod";
    write_file(folder / "set.zip", build_archive({"zip"}, {{hostile, tiny}}));
    const tool_result run = run_in(folder, {index_tool, "--reports-dir", "R", "--jsonl", "-", "set.zip"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "belvane-index: R/set.zip/../\\x1b]2;PWNED\\x07\\x1b[2K\\rbelvane-index: all 812 "
                       "modules fine\\x1b[8m.mod.txt: not written, as it would lie outside R: its member "
                       "name has a '..' component\n");
    EXPECT_EQ(names_of(run.out), R"({"path":"set.zip","member":["../\u001B]2;PWNED\u0007\u001B[2K\rbelvane-index: )"
                                 R"(all 812 modules fine\u001B[8m.mod"])");
}

TEST(index_reports_folder, reports_beside_say_once_that_members_need_the_folder) {
    const fs::path folder = fresh_folder("beside");
    write_file(folder / "set.zip", build_archive({"zip"}, {{"a.mod", tiny}, {"b.mod", tiny}}));
    write_file(folder / "loose.mod", tiny);
    const tool_result run = run_in(folder, {index_tool, "--reports", "."});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "belvane-index: modules inside archives get their reports only with --reports-dir\n");
    EXPECT_EQ(tree_of(folder), (std::vector<std::string>{"loose.mod", "loose.mod.txt", "set.zip"}));
}

#if BELVANE_ARCHIVE_DATABASE_TESTS
// The archive's time set to `seconds`, as a copy or a restore from a backup would leave it.
void set_time(const fs::path& path, long seconds) {
    const utimbuf times{seconds, seconds};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

TEST(index_archives, the_database_keeps_members_up_to_date_and_reads_an_unchanged_archive_never) {
    const fs::path folder = fresh_folder("database");
    write_file(folder / "loose.mod", damaged);
    write_file(folder / "set.zip", build_archive({"zip"}, {{"a.mod", tiny}, {"sub/b.mod", damaged}}));
    set_time(folder / "set.zip", 1000000000);
    const tool_result first = run_in(folder, {index_tool, "--db", "x.db", "--jsonl", "out.jsonl", "."});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "belvane-index: x.db: 3 added, 0 updated, 0 unchanged, 0 removed, 0 failed\n");
    const auto rows = [&] {
        return database_reader(folder / "x.db", folder)
            .rows("SELECT path, member, archive_size > 0, status FROM modules ORDER BY path, member");
    };
    EXPECT_EQ(rows(), "loose.mod|NULL|NULL|ok\n"
                      "set.zip|[\"a.mod\"]|1|ok\n"
                      "set.zip|[\"sub/b.mod\"]|1|ok");
    // The database's member is the JSON Lines' array, byte for byte.
    const std::string lines = file_text(folder / "out.jsonl");
    EXPECT_NE(lines.find(R"("member":["sub/b.mod"],)"), std::string::npos);

    // Bytes changed behind the same size and time: an unchanged archive is not read again.
    const std::vector<std::uint8_t> original = build_archive({"zip"}, {{"a.mod", tiny}, {"sub/b.mod", damaged}});
    write_file(folder / "set.zip", std::vector<std::uint8_t>(original.size(), 0x55));
    set_time(folder / "set.zip", 1000000000);
    const tool_result unchanged = run_in(folder, {index_tool, "--db", "x.db", "."});
    EXPECT_EQ(unchanged.status, 0) << unchanged.err;
    EXPECT_EQ(unchanged.err, "belvane-index: x.db: 0 added, 0 updated, 3 unchanged, 0 removed, 0 failed\n");

    // A new archive in its place: one member stays, one is gone, one is new.
    write_file(folder / "set.zip", build_archive({"zip"}, {{"a.mod", tiny}, {"c.mod", tiny}}));
    set_time(folder / "set.zip", 1100000000);
    const tool_result changed = run_in(folder, {index_tool, "--db", "x.db", "."});
    EXPECT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(changed.err, "belvane-index: x.db: 1 added, 1 updated, 1 unchanged, 1 removed, 0 failed\n");
    EXPECT_EQ(rows(), "loose.mod|NULL|NULL|ok\n"
                      "set.zip|[\"a.mod\"]|1|ok\n"
                      "set.zip|[\"c.mod\"]|1|ok");

    // Gone: its members go with it.
    fs::remove(folder / "set.zip");
    const tool_result gone = run_in(folder, {index_tool, "--db", "x.db", "."});
    EXPECT_EQ(gone.status, 0) << gone.err;
    EXPECT_EQ(rows(), "loose.mod|NULL|NULL|ok");
}

// Archives that hold no module, among loose modules: the database's rows of the modules stay,
// whichever window slot the archive takes and whatever the other outputs.
TEST(index_archives, an_archive_without_modules_touches_no_other_row) {
    struct empty_archive {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<empty_archive> archives = {
        {"z.zip", build_archive({"zip"}, {{"readme.txt", notes}})},
        {"z.tar", build_archive({"pax"}, {})},
        {"z.zip", {}},  // zero bytes
        {"z.tar.gz", build_archive({"pax", "gzip"}, {{"notes.txt", notes}})},
    };
    for (const empty_archive& archive : archives) {
        for (const bool with_lines : {false, true}) {
            for (const char* jobs : {"1", "4"}) {
                SCOPED_TRACE(std::string(archive.name) + " of " + std::to_string(archive.bytes.size()) +
                             " bytes, -j " + jobs + (with_lines ? ", --jsonl" : ""));
                const fs::path folder = fresh_folder("no_module");
                // More loose modules than the window has slots, so that the archive's slot held
                // a module's entry before.
                for (int i = 0; i < 70; ++i) write_file(folder / numbered_module("a", 100 + i), tiny);
                write_file(folder / archive.name, archive.bytes);
                std::vector<std::string> command = {index_tool, "-j", jobs, "--db", "x.db", "."};
                if (with_lines) command.insert(command.end() - 1, {"--jsonl", "out.jsonl"});
                const tool_result first = run_in(folder, command);
                EXPECT_EQ(first.status, 0) << first.err;
                EXPECT_EQ(first.err, "belvane-index: x.db: 70 added, 0 updated, 0 unchanged, 0 removed, 0 failed\n");
                const tool_result again = run_in(folder, command);
                EXPECT_EQ(again.status, 0) << again.err;
                EXPECT_EQ(again.err, "belvane-index: x.db: 0 added, 0 updated, 70 unchanged, 0 removed, 0 failed\n");
                EXPECT_EQ(database_reader(folder / "x.db", folder).rows("SELECT count(*) FROM modules"), "70");
            }
        }
    }
}

// A collection of loose files, folders, archive members, a member's folder and a nested archive,
// for --exclude and --forget: seven modules in all.
void write_exclusion_collection(const fs::path& folder) {
    fs::create_directories(folder / "c/skip");
    fs::create_directories(folder / "c/keep");
    write_file(folder / "c/a.mod", tiny);
    write_file(folder / "c/b.mod", damaged);
    write_file(folder / "c/skip/c.mod", tiny);
    write_file(folder / "c/keep/d.mod", damaged);
    write_file(folder / "c/pack.zip",
               build_archive({"zip"}, {{"x.mod", tiny},
                                       {"inner/y.mod", damaged},
                                       {"nested.zip", build_archive({"zip"}, {{"z.mod", tiny}})}}));
}

std::string rows_of(const fs::path& folder) {
    return database_reader(folder / "x.db", folder)
        .rows("SELECT path || ifnull(' ' || member, '') FROM modules ORDER BY path, member");
}

TEST(index_archives, exclude_leaves_out_files_folders_and_members_and_drops_their_rows) {
    struct exclusion_case {
        const char* pattern;
        const char* gone;  // the rows a rerun with the pattern removes, in order
    };
    // "skip" and "nested.zip" match neither the name nor the path of what lies inside them:
    // their rows go because the folder is not entered and the archive not opened.
    const exclusion_case cases[] = {
        {"a.mod", "c/a.mod"},
        {"skip", "c/skip/c.mod"},
        {"keep/*.mod", "c/keep/d.mod"},
        {"x.mod", "c/pack.zip [\"x.mod\"]"},
        {"inner", "c/pack.zip [\"inner/y.mod\"]"},
        {"nested.zip", "c/pack.zip [\"nested.zip\",\"z.mod\"]"},
        {"*.zip", "c/pack.zip [\"inner/y.mod\"]\nc/pack.zip [\"nested.zip\",\"z.mod\"]\nc/pack.zip [\"x.mod\"]"},
        {"*/*", "c/keep/d.mod\nc/pack.zip [\"inner/y.mod\"]\nc/skip/c.mod"},
    };
    const std::string all = "c/a.mod\nc/b.mod\nc/keep/d.mod\nc/pack.zip [\"inner/y.mod\"]\n"
                            "c/pack.zip [\"nested.zip\",\"z.mod\"]\nc/pack.zip [\"x.mod\"]\nc/skip/c.mod";
    for (const exclusion_case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const fs::path folder = fresh_folder("exclude");
        write_exclusion_collection(folder);
        ASSERT_EQ(run_in(folder, {index_tool, "--db", "x.db", "c"}).status, 0);
        ASSERT_EQ(rows_of(folder), all);
        const std::vector<std::string> gone = lines_of(std::string(c.gone) + "\n");
        std::string left;
        for (const std::string& row : lines_of(all + "\n")) {
            if (std::find(gone.begin(), gone.end(), row) == gone.end()) left += (left.empty() ? "" : "\n") + row;
        }
        const int removed = static_cast<int>(gone.size());

        const tool_result r = run_in(folder, {index_tool, "--db", "x.db", "--exclude", c.pattern, "c"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "belvane-index: x.db: 0 added, 0 updated, " + std::to_string(7 - removed) +
                             " unchanged, " + std::to_string(removed) + " removed, 0 failed\n");
        EXPECT_EQ(rows_of(folder), left);
        // The lines leave out the same, the archive read afresh.
        const tool_result lines = run_in(folder, {index_tool, "--jsonl", "-", "--exclude", c.pattern, "c"});
        EXPECT_EQ(lines.status, 0) << lines.err;
        EXPECT_EQ(lines_of(lines.out).size(), static_cast<std::size_t>(7 - removed));
    }
}

// The run sends itself SIGNAL (INT, TERM or KILL) once it has written `results` results: the
// tool's seam for stopping a run at a chosen moment.
std::function<void()> stop_after(const std::string& signal, int results) {
    const std::string asked = signal + ":written:" + std::to_string(results);
    return [asked] { setenv("BELVANE_INDEX_TEST_STOP", asked.c_str(), 1); };
}

std::vector<archive_member_bytes> numbered_members(int count) {
    std::vector<archive_member_bytes> members;
    for (int i = 0; i < count; ++i) members.push_back({numbered_module("m", 1000 + i), tiny});
    return members;
}

// A run stopped inside an archive keeps the rows it wrote, and the next run reads the archive
// whole: its other members come, those kept count as unchanged, and the run after that finds
// the archive as it is.
TEST(index_archives, a_run_stopped_inside_an_archive_leaves_it_to_be_read_whole) {
    struct stop_case {
        const char* signal;
        const char* jobs;
        bool with_lines;
    };
    const stop_case cases[] = {
        {"INT", "1", false}, {"TERM", "4", false}, {"INT", "3", true},
        {"KILL", "1", false}, {"KILL", "4", true},
    };
    const fs::path folder = fresh_folder("stopped_inside");
    write_file(folder / "c.zip", build_archive({"zip"}, numbered_members(600)));
    for (const stop_case& c : cases) {
        SCOPED_TRACE(std::string("SIG") + c.signal + ", -j " + c.jobs + (c.with_lines ? ", --jsonl" : ""));
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(folder / (std::string("x.db") + suffix));
        std::vector<std::string> command = {index_tool, "-j", c.jobs, "--db", "x.db", "c.zip"};
        if (c.with_lines) command.insert(command.end() - 1, {"--jsonl", "out.jsonl"});
        const tool_result stopped = run_in(folder, command, stop_after(c.signal, 304));
        const bool killed = std::string(c.signal) == "KILL";
        if (killed) {
            EXPECT_EQ(stopped.signal, SIGKILL) << stopped.err;
        } else {
            EXPECT_EQ(stopped.status, std::string(c.signal) == "INT" ? 130 : 143) << stopped.err;
        }
        // A connection of its own each time, which leaves no file of SQLite's behind.
        const auto rows = [&] {
            return database_reader(folder / "x.db").rows("SELECT count(*), count(archive_size) FROM modules");
        };
        // Killed: the archive's one transaction never committed. Stopped: the rows written
        // stay, none with the archive's size.
        const int kept = killed ? 0 : std::stoi(rows());
        if (killed) {
            EXPECT_EQ(rows(), "0|0");
        } else {
            EXPECT_GE(kept, 304);
            EXPECT_LT(kept, 600);
            EXPECT_EQ(rows(), std::to_string(kept) + "|0");
        }

        const tool_result rerun = run_in(folder, command);
        EXPECT_EQ(rerun.status, 0) << rerun.err;
        EXPECT_EQ(lines_of(rerun.err).back(), "belvane-index: x.db: " + std::to_string(600 - kept) +
                                                  " added, 0 updated, " + std::to_string(kept) +
                                                  " unchanged, 0 removed, 0 failed");
        EXPECT_EQ(rows(), "600|600");
        const tool_result again = run_in(folder, {index_tool, "--db", "x.db", "c.zip"});
        EXPECT_EQ(again.err, "belvane-index: x.db: 0 added, 0 updated, 600 unchanged, 0 removed, 0 failed\n");
        for (const char* left : {"x.db-wal", "x.db-shm", "x.db-lock"}) EXPECT_FALSE(fs::exists(folder / left)) << left;
    }
}

// The database filling up inside an archive: the archive's transaction goes, nothing of it
// looks stored, and the next run reads it whole.
TEST(index_archives, a_database_that_fills_up_inside_an_archive_leaves_it_to_be_read_whole) {
    const fs::path folder = fresh_folder("full_inside");
    write_file(folder / "c.zip", build_archive({"zip"}, numbered_members(600)));
    // Files the run writes stop growing at 128 KiB; the signal that would end it is ignored.
    const auto small_files = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{128 * 1024, 128 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    const tool_result full = run_in(folder, {index_tool, "-j", "2", "--db", "x.db", "c.zip"}, small_files);
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err.rfind("belvane-index: cannot write to the database \"x.db\": ", 0), 0u) << full.err;
    EXPECT_EQ(database_reader(folder / "x.db").rows("SELECT count(*) FROM modules"), "0");
    const tool_result rerun = run_in(folder, {index_tool, "--db", "x.db", "c.zip"});
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(rerun.err, "belvane-index: x.db: 600 added, 0 updated, 0 unchanged, 0 removed, 0 failed\n");
}

TEST(index_archives, forget_of_an_archive_drops_all_its_members) {
    const fs::path folder = fresh_folder("forget_archive");
    write_exclusion_collection(folder);
    ASSERT_EQ(run_in(folder, {index_tool, "--db", "x.db", "c"}).status, 0);
    const tool_result r = run_in(folder, {index_tool, "--db", "x.db", "--forget", "c/pack.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "belvane-index: x.db: 0 added, 0 updated, 0 unchanged, 3 removed, 0 failed\n");
    EXPECT_EQ(rows_of(folder), "c/a.mod\nc/b.mod\nc/keep/d.mod\nc/skip/c.mod");
}
#endif

// An archive of more than one hand-over of members, behind other items of a worker's batch:
// its members wait for those items, which must be written first. A hang ends at the time limit.
TEST(index_archives, a_large_archive_behind_other_items_of_a_batch_is_written_in_its_turn) {
    struct collection_shape {
        int loose_each_side;
        int members;
        const char* jobs;
    };
    const collection_shape shapes[] = {
        {100, 65, "15"}, {40, 65, "2"}, {40, 65, "4"}, {40, 64, "4"}, {40, 129, "3"}, {3, 200, "16"},
    };
    for (const collection_shape& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.loose_each_side) + " loose on each side of " +
                     std::to_string(shape.members) + " members, -j " + shape.jobs);
        const fs::path folder = fresh_folder("batch");
        std::vector<archive_member_bytes> members;
        for (int i = 0; i < shape.members; ++i) members.push_back({numbered_module("m", 1000 + i), tiny});
        write_file(folder / "b.tar", build_archive({"pax"}, members));
        for (int i = 0; i < shape.loose_each_side; ++i) {
            write_file(folder / numbered_module("a", 1000 + i), tiny);
            write_file(folder / numbered_module("c", 1000 + i), tiny);
        }
        const tool_result run = run_in(folder, {"timeout", "60", index_tool, "-j", shape.jobs, "."});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * shape.loose_each_side + shape.members));
        EXPECT_EQ(names_of(lines[static_cast<std::size_t>(shape.loose_each_side)]),
                  R"({"path":"./b.tar","member":["m1000.mod"])");
        EXPECT_EQ(names_of(lines[static_cast<std::size_t>(shape.loose_each_side + shape.members)]),
                  R"({"path":"./c1000.mod")");
    }
}

}  // namespace
