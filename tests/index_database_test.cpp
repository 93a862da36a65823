// The database layer on its own: the rows it stores, how it replaces and drops them, and which
// files it refuses to take as its database.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "database_output.hpp"
#include "database_reader.hpp"
#include "fixtures.hpp"
#include "index_database.hpp"
#include "run_tool.hpp"

namespace {

// Builds module results in memory from fixture modules, passes them to the index database and
// compares what comes back through a separate reader on the same file. The small builders here
// feed two fixtures: one stores and drops rows directly, the other goes through the output layer
// that brackets the members of an archive and counts outcomes. In both, a batch has to be
// committed before the reader or a lookup sees its rows. The later tests need no fixture: they
// open foreign, empty, read-only and older files, and check the helpers that turn member names
// into JSON.
module_result analysed_result(const std::string& path, const module_builder& module,
                              std::int64_t mtime_ns = 1) {
    module_result result;
    result.path = path;
    result.mtime_ns = mtime_ns;
    result.file_size = static_cast<std::int64_t>(module.bytes.size());
    const module_image image = module.image();
    analyse_module(result.analysis, image, image.length);
    if (sample_count(result.analysis.summary) == max_samples) {
        image_text(image, layout_tag_offset, 4, result.layout_tag.data());
    }
    result.analysed = true;
    return result;
}

// Only the path and the error are set. Time, size and analysis keep their defaults, and the tests
// below expect such a row to hold NULL in those columns.
module_result error_result(const std::string& path, const std::string& error) {
    module_result result;
    result.path = path;
    result.error = error;
    return result;
}

// A member of `archive` (its size and time as given) that reads as `module`.
module_result member_result(const std::string& archive, const std::vector<std::string>& member,
                            const module_builder& module = tiny_module(),
                            std::int64_t archive_size = 5000, std::int64_t mtime_ns = 7) {
    // The analysis and `file_size` are those of the member itself, 5190 bytes for tiny_module,
    // while `archive_size` is the size of the file on disk. An unchanged check on an archive
    // therefore compares 5000, not 5190.
    module_result result = analysed_result(archive, module, mtime_ns);
    result.member = member;
    result.archive_size = archive_size;
    return result;
}

// Unlike error_result, this carries the archive's size and time, the same 5000 and 7 that
// member_result uses by default. Results of both kinds can thus stand for one reading of one
// archive.
module_result member_error(const std::string& archive, const std::vector<std::string>& member,
                           const std::string& error) {
    module_result result = error_result(archive, error);
    result.member = member;
    result.archive_size = 5000;
    result.mtime_ns = 7;
    return result;
}

playback_reading reading_of(std::int32_t channels, const std::vector<song_timing>& songs) {
    playback_reading reading;
    reading.channels = channels;
    reading.song_count = static_cast<std::int32_t>(songs.size());
    // The copy goes into storage that is already there and does not grow, so `songs` must hold no
    // more than max_songs entries. Entries past `song_count` keep their defaults.
    std::copy(songs.begin(), songs.end(), reading.songs.begin());
    return reading;
}

// The order of the members matters: `file` is initialised from `scratch`, so the folder has to be
// declared first. Members are destroyed in reverse, which leaves the folder until last.
struct database_test : ::testing::Test {
    scratch_folder scratch;
    std::filesystem::path file = scratch.path / "collection.db";
    index_database database;
    std::string reason;

    void SetUp() override {
        ASSERT_EQ(open_index_database(database, file, reason), database_open_status::opened)
            << reason;
    }
    void TearDown() override {
        // A test may close the database itself, as the one about a second run does. The null check
        // keeps this from closing it twice.
        if (database.connection != nullptr) {
            EXPECT_TRUE(close_index_database(database, reason));
        }
    }
    // Stores into the open batch and checks how the row was classed. The ASSERT ends only this
    // helper, not the calling test, though the test is still marked as failed.
    void store(const module_result& result, store_outcome expected = store_outcome::added) {
        store_outcome outcome;
        std::int64_t members_removed = 0;
        ASSERT_TRUE(store_module(database, result, outcome, members_removed, reason)) << reason;
        EXPECT_EQ(outcome, expected) << result.path;
    }
    // Rows become visible to a database_reader or an index_lookup only after this, because those
    // read through connections of their own.
    void commit() { ASSERT_TRUE(commit_batch(database, reason)) << reason; }
};

TEST_F(database_test, StoresEveryFigureOfAModule) {
    // The time is above 2^53, so a detour through a double anywhere on the way would change its
    // last digits.
    store(analysed_result("songs/tiny.mod", tiny_module(), 1234567890123456789));
    commit();
    const database_reader db(file);
    // tiny_module, by hand: samples of 10 and 0x8000 words, four stored patterns (the list
    // reaches 3), 10 bytes past the patterns.
    EXPECT_EQ(db.rows("SELECT path || ',' || mtime_ns || ',' || status || ',' ||"
                        " ifnull(error, 'NULL') || ',' || file_size || ',' || layout || ',' ||"
                        " tag || ',' || title || ',' || sample_bytes || ',' || header_size ||"
                        " ',' || calculated_size || ',' || song_length || ',' || restart_byte ||"
                        " ',' || stored_patterns FROM modules"),
              "songs/tiny.mod,1234567890123456789,ok,NULL,5190,31,M.K.,tiny song,65556,5180,"
              "70736,2,127,4");
    // With a song length of 2, positions 0 and 1 play patterns 0 and 1. Pattern 3 stands in the
    // list only past that length, so it is "beside"; pattern 2 stands nowhere in it, so it is
    // "unused". The list is stored with its full 128 positions.
    EXPECT_EQ(db.rows("SELECT beside || unused || json_array_length(pattern_list) ||"
                        " substr(pattern_list, 1, 10) FROM modules"),
              "[3][2]128[0,1,3,0,0");
    EXPECT_EQ(db.rows("SELECT count(*) FROM samples"), "31");
    // Sizes are in bytes, twice the stored words: 10 gives 20 and 0x8000 gives 65536, which no
    // longer fits 16 bits. Sample 2 has a name of 22 characters with no room for a terminator, and
    // sample 31 is used once although it is empty.
    EXPECT_EQ(db.rows("SELECT name || ',' || size || ',' || volume || ',' || finetune || ','"
                        " || loop_start || ',' || loop_size || ',' || uses FROM samples"
                        " WHERE number IN (1, 2, 31) ORDER BY number"),
              "lead,20,64,-1,4,8,2\nABCDEFGHIJKLMNOPQRSTUV,65536,64,8,0,2,1\n,0,0,0,0,0,1");
    // Effect E is counted by its subcommand, and F is split by whether it sets the speed or the
    // tempo.
    EXPECT_EQ(db.rows("SELECT effect || '=' || count FROM effects ORDER BY effect"),
              "0=1\nC=1\nE3=1\nF_bpm=1\nF_speed=1");
    // The counts add up to 1020 + 4 = 1024, which is four patterns of 64 rows by 4 channels. Cells
    // without a note are counted too, under "none".
    EXPECT_EQ(db.rows("SELECT note || '=' || count FROM notes ORDER BY note"),
              "B-5=1\nC-3=1\nC-4=1\nnone=1020\nunknown=1");
}

TEST_F(database_test, FifteenSamplesAndNegativeBytes) {
    store(analysed_result("damaged.mod", damaged_module()));
    commit();
    const database_reader db(file);
    // No tag in the 15-sample layout; song length 0xFE and restart 0x80 read signed.
    EXPECT_EQ(db.rows("SELECT layout || ',' || ifnull(tag, 'NULL') || ',' || song_length ||"
                        " ',' || restart_byte || ',' || title FROM modules"),
              "15,NULL,-2,-128,TWENTY-CHARS-TITLE!!");
    EXPECT_EQ(db.rows("SELECT count(*) FROM samples"), "15");
    // List entries are signed as well: -123 is the byte 0x85, 133 - 256.
    EXPECT_EQ(db.rows("SELECT substr(pattern_list, 1, 8) FROM modules"), "[-123,2,");
}

TEST_F(database_test, TextIsLatin1AndPathsKeepTheirBytes) {
    module_builder module = tiny_module();
    module.title("caf\xE9");  // a Latin-1 byte over "tiny"
    const std::string latin1_path = "songs/caf\xE9.mod";
    store(analysed_result(latin1_path, module));
    // The same name in UTF-8. It must get a row of its own and not be taken for the Latin-1 path
    // stored just before.
    store(analysed_result("songs/caf\xC3\xA9.mod", module));
    commit();
    const database_reader db(file);
    // Both rows hold the same title, converted from the single byte E9 to the two bytes C3 A9, so
    // DISTINCT leaves one line.
    EXPECT_EQ(db.rows("SELECT DISTINCT title FROM modules"), "caf\xC3\xA9 song");
    // A path that is valid UTF-8 is stored as text, any other as a blob with its bytes untouched.
    EXPECT_EQ(db.rows("SELECT typeof(path) FROM modules ORDER BY module_id"), "blob\ntext");
    // SQLite does not treat a text value and a blob as equal even when their bytes match. The cast
    // brings both kinds of path to one type, so a single query finds either.
    EXPECT_EQ(db.rows("SELECT module_id FROM modules WHERE CAST(path AS BLOB) = ?1",
                        latin1_path),
              "1");

    index_lookup lookup;
    ASSERT_TRUE(open_index_lookup(lookup, file, reason)) << reason;
    const std::int64_t size = static_cast<std::int64_t>(module.bytes.size());
    // Path, size and time must all agree for a file to pass as unchanged. The three calls after
    // this one each break exactly one of them.
    EXPECT_TRUE(file_unchanged(lookup, latin1_path, size, 1));
    EXPECT_FALSE(file_unchanged(lookup, latin1_path, size, 2));
    EXPECT_FALSE(file_unchanged(lookup, latin1_path, size + 1, 1));
    EXPECT_FALSE(file_unchanged(lookup, "songs/other.mod", size, 1));
    close_index_lookup(lookup);
}

TEST_F(database_test, AStoredFileReplacesItsRowsAndKeepsItsId) {
    store(analysed_result("a.mod", tiny_module()));
    store(analysed_result("b.mod", tiny_module()));
    // The same path, size and time as the first store, so the row is left alone.
    store(analysed_result("a.mod", tiny_module()), store_outcome::unchanged);
    // The id stays 1 when the content is replaced. The 31 sample rows of the first module must
    // give way to 15, which the GROUP BY query further down confirms.
    store(analysed_result("a.mod", damaged_module(), 2), store_outcome::replaced);
    store(error_result("b.mod", "Permission denied"), store_outcome::replaced);
    commit();
    const database_reader db(file);
    EXPECT_EQ(db.rows("SELECT module_id || path || status || layout FROM modules"
                        " WHERE status = 'ok'"),
              "1a.modok15");
    // An error replaces the earlier good reading completely: title, size and time become NULL and
    // do not keep the values of the last successful run.
    EXPECT_EQ(db.rows("SELECT module_id, path, error, mtime_ns, file_size, title FROM modules"
                        " WHERE status = 'error'"),
              "2|b.mod|Permission denied|NULL|NULL|NULL");
    EXPECT_EQ(db.rows("SELECT module_id || ':' || count(*) FROM samples GROUP BY module_id"),
              "1:15");
    EXPECT_EQ(db.rows("SELECT count(*) FROM effects WHERE module_id = 2"), "0");
    // An error row is never taken as unchanged: the file is tried again next time.
    index_lookup lookup;
    ASSERT_TRUE(open_index_lookup(lookup, file, reason)) << reason;
    // Size and time are given as 0 on purpose. SQLite hands out a NULL column as 0 when it is read
    // as an integer, so a bare comparison of numbers would wrongly match here.
    EXPECT_FALSE(file_unchanged(lookup, "b.mod", 0, 0));
    close_index_lookup(lookup);
}

TEST_F(database_test, StoresTheSongsWithNullForWhatIsUnknown) {
    struct reading_case {
        const char* path;
        playback_reading reading;
        const char* module_row;  // channels|duration_ms
        const char* song_rows;   // number|start|duration_ms
    };
    // A song is {start, milliseconds, endless}. The duration of the module is that of its first
    // song: 83500 in the first case, and NULL in the second, although the later song there lasts
    // 2000. A channel count of 0 is stored as NULL, and a reading without songs leaves no song
    // rows.
    const reading_case cases[] = {
        {"songs.mod", reading_of(4, {{0, 83500, false}, {5, 0, true}, {9, 1200, false}}),
         "4|83500", "1|0|83500\n2|5|NULL\n3|9|1200"},
        {"endless.mod", reading_of(8, {{0, 0, true}, {3, 2000, false}}), "8|NULL",
         "1|0|NULL\n2|3|2000"},
        {"unknown-tag.mod", reading_of(0, {}), "NULL|NULL", ""},
    };
    for (const reading_case& c : cases) {
        module_result result = analysed_result(c.path, tiny_module());
        result.playback = c.reading;
        store(result);
    }
    // A song at every list position: the largest INSERT of song rows.
    module_result every_position = analysed_result("every-position.mod", tiny_module());
    every_position.playback = reading_of(4, {});
    every_position.playback.song_count = max_songs;
    for (std::int32_t i = 0; i < max_songs; ++i) {
        // Start i and duration 1000 + i make each row distinct. The last one has i = 127, so it is
        // number 128 with start 127 and duration 1127, the maxima checked below.
        every_position.playback.songs[i] = {i, 1000 + i, false};
    }
    store(every_position);
    store(error_result("error.mod", "Permission denied"));
    commit();
    const database_reader db(file);
    // The path is cast to a blob so that the query does not depend on whether it was stored as
    // text or as a blob.
    const std::string of_path = " FROM modules WHERE CAST(path AS BLOB) = ?1";
    const std::string songs_of_path =
        " FROM songs WHERE module_id = (SELECT module_id" + of_path + ") ORDER BY number";
    for (const reading_case& c : cases) {
        EXPECT_EQ(db.rows("SELECT channels, duration_ms" + of_path, c.path), c.module_row)
            << c.path;
        EXPECT_EQ(db.rows("SELECT number, start, duration_ms" + songs_of_path, c.path),
                  c.song_rows)
            << c.path;
    }
    EXPECT_EQ(db.rows("SELECT count(*), max(number), max(start), max(duration_ms)" +
                          songs_of_path,
                      "every-position.mod"),
              "128|128|127|1127");
    EXPECT_EQ(db.rows("SELECT channels, duration_ms" + of_path, "error.mod"), "NULL|NULL");
    // An aggregate returns a row even when nothing matches, so no songs shows up as "0" and not as
    // an empty result.
    EXPECT_EQ(db.rows("SELECT count(*)" + songs_of_path, "error.mod"), "0");

    // Replaced by a reading of fewer songs; dropped with its module.
    module_result fewer = analysed_result("songs.mod", tiny_module(), 2);
    fewer.playback = reading_of(4, {{0, 1000, false}});
    // The new reading has one song where the old one had three. Rows 2 and 3 have to go, not only
    // row 1 be overwritten.
    store(fewer, store_outcome::replaced);
    for (const char* path : {"endless.mod", "every-position.mod"}) {
        std::int64_t removed = 0;
        ASSERT_TRUE(remove_module(database, path, removed, reason)) << reason;
        // The count is of module rows. A plain file has one; the rows of its songs are not added
        // to it.
        EXPECT_EQ(removed, 1) << path;
    }
    commit();
    // The reader was opened before this second commit, yet sees it, because each query starts from
    // the newest committed state. Only songs.mod is left with songs: the two others that had some
    // were removed.
    EXPECT_EQ(db.rows("SELECT path, number, start, songs.duration_ms FROM songs"
                      " JOIN modules USING (module_id) ORDER BY path, number"),
              "songs.mod|1|0|1000");
}

TEST_F(database_test, DropsTheFilesThatAreGoneUnderAFolder) {
    const std::filesystem::path music = scratch.path / "music";
    std::filesystem::create_directories(music / "sub");
    // The closing slash is part of the prefix. Without it "music" would also match the neighbour
    // "music-other" stored below.
    const std::string prefix = music.string() + "/";
    for (const char* name : {"kept.mod", "sub/kept.mod", "gone.mod", "sub/gone.mod",
                             "gone-\xFF.mod", "now-a-folder.mod"}) {
        // Each file is really written, because whether it is gone is decided by looking at the
        // disk. The name with the byte FF also tries a path that is stored as a blob.
        write_file(prefix + name, tiny_module().bytes);
        store(analysed_result(prefix + name, tiny_module()));
    }
    // Archives: each path holds the rows of its members.
    for (const char* name : {"gone.zip", "kept.zip"}) {
        // Two bytes are enough, since here the archive only has to exist. Its member rows are made
        // up by the test and not read from it.
        write_file(prefix + name, {'P', 'K'});
        for (const char* member : {"a.mod", "b.mod", "c.mod"}) {
            store(member_result(prefix + name, {member}));
        }
    }
    // Outside the folder, though its name begins like it.
    store(analysed_result(music.string() + "-other/gone.mod", tiny_module()));
    commit();
    for (const char* name :
         {"gone.mod", "sub/gone.mod", "gone-\xFF.mod", "now-a-folder.mod", "gone.zip"}) {
        std::filesystem::remove(prefix + name);
    }
    // The path exists again, but as a folder. It must still count as gone, so a test for mere
    // existence would not do.
    std::filesystem::create_directory(prefix + "now-a-folder.mod");

    // An archive is one path, however many rows it has.
    index_lookup lookup;
    ASSERT_TRUE(open_index_lookup(lookup, file, reason)) << reason;
    std::vector<std::string> gone;
    ASSERT_TRUE(find_gone_under(lookup, prefix, gone, reason)) << reason;
    close_index_lookup(lookup);
    // SQLite sorts text before blobs, so the path with the byte FF comes last. By bytes alone it
    // would be first, as '-' is lower than '.'.
    EXPECT_EQ(gone, (std::vector<std::string>{prefix + "gone.mod", prefix + "gone.zip",
                                              prefix + "now-a-folder.mod",
                                              prefix + "sub/gone.mod", prefix + "gone-\xFF.mod"}));

    std::int64_t removed = 0;
    ASSERT_TRUE(remove_gone_under(database, prefix, removed, reason)) << reason;
    commit();
    // This counts rows, not paths: four plain files plus the three members of gone.zip, although
    // the list of gone paths above has five entries.
    EXPECT_EQ(removed, 4 + 3);
    const database_reader db(file);
    // The cut drops as many characters as the prefix has. For the path outside the folder that
    // removes "music-" instead of "music/", which is why it shows as "other/gone.mod".
    EXPECT_EQ(db.rows("SELECT substr(path, " + std::to_string(prefix.size() + 1) +
                        "), member FROM modules ORDER BY path, member"),
              "other/gone.mod|NULL\nkept.mod|NULL\nkept.zip|[\"a.mod\"]\n"
              "kept.zip|[\"b.mod\"]\nkept.zip|[\"c.mod\"]\nsub/kept.mod|NULL");
    // Six module rows remain, each of 31 samples: 186 in all. A higher count would mean that
    // samples of dropped modules were left behind.
    EXPECT_EQ(db.rows("SELECT count(*) FROM samples"), std::to_string(6 * 31));
}

TEST_F(database_test, ASecondRunIsRefusedWhileTheFirstHoldsTheDatabase) {
    index_database second;
    // The fixture still holds the database open at this point. Being busy is a status of its own,
    // apart from a failure, and `second` can be opened again afterwards.
    EXPECT_EQ(open_index_database(second, file, reason), database_open_status::busy);
    EXPECT_NE(reason.find("another run"), std::string::npos) << reason;
    ASSERT_TRUE(close_index_database(database, reason));
    // The lock file goes away with a normal close, so it does not block the next run or stay
    // behind beside the database.
    EXPECT_FALSE(std::filesystem::exists(file.string() + "-lock"));
    ASSERT_EQ(open_index_database(second, file, reason), database_open_status::opened) << reason;
    EXPECT_TRUE(close_index_database(second, reason));
}

// ---- Archives, through the calls of the run (database_output.hpp)

struct archive_test : ::testing::Test {
    scratch_folder scratch;
    std::filesystem::path file = scratch.path / "collection.db";
    database_output output;
    std::string message;

    void SetUp() override {
        ASSERT_TRUE(open_database_output(output, file, {}, true, message)) << message;
    }
    void TearDown() override {
        std::string summary;
        // The guard is for a test that closes the output itself, as the one on unchanged archives
        // has to before it looks at the file.
        if (output.enabled) {
            EXPECT_TRUE(close_database_output(output, {}, false, true, message, summary))
                << message;
        }
    }
    // `unchanged` says that the caller already knows the stored row to be good. The result then
    // only names the row to keep.
    void write(const module_result& result, bool unchanged = false) {
        ASSERT_TRUE(write_to_database(output, result, unchanged, message)) << message;
    }
    // One reading of an archive: its results in archive order, between begin and end.
    void read_archive(const std::string& path, const std::vector<module_result>& results,
                      bool complete) {
        ASSERT_TRUE(begin_archive(output, path, message)) << message;
        for (const module_result& result : results) write(result);
        ASSERT_TRUE(end_archive(output, complete, message)) << message;
    }
    // "added/updated/unchanged/removed/failed" since the last call.
    std::string counts() {
        const index_counts c = output.counts;
        // The counters are set back on each call, so a step is checked against its own figures and
        // not against the running total.
        output.counts = {};
        return std::to_string(c.added) + "/" + std::to_string(c.updated) + "/" +
               std::to_string(c.unchanged) + "/" + std::to_string(c.removed) + "/" +
               std::to_string(c.failed);
    }
};

// One run's doings with songs.zip, what it counts, and the rows left.
struct archive_step {
    const char* what;
    std::function<void(archive_test&)> run;
    const char* counts;
    const char* rows;  // member|archive_size|status|layout, by module_id
};

// The steps share one database and build on each other: each starts from the rows the one before
// it left. Changing or moving a step therefore changes what the later ones expect.
void run_steps(archive_test& test, const std::vector<archive_step>& steps) {
    for (const archive_step& step : steps) {
        SCOPED_TRACE(step.what);
        step.run(test);
        // The batch is committed before the reader opens, otherwise it would show the rows of the
        // step before.
        ASSERT_TRUE(commit_batch(test.output.database, test.message)) << test.message;
        EXPECT_EQ(test.counts(), step.counts);
        const database_reader db(test.file);
        // Ordering by module_id shows the rows in the order they were added, so a row that lost
        // its id and was inserted anew would move to the end.
        EXPECT_EQ(db.rows("SELECT member, archive_size, status, layout FROM modules"
                          " WHERE path = 'songs.zip' ORDER BY module_id"),
                  step.rows);
        // No child row outlives its module row.
        EXPECT_EQ(db.rows("SELECT (SELECT count(*) FROM samples) ="
                          " (SELECT ifnull(sum(layout), 0) FROM modules WHERE status = 'ok')"
                          " AND NOT EXISTS (SELECT 1 FROM notes"
                          " WHERE module_id NOT IN (SELECT module_id FROM modules))"),
                  "1");
    }
}

TEST_F(archive_test, TheRowsFollowWhatTheArchiveHolds) {
    const module_result plain = analysed_result("songs.zip", tiny_module(), 7);
    const module_result a = member_result("songs.zip", {"a.mod"});
    // The 15-sample module lets the expected rows tell this member from the others, which all have
    // 31.
    const module_result c = member_result("songs.zip", {"c.mod"}, damaged_module());
    run_steps(*this, {
        {"read as a plain file", [&](archive_test& t) { t.write(plain); }, "1/0/0/0/0",
         "NULL|NULL|ok|31"},
        {"read as an archive: the members take the plain row's place",
         [&](archive_test& t) {
             // The second member lies in an archive inside the archive, so its name is a list of
             // two. Two rows are added and the plain row, whose member is NULL, is the one
             // removed.
             t.read_archive("songs.zip", {a, member_result("songs.zip", {"inner.zip", "b.mod"})},
                            true);
         },
         "2/0/0/1/0", "[\"a.mod\"]|5000|ok|31\n[\"inner.zip\",\"b.mod\"]|5000|ok|31"},
        {"one member as it was, one gone, one new",
         [&](archive_test& t) { t.read_archive("songs.zip", {a, c}, true); }, "1/0/1/1/0",
         "[\"a.mod\"]|5000|ok|31\n[\"c.mod\"]|5000|ok|15"},
        {"the archive changed, cut short after its first member: the others stay",
         [&](archive_test& t) {
             // The size 6000 makes a.mod an update. As the reading is not complete, c.mod keeps
             // its row with the old size 5000, and nothing is counted as removed.
             t.read_archive("songs.zip", {member_result("songs.zip", {"a.mod"}, tiny_module(), 6000)},
                            false);
         },
         "0/1/0/0/0", "[\"a.mod\"]|6000|ok|31\n[\"c.mod\"]|5000|ok|15"},
        {"a member known unchanged keeps its row",
         [&](archive_test& t) {
             ASSERT_TRUE(begin_archive(t.output, "songs.zip", t.message));
             // The result has no analysis, and still the row stays "ok" with 15 samples, because
             // nothing of it is written. It does mark c.mod as seen; a.mod was not, and is removed
             // at the end.
             t.write(member_error("songs.zip", {"c.mod"}, ""), true);
             ASSERT_TRUE(end_archive(t.output, true, t.message));
         },
         "0/0/1/1/0", "[\"c.mod\"]|5000|ok|15"},
        {"two members of one name: the first keeps the row",
         [&](archive_test& t) {
             // The second c.mod holds the 31-sample module. The layout staying at 15 shows that it
             // did not overwrite the first, and both are counted as unchanged.
             t.read_archive("songs.zip", {c, member_result("songs.zip", {"c.mod"})}, true);
         },
         "0/0/2/0/0", "[\"c.mod\"]|5000|ok|15"},
        {"read as a plain file again: the members go",
         [&](archive_test& t) { t.write(plain); }, "1/0/0/1/0", "NULL|NULL|ok|31"},
    });
}

TEST_F(archive_test, AnArchivesOwnErrorRowStaysBesideTheMembersReadBeforeIt) {
    const module_result a = member_result("songs.zip", {"a.mod"});
    run_steps(*this, {
        {"read whole",
         [&](archive_test& t) {
             t.read_archive("songs.zip", {a, member_result("songs.zip", {"b.mod"})}, true);
         },
         "2/0/0/0/0", "[\"a.mod\"]|5000|ok|31\n[\"b.mod\"]|5000|ok|31"},
        {"damaged after its first member",
         [&](archive_test& t) {
             // The error belongs to the archive, so its member is NULL and it gets a third row.
             // b.mod was not reached; the incomplete reading leaves it in place.
             t.read_archive("songs.zip", {a, error_result("songs.zip", "damaged")}, false);
         },
         "0/0/1/0/1",
         "[\"a.mod\"]|5000|ok|31\n[\"b.mod\"]|5000|ok|31\nNULL|NULL|error|NULL"},
        {"read whole again, with an error of one member",
         [&](archive_test& t) {
             // The complete reading removes the archive's own error row, as it was not written
             // again. b.mod now fails: its row is replaced, but it counts as failed and not as
             // updated.
             t.read_archive("songs.zip", {a, member_error("songs.zip", {"b.mod"}, "cut short")},
                            true);
         },
         "0/0/1/1/1", "[\"a.mod\"]|5000|ok|31\n[\"b.mod\"]|5000|error|NULL"},
    });
}

TEST_F(archive_test, KnowsTheArchivesThatNeedNotBeReadAgain) {
    struct unchanged_case {
        const char* what;
        std::function<void(archive_test&, const std::string&)> store;
        std::int64_t size;
        std::int64_t mtime_ns;
        std::int64_t members;  // what known_unchanged_archive finds, 0 for false
        bool plain_unchanged;  // file_unchanged for the path as a plain file of 5190 bytes
    };
    const auto members_ok = [](archive_test& t, const std::string& path) {
        t.read_archive(path, {member_result(path, {"a.mod"}), member_result(path, {"b.mod"})},
                       true);
    };
    // An archive may be skipped only if its size and time match and each row of its path is a good
    // member row. The cases start from one that qualifies and then break one condition at a time.
    const unchanged_case cases[] = {
        {"every member as it was", members_ok, 5000, 7, 2, false},
        {"the archive's size differs", members_ok, 5001, 7, 0, false},
        {"its time differs", members_ok, 5000, 8, 0, false},
        {"a member's error row",
         [](archive_test& t, const std::string& path) {
             t.read_archive(path, {member_result(path, {"a.mod"}), member_error(path, {"b.mod"}, "x")},
                            true);
         },
         5000, 7, 0, false},
        {"the archive's own error row",
         [](archive_test& t, const std::string& path) {
             t.read_archive(path, {member_result(path, {"a.mod"}), error_result(path, "damaged")},
                            false);
         },
         5000, 7, 0, false},
        {"a plain file's row beside members",
         [](archive_test& t, const std::string& path) {
             // The incomplete reading keeps the plain row beside the new member. With such a
             // mixture the path passes neither as an unchanged archive nor as an unchanged plain
             // file, though the plain row has just the size and time asked for.
             t.write(analysed_result(path, tiny_module(), 7));
             t.read_archive(path, {member_result(path, {"a.mod"})}, false);
         },
         5000, 7, 0, false},
        {"a plain file's row",
         [](archive_test& t, const std::string& path) {
             // Size 5190 and time 7 match this row exactly, so only the missing member can keep it
             // from passing as an archive. As a plain file it is unchanged.
             t.write(analysed_result(path, tiny_module(), 7));
         },
         5190, 7, 0, true},
        {"nothing", [](archive_test&, const std::string&) {}, 5000, 7, 0, false},
    };
    // Each case under a path of its own, all in one database.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        cases[i].store(*this, "case" + std::to_string(i) + ".zip");
    }
    std::string summary;
    // Closing commits what is still in the batch, so the lookup below sees the rows of each case.
    ASSERT_TRUE(close_database_output(output, {}, false, true, message, summary)) << message;
    index_lookup lookup;
    ASSERT_TRUE(open_index_lookup(lookup, file, message)) << message;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const unchanged_case& c = cases[i];
        const std::string path = "case" + std::to_string(i) + ".zip";
        // Starting from -1 shows that the call sets the count itself, to 0 when it answers false.
        std::int64_t members = -1;
        EXPECT_EQ(known_unchanged_archive(&lookup, path, c.size, c.mtime_ns, members),
                  c.members > 0)
            << c.what;
        EXPECT_EQ(members, c.members) << c.what;
        EXPECT_EQ(file_unchanged(lookup, path, 5190, 7), c.plain_unchanged) << c.what;
    }
    std::int64_t members = -1;
    // A null lookup is allowed and means that nothing is known, so the archive has to be read.
    EXPECT_FALSE(known_unchanged_archive(nullptr, "case0.zip", 5000, 7, members));
    EXPECT_EQ(members, 0);
    close_index_lookup(lookup);
}

TEST_F(archive_test, AnArchiveGoesInOneTransactionHoweverManyMembersItHas) {
    // This plain file opens the batch before the archive begins. It stays uncommitted along with
    // the members, so the reader below finds 0 rows and not 1.
    write(analysed_result("before.mod", tiny_module()));
    const database_reader db(file);
    // One more than a batch takes, so that a commit by count alone would fall in the middle of the
    // archive.
    const std::int32_t member_count = modules_per_transaction + 1;
    ASSERT_TRUE(begin_archive(output, "songs.zip", message)) << message;
    // The module is analysed once and the result reused. The list needs one name from the start,
    // because the loop assigns to `member[0]`.
    module_result member = member_result("songs.zip", {""});
    for (std::int32_t i = 0; i < member_count; ++i) {
        member.member[0] = std::to_string(i) + ".mod";
        write(member);
    }
    // A batch full many times over, and still nothing committed.
    EXPECT_EQ(sqlite3_get_autocommit(output.database.connection), 0);
    EXPECT_EQ(db.rows("SELECT count(*) FROM modules"), "0");
    ASSERT_TRUE(end_archive(output, true, message)) << message;
    // The batch, full, is committed at the archive's end.
    EXPECT_NE(sqlite3_get_autocommit(output.database.connection), 0);
    // count(DISTINCT member) skips NULL, so before.mod is in the first figure only. That explains
    // the difference of one between the two.
    EXPECT_EQ(db.rows("SELECT count(*), count(DISTINCT member) FROM modules"),
              std::to_string(member_count + 1) + "|" + std::to_string(member_count));
    EXPECT_EQ(counts(), std::to_string(member_count + 1) + "/0/0/0/0");
}

TEST(database_refusal, FilesThatAreNotOursAreLeftUntouched) {
    struct refusal_case {
        const char* name;
        const char* sql;            // run on a new SQLite file; nullptr: raw bytes instead
        const char* reason_part;
    };
    // Each case gets past the checks that stop the ones above it: file format, foreign tables,
    // application id, version, then the set of tables. The last case has the four tables that
    // suffice for version 1, but version 2 also needs `songs`.
    const refusal_case cases[] = {
        {"not SQLite", nullptr, "not an SQLite database"},
        {"tables of another program", "CREATE TABLE t (x)", "of other tables"},
        {"another application_id", "PRAGMA application_id = 7; CREATE TABLE modules (x)",
         "another program's"},
        {"a newer version of ours",
         "PRAGMA application_id = 1112959352; PRAGMA user_version = 4;"
         " CREATE TABLE modules (x)",
         "schema version 4, which this belvane-index cannot read (it reads versions 1 to 3)"},
        {"our id without a version", "PRAGMA application_id = 1112959352; CREATE TABLE t (x)",
         "schema version 0"},
        {"our id and version without our tables",
         "PRAGMA application_id = 1112959352; PRAGMA user_version = 1; CREATE TABLE t (x)",
         "without all its tables"},
        {"version 2 without its songs",
         "PRAGMA application_id = 1112959352; PRAGMA user_version = 2; CREATE TABLE modules (x);"
         " CREATE TABLE samples (x); CREATE TABLE effects (x); CREATE TABLE notes (x)",
         "without all its tables"},
    };
    // The SQL texts above spell the id out as a number. If the constant changed, they would
    // silently test a foreign id instead, so the build stops here.
    static_assert(index_application_id == 1112959352);
    for (const refusal_case& c : cases) {
        scratch_folder scratch;
        const std::filesystem::path file = scratch.path / "other.db";
        if (c.sql == nullptr) {
            write_file(file, noise_module(7, 5000, false).bytes);
        } else {
            sqlite3* connection = nullptr;
            sqlite3_open(file.c_str(), &connection);
            sqlite3_exec(connection, c.sql, nullptr, nullptr, nullptr);
            sqlite3_close(connection);
        }
        // The bytes are taken after the connection is closed, so they include what SQLite writes
        // on closing. The comparison below then sees only what the refused opening did.
        const std::string before = file_text(file);
        index_database database;
        std::string reason;
        EXPECT_EQ(open_index_database(database, file, reason), database_open_status::not_ours)
            << c.name;
        EXPECT_NE(reason.find(c.reason_part), std::string::npos) << c.name << ": " << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << c.name;
        EXPECT_EQ(file_text(file), before) << c.name;
        // This also rules out a leftover "-lock" file and SQLite's own "-wal" and "-shm" files.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path),
                                std::filesystem::directory_iterator()),
                  1)
            << c.name << ": only the file itself is left";
    }
}

TEST(database_refusal, AnEmptyFileOrEmptyDatabaseBecomesOurs) {
    scratch_folder scratch;
    const std::filesystem::path file = scratch.path / "empty.db";
    // SQLite accepts a file of zero bytes as a database without tables, so there is no content to
    // protect and the schema may be created in it.
    write_file(file, {});
    index_database database;
    std::string reason;
    ASSERT_EQ(open_index_database(database, file, reason), database_open_status::opened)
        << reason;
    EXPECT_TRUE(close_index_database(database, reason));
    const database_reader db(file);
    EXPECT_EQ(db.rows("PRAGMA application_id"), std::to_string(index_application_id));
    EXPECT_EQ(db.rows("PRAGMA user_version"), "3");
    // WAL mode is recorded in the database file, so this later connection reports it without
    // having set it.
    EXPECT_EQ(db.rows("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"),
              "effects\nmodules\nnotes\nsamples\nsongs");
}

TEST(database_refusal, AReadOnlyFileIsRefused) {
    // File modes do not stop root from writing, so the refusal could not be provoked.
    if (geteuid() == 0) GTEST_SKIP() << "root writes to read-only files; the end-to-end test drops root";
    scratch_folder scratch;
    const std::filesystem::path file = scratch.path / "collection.db";
    index_database database;
    std::string reason;
    ASSERT_EQ(open_index_database(database, file, reason), database_open_status::opened);
    ASSERT_TRUE(close_index_database(database, reason));
    // Only the file loses its write permission. The folder stays writable, so a lock file could
    // still be made there and the refusal has to come from the file itself.
    chmod(file.c_str(), 0444);
    const std::string before = file_text(file);
    EXPECT_EQ(open_index_database(database, file, reason), database_open_status::read_only);
    EXPECT_NE(reason.find("read-only"), std::string::npos) << reason;
    EXPECT_EQ(file_text(file), before);
}

// BELVANE_VERSION_1_DATABASE, tests/index_database_v1.db, was written by belvane-index of
// schema version 1 in an empty folder: `write_fixtures v1 && belvane-index --db v1.db v1`,
// so it holds the six modules of named_fixtures() under v1/. BELVANE_VERSION_2_DATABASE,
// tests/index_database_v2.db, was written the same way by belvane-index of schema version 2,
// under v2/, with the player's reading.
constexpr std::int64_t older_rows = 6;

struct older_database {
    const char* file;
    int version;
};
constexpr older_database older_databases[] = {{BELVANE_VERSION_1_DATABASE, 1},
                                              {BELVANE_VERSION_2_DATABASE, 2}};

// What an upgrade must keep of a database of `version`: every row of its tables.
std::string older_content(const database_reader& db, int version) {
    std::string content =
        db.rows("SELECT module_id, path, status, file_size, layout, tag, title, sample_bytes,"
                " header_size, calculated_size, song_length, restart_byte, stored_patterns,"
                " pattern_list, beside, unused FROM modules ORDER BY module_id") +
        db.rows("SELECT * FROM samples") + db.rows("SELECT * FROM effects") +
        db.rows("SELECT * FROM notes");
    // For version 1 the times are left out since the upgrade clears them, and the reading is left
    // out since that version has none.
    if (version >= 2) {
        content += db.rows("SELECT module_id, mtime_ns, channels, duration_ms FROM modules"
                           " ORDER BY module_id") +
                   db.rows("SELECT * FROM songs");
    }
    return content;
}

// Objects of one's own on `modules`, which the rebuild of the table must make again.
constexpr const char* own_objects =
    "CREATE INDEX own_titles ON modules (title);"
    " CREATE VIEW own_view AS SELECT path FROM modules WHERE layout = 15;"
    " CREATE TRIGGER own_trigger AFTER DELETE ON modules BEGIN SELECT 1; END;";
constexpr const char* own_schema =
    "SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE name LIKE 'own%' ORDER BY name";
constexpr const char* our_schema =
    "SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE name NOT LIKE 'own%'"
    " ORDER BY name";

// Returns void because ASSERT needs that. The connection is closed on success, so the upgrade that
// follows does not meet an open one.
void run_sql_on(const std::filesystem::path& file, const char* sql) {
    sqlite3* connection = nullptr;
    sqlite3_open(file.c_str(), &connection);
    ASSERT_EQ(sqlite3_exec(connection, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(connection);
}

TEST(database_upgrade, AnOlderDatabaseGetsTheNewSchemaAndKeepsItsRows) {
    for (const older_database& older : older_databases) {
        SCOPED_TRACE(older.file);
        scratch_folder scratch;
        const std::filesystem::path upgraded_file = scratch.path / "older.db";
        const std::filesystem::path new_file = scratch.path / "new.db";
        // The stored database is shared by the tests and must stay at its old version, so the work
        // is done on a copy.
        std::filesystem::copy_file(older.file, upgraded_file);
        run_sql_on(upgraded_file, own_objects);
        std::string content;
        std::string own;
        const std::string tiny = older.version == 1 ? "v1/tiny.mod" : "v2/tiny.mod";
        std::string tiny_time;
        {
            // The inner block ends the reader before the upgrade, so that no other connection is
            // open on the file while its tables are rebuilt.
            const database_reader db(upgraded_file);
            ASSERT_EQ(db.rows("PRAGMA user_version"), std::to_string(older.version));
            ASSERT_EQ(db.rows("SELECT count(*) FROM modules WHERE status = 'ok'"),
                      std::to_string(older_rows));
            content = older_content(db, older.version);
            own = db.rows(own_schema);
            tiny_time = db.rows("SELECT mtime_ns FROM modules WHERE path = '" + tiny + "'");
        }
        // The same call upgrades the one file and creates the other, which gives a schema to
        // compare with.
        for (const std::filesystem::path& file : {upgraded_file, new_file}) {
            index_database database;
            std::string reason;
            ASSERT_EQ(open_index_database(database, file, reason), database_open_status::opened)
                << reason;
            ASSERT_TRUE(close_index_database(database, reason)) << reason;
        }
        const database_reader upgraded(upgraded_file);
        const database_reader created(new_file);
        // The comparison includes the `sql` text, so an upgraded table must have the same
        // statement as a new one, not merely the same columns.
        EXPECT_EQ(upgraded.rows(our_schema), created.rows(our_schema));
        EXPECT_EQ(upgraded.rows(own_schema), own);
        // damaged.mod, empty.mod and noise15.mod have no M at offset 1080.
        EXPECT_EQ(upgraded.rows("SELECT count(*) FROM own_view"), "3");
        EXPECT_EQ(upgraded.rows("PRAGMA user_version"), "3");
        EXPECT_EQ(upgraded.rows("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(older_content(upgraded, older.version), content);
        EXPECT_EQ(upgraded.rows("SELECT count(*) FROM modules WHERE member IS NULL AND"
                                " archive_size IS NULL"),
                  std::to_string(older_rows));
        // Version 1 rows lack the reading, so none passes for unchanged and every file is
        // read again; version 2 rows stay as good as they were.
        EXPECT_EQ(upgraded.rows("SELECT count(mtime_ns), count(channels) FROM modules"),
                  older.version == 1 ? "0|0" : "6|2");
        index_lookup lookup;
        std::string reason;
        ASSERT_TRUE(open_index_lookup(lookup, upgraded_file, reason)) << reason;
        // Size and time are those of the stored row in both rounds. For version 1 the answer is
        // still false, because the time in the row is now NULL.
        EXPECT_EQ(file_unchanged(lookup, tiny, 5190, std::stoll(tiny_time)), older.version == 2);
        close_index_lookup(lookup);
    }
}

TEST(database_upgrade, AFailedUpgradeLeavesTheDatabaseAsItWas) {
    struct failure_case {
        older_database older;
        const char* sql;  // what makes the upgrade fail
        const char* reason_part;
    };
    const failure_case cases[] = {
        // A table of one's own under the name the step to version 2 needs.
        {older_databases[0], "CREATE TABLE songs (title TEXT)", "table songs already exists"},
        // An index of one's own under the name of the new one: the rebuilt table is undone.
        {older_databases[1], "CREATE INDEX modules_by_path ON modules (title)",
         "index modules_by_path already exists"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.sql);
        scratch_folder scratch;
        const std::filesystem::path file = scratch.path / "older.db";
        // Each case works on a fresh copy, so the object planted for one failure is not there for
        // the next.
        std::filesystem::copy_file(c.older.file, file);
        run_sql_on(file, c.sql);
        std::string content;
        std::string schema;
        {
            const database_reader db(file);
            content = older_content(db, c.older.version);
            // The whole schema is recorded, with the planted object, so both a leftover new table
            // and a lost old one would be noticed.
            schema = db.rows("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name");
        }
        index_database database;
        std::string reason;
        EXPECT_EQ(open_index_database(database, file, reason), database_open_status::failed);
        EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
        // A failed opening gives up its lock as well, so the next attempt is not reported as busy.
        EXPECT_FALSE(std::filesystem::exists(file.string() + "-lock"));
        const database_reader db(file);
        // The version must not move ahead of the tables. Otherwise the next opening would take the
        // old schema for the new one and skip the upgrade.
        EXPECT_EQ(db.rows("PRAGMA user_version"), std::to_string(c.older.version));
        EXPECT_EQ(db.rows("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name"),
                  schema);
        EXPECT_EQ(older_content(db, c.older.version), content);
        EXPECT_EQ(db.rows("PRAGMA integrity_check"), "ok");
    }
}

TEST(member_names, AreTheJsonArrayOfTheirNames) {
    struct member_case {
        std::vector<std::string> names;
        const char* json;
        bool valid;
    };
    // `valid` is about the bytes of the names, not about the JSON: an invalid name still yields a
    // usable array, with the names after it intact. Valid UTF-8 beyond ASCII is written as it is,
    // without an escape.
    const member_case cases[] = {
        {{"a.mod"}, R"(["a.mod"])", true},
        {{"inner.zip", "songs/a.mod"}, R"(["inner.zip","songs/a.mod"])", true},
        {{"caf\xC3\xA9.mod"}, "[\"caf\xC3\xA9.mod\"]", true},
        // One U+FFFD per byte that is not UTF-8, as in JSON Lines `path`.
        {{"caf\xE9.mod", "ok"}, "[\"caf\xEF\xBF\xBD.mod\",\"ok\"]", false},
        {{"\xC3"}, "[\"\xEF\xBF\xBD\"]", false},
        // JSON's escapes, in RapidJSON's spelling; DEL and '/' stay as they are.
        {{"a\"b\\c/d"}, R"(["a\"b\\c/d"])", true},
        {{"\b\t\n\f\r"}, R"(["\b\t\n\f\r"])", true},
        {{"\x01\x0B\x1F\x7F"}, "[\"\\u0001\\u000B\\u001F\x7F\"]", true},
        {{""}, R"([""])", true},
    };
    for (const member_case& c : cases) {
        // The text already there shows that the call replaces the string and does not append to
        // it.
        std::string json = "not cleared";
        EXPECT_EQ(member_json(c.names, json), c.valid) << c.json;
        EXPECT_EQ(json, c.json);
    }
}

TEST(utf8_check, TellsValidFromInvalid) {
    // The invalid ones are a lone Latin-1 byte, '/' in overlong forms of two and three bytes (C0
    // AF, E0 80 AF), the surrogate U+D800 (ED A0 80), U+110000 just past the last code point (F4
    // 90 80 80), sequences cut off after one or two bytes, and a continuation byte with no lead.
    const std::pair<const char*, bool> cases[] = {
        {"plain.mod", true},         {"caf\xC3\xA9", true},     {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x8E\xB5", true},  {"caf\xE9", false},        {"\xC0\xAF", false},
        {"\xE0\x80\xAF", false},     {"\xED\xA0\x80", false},   {"\xF4\x90\x80\x80", false},
        {"\xC3", false},             {"\xE2\x82", false},       {"\x80", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

}  // namespace
