// The order in which belvane-index --catalogue puts its files in place, seen from outside: a
// hook on rename() and unlink() (rename_hook.cpp, preloaded) looks at the site after each, as
// a reader would meet it from index.html; runs interrupted at seeded renames, then run again;
// and catalogue runs beside runs that write the same database.
//   BELVANE_CATALOGUE_SEED=N runs other collections, changes and moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "catalogue/pages/site_names_internal.hpp"
#include "database/writer.hpp"
#include "tests/catalogue/site_links.hpp"
#include "tests/fixtures.hpp"
#include "tests/indexed_result.hpp"
#include "tests/run_tool.hpp"

namespace {

namespace fs = std::filesystem;

std::uint32_t seed_of_run() {
    const char* seed = std::getenv("BELVANE_CATALOGUE_SEED");
    return seed != nullptr ? static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10)) : 2027;
}

struct chooser {
    std::mt19937 random;
    explicit chooser(std::uint32_t seed) : random(seed) {}
    int pick(int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); }
};

// A module as the database keeps it, with identities from small pools, so that modules share
// a file, their music or a sample, and groups come and go as they change; another `pool`
// gives identities of other groups.
module_result variant(chooser& choose, const std::string& path, std::int64_t step, int pool = 0) {
    if (choose.pick(10) == 0) {
        module_result result;
        result.path = path;
        result.error = "Permission denied";
        return result;
    }
    module_builder module = choose.pick(2) == 0 ? tiny_module() : damaged_module();
    const std::string title = "song " + std::to_string(choose.pick(5));
    module.title(title.c_str());
    module.sample(1, choose.pick(2) == 0 ? "lead" : "bass", 8, 0, 64, 0, 1);
    module_result result = indexed_result(path, module, step);
    result.identified = true;
    const int file = 100 * pool + choose.pick(6);
    const int music = choose.pick(5);
    std::snprintf(result.identity.sha256.data(), result.identity.sha256.size(), "%064d", file);
    result.identity.music_hash.present = music != 0;
    std::snprintf(result.identity.music_hash.hex.data(), result.identity.music_hash.hex.size(), "%032d",
                  100 * pool + music);
    result.identity.sample_count = sample_count(result.analysis.summary);
    for (std::size_t i = 0; i < 2; ++i) {
        hash128_text& hash = result.identity.samples[i].hash;
        const int value = choose.pick(4);
        hash.present = value != 0;
        std::snprintf(hash.hex.data(), hash.hex.size(), "%032d", 100 * pool + value + 10 * static_cast<int>(i));
    }
    return result;
}

void store(const fs::path& database_file, const std::vector<module_result>& results) {
    std::string reason;
    index_database database;
    ASSERT_EQ(open_index_database(database, database_file, reason), database_open_status::opened) << reason;
    for (const module_result& result : results) {
        store_outcome outcome;
        std::int64_t members_removed = 0;
        ASSERT_TRUE(store_module(database, result, outcome, members_removed, reason)) << reason;
    }
    ASSERT_TRUE(close_index_database(database, reason)) << reason;
}

void remove_module_row(const fs::path& database_file, const std::string& path) {
    std::string reason;
    index_database database;
    ASSERT_EQ(open_index_database(database, database_file, reason), database_open_status::opened) << reason;
    std::int64_t removed = 0;
    ASSERT_TRUE(remove_module(database, path, removed, reason)) << reason;
    ASSERT_TRUE(close_index_database(database, reason)) << reason;
}

using site_links::site_files;

// The files a run writes before it renames them: NAME.tmp and eight hex digits.
std::vector<std::string> temporary_files(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::size_t at = name.rfind(".tmp");
        if (at != std::string::npos && name.size() == at + 12) found.push_back(entry.path().string());
    }
    return found;
}

// What the hook saw in one run.
struct hook_report {
    tool_result run;
    int renames = 0;
    int looks = 0;
    std::vector<std::string> broken;
    bool signalled = false;  // or a rename failed
};

struct hook_settings {
    int signal = 0;  // none
    int at_rename = 0;
    int failing_rename = 0;  // none
};

// A site and its database in a folder of their own.
struct site_case {
    fs::path folder;
    fs::path database_file = folder / "collection.db";
    fs::path site = folder / "site";

    // belvane-index --db --catalogue on the database as it stands, the hook watching the site.
    hook_report run(const hook_settings& hook = {}) const {
        const fs::path report_file = folder / "hook-report";
        fs::remove(report_file);
        const std::vector<std::string> command{BELVANE_INDEX_PATH, "--quiet", "-j", "2", "--db",
                                               database_file.string(), "--catalogue", site.string()};
        hook_report seen;
        seen.run = run_in(folder, command, [&] {
            setenv("LD_PRELOAD", BELVANE_RENAME_HOOK_PATH, 1);
            setenv("BELVANE_HOOK_SITE", site.c_str(), 1);
            setenv("BELVANE_HOOK_REPORT", report_file.c_str(), 1);
            if (hook.signal != 0) {
                setenv("BELVANE_HOOK_SIGNAL", std::to_string(hook.signal).c_str(), 1);
                setenv("BELVANE_HOOK_SIGNAL_AT", std::to_string(hook.at_rename).c_str(), 1);
            }
            if (hook.failing_rename != 0) {
                setenv("BELVANE_HOOK_FAIL_AT", std::to_string(hook.failing_rename).c_str(), 1);
            }
#ifdef BELVANE_SANITIZED
            // The hook is built without the sanitizers, and comes before their runtime.
            const char* options = std::getenv("ASAN_OPTIONS");
            const std::string all = std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0";
            setenv("ASAN_OPTIONS", all.c_str(), 1);
#endif
        });
        for (const std::string& line : lines_of(file_text(report_file))) {
            if (line.starts_with("rename ")) ++seen.renames;
            if (line.starts_with("rename ") || line.starts_with("unlink ")) ++seen.looks;
            if (line.find(" broken ") != std::string::npos) seen.broken.push_back(line);
            if (line.starts_with("signal ") || line.starts_with("failed ")) seen.signalled = true;
        }
        return seen;
    }
};

std::string lines(const std::vector<std::string>& all) {
    std::string text;
    for (std::size_t at = 0; at < all.size() && at < 10; ++at) text += all[at] + "\n";
    return text;
}

// The site a run makes from nothing of the same database, beside it.
std::map<std::string, std::string> fresh_site_of(const site_case& place) {
    const fs::path fresh = place.folder / "fresh";
    fs::remove_all(fresh);
    const tool_result made = run_in(place.folder, {BELVANE_INDEX_PATH, "--quiet", "-j", "2", "--db",
                                                   place.database_file.string(), "--catalogue", fresh.string()});
    EXPECT_EQ(made.status, 0) << made.err;
    std::map<std::string, std::string> files = site_files(fresh);
    fs::remove_all(fresh);
    return files;
}

std::vector<module_result> collection(chooser& choose, const std::string& stem, int count, std::int64_t step,
                                      int pool = 0) {
    std::vector<module_result> results;
    for (int i = 0; i < count; ++i) results.push_back(variant(choose, stem + std::to_string(i) + ".mod", step, pool));
    return results;
}

struct catalogue_order : ::testing::Test {
    scratch_folder scratch;
};

TEST_F(catalogue_order, the_link_check_finds_a_link_that_leads_to_no_file) {
    chooser choose(seed_of_run());
    const site_case place{scratch.path};
    store(place.database_file, collection(choose, "m", 12, 1));
    ASSERT_EQ(place.run().run.status, 0);
    EXPECT_EQ(site_links::broken_links(place.site), std::vector<std::string>{});
    // A group's page taken away: each link to it is named, by the module page that has it,
    // which the overview reaches; then one of those pages: the table's data names it.
    fs::path group;
    for (const auto& entry : fs::directory_iterator(place.site / "groups")) group = entry.path();
    ASSERT_FALSE(group.empty());
    fs::remove(group);
    const std::vector<std::string> broken = site_links::broken_links(place.site);
    ASSERT_FALSE(broken.empty());
    for (const std::string& line : broken) {
        EXPECT_NE(line.find("groups/" + group.filename().string()), std::string::npos) << line;
        EXPECT_TRUE(line.starts_with("modules/")) << line;
    }
    const fs::path page = place.site / broken.front().substr(0, broken.front().find(':'));
    fs::remove(page);
    bool named = false;
    for (const std::string& line : site_links::broken_links(place.site)) {
        named = named || line == "modules.js: modules/" + page.filename().string();
    }
    EXPECT_TRUE(named) << "the table's data links every module's page";
}

// Every rename of a run that makes every page, from nothing and over an old site, leaves a site
// whose every link from index.html leads to a file.
TEST_F(catalogue_order, a_site_made_whole_links_only_files_after_every_rename) {
    chooser choose(seed_of_run());
    const site_case place{scratch.path};
    store(place.database_file, collection(choose, "m", 30, 1));
    struct step {
        const char* name;
        std::function<void()> change;
    };
    const step steps[] = {
        {"the first run", [] {}},
        {"more than 64 modules changed, some added and some removed",
         [&] {
             // Half of them in groups that are new.
             std::vector<module_result> changed = collection(choose, "m", 30, 2, 1);
             for (module_result& more : collection(choose, "n", 40, 2)) changed.push_back(std::move(more));
             store(place.database_file, changed);
             for (int i = 0; i < 30; i += 4) remove_module_row(place.database_file, "m" + std::to_string(i) + ".mod");
         }},
        {"another database",
         [&] {
             fs::remove(place.database_file);
             store(place.database_file, collection(choose, "m", 25, 3, 2));
         }},
    };
    for (const step& each : steps) {
        SCOPED_TRACE(each.name);
        each.change();
        const hook_report seen = place.run();
        EXPECT_EQ(seen.run.status, 0) << seen.run.err;
        EXPECT_GE(seen.renames, 20) << "the hook saw the run's renames";
        EXPECT_EQ(seen.broken, std::vector<std::string>{}) << lines(seen.broken);
        EXPECT_EQ(site_files(place.site), fresh_site_of(place));
    }
}

// The same for runs that follow the changes: modules changed, so that they join and leave
// groups of copies, music and samples, modules added and removed.
TEST_F(catalogue_order, a_site_that_follows_the_changes_links_only_files_after_every_rename) {
    chooser choose(seed_of_run());
    const site_case place{scratch.path};
    std::vector<std::string> paths;
    for (int i = 0; i < 12; ++i) paths.push_back("m" + std::to_string(i) + ".mod");
    std::vector<module_result> first;
    for (const std::string& path : paths) first.push_back(variant(choose, path, 1));
    store(place.database_file, first);
    ASSERT_EQ(place.run().run.status, 0);
    int written = 0;
    for (std::int64_t step = 2; step <= 24; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        std::vector<module_result> changed;
        for (int n = 1 + choose.pick(3); n > 0; --n) {
            changed.push_back(variant(choose, paths[static_cast<std::size_t>(choose.pick(static_cast<int>(paths.size())))], step));
        }
        if (step % 5 == 0) {
            paths.push_back("new" + std::to_string(step) + ".mod");
            changed.push_back(variant(choose, paths.back(), step));
        }
        store(place.database_file, changed);
        if (step % 7 == 0) {
            remove_module_row(place.database_file, paths.front());
            paths.erase(paths.begin());
        }
        const hook_report seen = place.run();
        EXPECT_EQ(seen.run.status, 0) << seen.run.err;
        written += seen.renames;
        EXPECT_EQ(seen.broken, std::vector<std::string>{}) << lines(seen.broken);
        ASSERT_EQ(site_files(place.site), fresh_site_of(place));
    }
    EXPECT_GE(written, 23 * 3) << "the hook saw the runs' renames";
}

// A run stopped by Ctrl-C or SIGTERM or killed at a seeded rename, or whose rename
// fails there as on a full disk, while it makes every page (from nothing, over another
// database's site) or follows changes: the pages it left all read, and one more run makes the
// site that a run from nothing makes, with no temporary file.
TEST_F(catalogue_order, an_interrupted_run_is_mended_by_the_next_one) {
    chooser choose(seed_of_run());
    enum class mode { from_nothing, another_database, following_changes };
    // The collection, its site and the change before the run to interrupt, the same for the
    // same seed, so that one made beside it tells how many renames that run makes.
    const auto prepare = [](const site_case& place, std::uint32_t seed, mode kind) {
        fs::create_directories(place.folder);
        chooser same(seed);
        store(place.database_file, collection(same, "m", 20, 1));
        if (kind == mode::from_nothing) return;
        ASSERT_EQ(place.run().run.status, 0);
        if (kind == mode::another_database) {
            fs::remove(place.database_file);
            store(place.database_file, collection(same, "m", 24, 2, 1));
            return;
        }
        std::vector<module_result> changed;
        for (int i = 0; i < 4; ++i) changed.push_back(variant(same, "m" + std::to_string(same.pick(20)) + ".mod", 2, i % 2));
        changed.push_back(variant(same, "added.mod", 2));
        store(place.database_file, changed);
        remove_module_row(place.database_file, "m19.mod");
    };
    int interrupted = 0;
    int cases = 0;
    for (const mode kind : {mode::from_nothing, mode::another_database, mode::following_changes}) {
        for (const int signal : {SIGINT, SIGTERM, SIGKILL, 0}) {
            const std::string name = std::to_string(cases++);
            SCOPED_TRACE("case " + name + ", signal " + std::to_string(signal));
            const std::uint32_t seed = static_cast<std::uint32_t>(choose.random());
            const site_case probe{scratch.path / ("probe" + name)};
            prepare(probe, seed, kind);
            const int renames = probe.run().renames;
            ASSERT_GE(renames, 2);
            const site_case place{scratch.path / ("case" + name)};
            prepare(place, seed, kind);
            const int moment = 1 + choose.pick(renames);
            const hook_report stopped = place.run({signal, moment, signal == 0 ? moment : 0});
            EXPECT_TRUE(stopped.signalled);
            EXPECT_EQ(stopped.broken, std::vector<std::string>{}) << lines(stopped.broken);
            if (signal != SIGKILL) {
                // Ctrl-C and SIGTERM finish what is under way, a failure ends the run: either way
                // its temporary files go, and the status says so.
                if (signal == 0) {
                    EXPECT_EQ(stopped.run.status, 2);
                    EXPECT_NE(stopped.run.err.find("No space left on device"), std::string::npos) << stopped.run.err;
                } else {
                    const int stopped_status = signal == SIGINT ? 130 : 143;
                    EXPECT_TRUE(stopped.run.status == stopped_status || stopped.run.status == 0) << stopped.run.err;
                }
                EXPECT_EQ(temporary_files(place.site), std::vector<std::string>{});
            } else {
                EXPECT_EQ(stopped.run.signal, signal);
            }
            if (stopped.run.status != 0) ++interrupted;
            const hook_report next = place.run();
            EXPECT_EQ(next.run.status, 0) << next.run.err;
            EXPECT_EQ(next.broken, std::vector<std::string>{}) << lines(next.broken);
            EXPECT_EQ(site_files(place.site), fresh_site_of(place));
            EXPECT_EQ(temporary_files(place.site), std::vector<std::string>{});
            fs::remove_all(probe.folder);
            fs::remove_all(place.folder);
        }
    }
    // kill -9 and the full disk cut every run short (six of the twelve); Ctrl-C and SIGTERM
    // at the last rename may let a run finish.
    EXPECT_GE(interrupted, 6) << "most runs were cut short";
}

// Runs of the catalogue beside runs of --db that write the same database: every catalogue
// run waits for the writer's locks as the writer does, and none fails.
TEST_F(catalogue_order, the_catalogue_reads_the_database_while_another_run_writes_it) {
    chooser choose(seed_of_run());
    const fs::path modules = scratch.path / "modules";
    fs::create_directories(modules);
    fs::create_directories(scratch.path / "writer");
    fs::create_directories(scratch.path / "reader");
    const auto write_module = [&](int number) {
        module_builder module = tiny_module();
        const std::string title = "song " + std::to_string(choose.pick(1000));
        module.title(title.c_str());
        write_file(modules / ("m" + std::to_string(number) + ".mod"), module.bytes);
    };
    for (int i = 0; i < 20; ++i) write_module(i);
    const std::string database_file = (scratch.path / "collection.db").string();
    const tool_result first = run_in(scratch.path / "writer", {BELVANE_INDEX_PATH, "--quiet", "--db", database_file, modules.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    std::atomic<bool> writing{true};
    std::vector<std::string> failures;
    int catalogue_runs = 0;
    std::thread reader([&] {
        while (writing) {
            const tool_result read = run_in(scratch.path / "reader",
                                            {BELVANE_INDEX_PATH, "--quiet", "-j", "2", "--db", database_file,
                                             "--catalogue", (scratch.path / "site").string()});
            ++catalogue_runs;
            if (read.status != 0) failures.push_back(read.err);
        }
    });
    for (int run = 0; run < 30; ++run) {
        write_module(choose.pick(20));
        const tool_result written = run_in(scratch.path / "writer", {BELVANE_INDEX_PATH, "--quiet", "--db", database_file, modules.string()});
        EXPECT_EQ(written.status, 0) << written.err;
    }
    writing = false;
    reader.join();
    EXPECT_GE(catalogue_runs, 5);
    EXPECT_EQ(failures, std::vector<std::string>{});
}

}  // namespace
