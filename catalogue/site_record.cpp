// The record in the site's mark file, and the counts of files it is checked with.
#include "catalogue/site_record.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "catalogue/site_files.hpp"
#include "catalogue/site_names.hpp"
#include "preview/preview.hpp"
#include "catalogue/site_folder.hpp"

namespace belvane {

namespace {

// Turns a site_record into the text of the site's mark file and back, and tells from a kept record
// whether the site can stay as it is. The text is the mark, a heading, then "key value" lines in a
// fixed order; site_record_text and parse_site_record must agree on that order, so they change
// together. site_is_current first compares the kept record with the one of this run, then its
// counts with what count_own_entries finds in the folders.
constexpr std::string_view record_heading = "What the pages were made from:\n";

// "key value\n" at `at`; false when the line is not of that key.
bool take_line(std::string_view text, std::size_t& at, std::string_view key, std::string& value) {
    // A last line without its newline is refused, so a record cut short inside a line does not
    // parse.
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(at, end - at);
    // The size is tested first so that line[key.size()] is in range. The test for the space keeps
    // the key "files" from taking a line such as "files-x 3".
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') {
        return false;
    }
    // The value may be empty: "database " gives "". `at` moves only when the line was taken.
    value.assign(line.substr(key.size() + 1));
    at = end + 1;
    return true;
}

// The whole value must be a decimal number that fits 64 bits: "12x" stops from_chars before the
// end and is refused, as is an empty value. `at` has by then passed the line, so a caller cannot
// try the same line again.
bool take_number(std::string_view text, std::size_t& at, std::string_view key, std::int64_t& value) {
    std::string digits;
    if (!take_line(text, at, key, digits)) return false;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size();
}

// lstat does not follow a symbolic link, so a link to a file does not count as a file here.
bool is_file(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

// Values go in unescaped, one a line, so `database` and `settings` must hold no newline for the
// text to be read back.
std::string site_record_text(const site_record& record) {
    std::string text(site_mark_text);
    text += record_heading;
    text += "database " + record.database + "\n";
    text += "change " + std::to_string(record.change) + "\n";
    text += "settings " + record.settings + "\n";
    text += "module-pages " + std::to_string(record.module_pages) + "\n";
    text += "rows-pages " + std::to_string(record.rows_pages) + "\n";
    text += "group-pages " + std::to_string(record.group_pages) + "\n";
    text += "table-parts " + std::to_string(record.table_parts) + "\n";
    text += "previews " + std::to_string(record.previews) + "\n";
    text += "files " + std::to_string(record.files) + "\n";
    return text;
}

// Fields are filled as their lines are taken, so after false `record` may be partly overwritten.
bool parse_site_record(std::string_view text, site_record& record) {
    const std::string_view head = site_mark_text;
    if (text.substr(0, head.size()) != head) return false;
    std::size_t at = head.size();
    if (text.substr(at, record_heading.size()) != record_heading) return false;
    at += record_heading.size();
    // The && chain takes the lines strictly in the order written. The last test refuses anything
    // after the "files" line.
    return take_line(text, at, "database", record.database) &&
           take_number(text, at, "change", record.change) &&
           take_line(text, at, "settings", record.settings) &&
           take_number(text, at, "module-pages", record.module_pages) &&
           take_number(text, at, "rows-pages", record.rows_pages) &&
           take_number(text, at, "group-pages", record.group_pages) &&
           take_number(text, at, "table-parts", record.table_parts) &&
           take_number(text, at, "previews", record.previews) &&
           take_number(text, at, "files", record.files) && at == text.size();
}

bool read_site_record(const std::string& folder, site_record& record) {
    const std::string path = folder + "/" + site_mark_file;
    // With O_NOFOLLOW a symbolic link in the mark file's place fails to open, and the site then
    // counts as having no record.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return false;
    constexpr std::size_t largest = 4096;  // far more than any record
    std::string text(largest, '\0');
    std::size_t done = 0;
    bool read_whole = false;
    for (;;) {
        const ssize_t got = read(descriptor, text.data() + done, largest - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Only a read of 0 bytes proves that the end was reached; an error leaves read_whole
            // false.
            read_whole = got == 0;
            break;
        }
        done += static_cast<std::size_t>(got);
        // A full buffer ends the loop with read_whole still false, so 4095 bytes is the longest
        // file accepted.
        if (done == largest) break;
    }
    close(descriptor);
    // Without this cut the unused zero bytes would follow the last line, and parse_site_record
    // would refuse the text.
    text.resize(done);
    return read_whole && parse_site_record(text, record);
}

bool write_site_record(const std::string& folder, const site_record* record, std::string& reason) {
    // Without a record the file holds the mark alone, which parse_site_record refuses for want of
    // the heading: the folder stays marked, but cannot be taken as current.
    const std::string text = record != nullptr ? site_record_text(*record) : std::string(site_mark_text);
    return write_if_changed(folder + "/" + site_mark_file, text, reason) != file_outcome::failed;
}

std::int64_t count_own_entries(const std::string& folder, bool (*is_ours)(std::string_view)) {
    DIR* listing = opendir(folder.c_str());
    // -1 differs from the count of even an empty folder, so a folder that cannot be listed never
    // passes for one with no files.
    if (listing == nullptr) return -1;
    std::int64_t count = 0;
    while (const dirent* entry = readdir(listing)) {
        if (is_ours(entry->d_name)) ++count;
    }
    closedir(listing);
    return count;
}

// Everything besides the database that shapes every page: a change of any of it writes them all.
std::string site_settings_text(const catalogue_settings& settings, const site_assets& assets,
                          const database_features& features) {
    std::string text = std::string("belvane-index ") + BELVANE_CATALOGUE_VERSION + " assets " +
                       assets.stylesheet + " " + assets.script + " " + assets.icon;
    // The length of the previews counts only while they are on; changing it with previews off
    // leaves the text, and so the pages, as they are.
    text += settings.previews ? " previews " + std::to_string(settings.preview_seconds) : " no-previews";
    text += " features ";
    // One digit a feature, in this order: member and verdict alone give "100010". Another order
    // would make kept records differ.
    for (const bool feature : {features.member, features.file_hash, features.music_hash,
                               features.sample_hash, features.verdict, features.changes}) {
        text += feature ? '1' : '0';
    }
    return text;
}


// Whether the site is still what its record says it was made from, as far as a look at its
// folders tells without reading a page: the same database at the same change, the same
// settings, and as many files of each kind as were written (none deleted by hand).
bool site_is_current(const catalogue_settings& settings, const site_record& now,
                     const site_record& kept, const site_assets& assets) {
    // An empty database name never matches, not even another empty one. These comparisons come
    // first because they need no look at the disk.
    if (now.database.empty() || kept.database != now.database || kept.change != now.change ||
        kept.settings != now.settings) {
        return false;
    }
    const std::string& folder = settings.folder;
    constexpr const char audio_folder[] = "audio";  // the previews, beside the pages
    for (const std::string& file : {std::string(overview_file), std::string(table_file),
                                    std::string(table_data_file)}) {
        if (!is_file(folder + "/" + file)) return false;
    }
    for (const std::string* asset : {&assets.stylesheet, &assets.script, &assets.icon}) {
        if (!is_file(folder + "/" + asset_folder + "/" + *asset)) return false;
    }
    // The counts must be equal, so an added file with a name of ours makes the site out of date
    // just as a deleted one does. Previews are counted only when the settings ask for them.
    return count_own_entries(folder + "/" + module_folder, is_module_page_name) == kept.module_pages &&
           count_own_entries(folder + "/" + rows_folder, is_rows_page_name) == kept.rows_pages &&
           count_own_entries(folder + "/" + group_folder, is_group_page_name) == kept.group_pages &&
           count_own_entries(folder + "/" + table_part_folder, is_table_part_name) == kept.table_parts &&
           (!settings.previews ||
            count_own_entries(folder + "/" + audio_folder, is_preview_file_name) == kept.previews);
}

}  // namespace belvane
