// The links of a catalogue as a reader meets them: from index.html, every href and src of each
// page reached, and, in the table's data (modules.js and its parts), the page of each row and
// the parts it names. Shared by the rename hook, which looks after every rename, and the tests.
#pragma once

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace site_links {

inline std::string whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every file of a site with its bytes; of the site's record, what it says before the times of
// the site's folders, the one part that differs between two sites of one database.
inline std::map<std::string, std::string> site_files(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[std::filesystem::relative(entry.path(), folder).string()] = whole_file(entry.path());
        }
    }
    std::string& record = files[".belvane-catalogue"];
    const std::size_t times = record.find("\nfolder-times ");
    if (times != std::string::npos) record.erase(times);
    // The key of the places the links are made from names the site's own folder too.
    const std::size_t places = record.find(" places ");
    if (places != std::string::npos) record.erase(places, 8 + 16);
    return files;
}

inline std::string unescaped(std::string_view value) {
    std::string out;
    for (std::size_t at = 0; at < value.size(); ++at) {
        bool replaced = false;
        for (const auto& [entity, text] : {std::pair<std::string_view, char>{"&amp;", '&'}, {"&lt;", '<'},
                                           {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}}) {
            if (value.substr(at, entity.size()) == entity) {
                out += text;
                at += entity.size() - 1;
                replaced = true;
                break;
            }
        }
        if (replaced) continue;
        if (value[at] == '%' && at + 2 < value.size()) {
            out += static_cast<char>(std::stoi(std::string(value.substr(at + 1, 2)), nullptr, 16));
            at += 2;
            continue;
        }
        out += value[at];
    }
    return out;
}

// The targets of a page's links, relative to the site's folder; "" for one that leads out.
inline std::vector<std::string> links_of(const std::string& page, const std::string& bytes) {
    std::vector<std::string> targets;
    const std::filesystem::path folder = std::filesystem::path(page).parent_path();
    const auto add = [&](const std::filesystem::path& from, std::string target) {
        target = target.substr(0, target.find('#'));
        if (target.empty()) return;
        const bool outside = target.front() == '/' || target.find(':') != std::string::npos;
        const std::string normal = (from / target).lexically_normal().string();
        targets.push_back(outside || normal.starts_with("..") ? "" : normal);
    };
    if (page.ends_with(".html")) {
        for (std::size_t at = bytes.find('<'); at != std::string::npos; at = bytes.find('<', at + 1)) {
            const std::size_t end = bytes.find('>', at);
            if (end == std::string::npos) break;
            const std::string_view tag = std::string_view(bytes).substr(at, end - at);
            // A link to a file of the collection, outside the site (check_links.mjs opens it).
            if (tag.find(" rel=\"external\"") != std::string_view::npos) continue;
            for (const std::string_view attribute : {" href=\"", " src=\""}) {
                for (std::size_t found = tag.find(attribute); found != std::string_view::npos;
                     found = tag.find(attribute, found + 1)) {
                    const std::size_t start = found + attribute.size();
                    const std::size_t stop = tag.find('"', start);
                    if (stop != std::string_view::npos) add(folder, unescaped(tag.substr(start, stop - start)));
                }
            }
        }
    } else if (page == "modules.js" || page.starts_with("table/")) {
        // Each row's page, first in its line; the parts, in the line that names them. Both are
        // links of the table's page, which is in the site's folder itself.
        for (std::size_t at = bytes.find("\n[\""); at != std::string::npos; at = bytes.find("\n[\"", at + 1)) {
            const std::size_t stop = bytes.find('"', at + 3);
            if (stop != std::string::npos) add("modules", bytes.substr(at + 3, stop - at - 3));
        }
        constexpr std::string_view parts = "window.belvaneModuleParts = [";
        const std::size_t line = bytes.find(parts);
        if (line != std::string::npos) {
            const std::size_t end = bytes.find(']', line);
            for (std::size_t at = bytes.find('"', line); at != std::string::npos && at < end;
                 at = bytes.find('"', at + 1)) {
                const std::size_t stop = bytes.find('"', at + 1);
                add("", bytes.substr(at + 1, stop - at - 1));
                at = stop;
            }
        }
    }
    return targets;
}

// Each link of each page that index.html reaches and that leads to no file, as
// "page: target"; none when there is no index.html (nothing reaches anything).
inline std::vector<std::string> broken_links(const std::filesystem::path& site) {
    std::vector<std::string> broken;
    std::set<std::string> seen{"index.html"};
    std::deque<std::string> pages;
    if (std::filesystem::is_regular_file(site / "index.html")) pages.push_back("index.html");
    while (!pages.empty()) {
        const std::string page = pages.front();
        pages.pop_front();
        for (const std::string& target : links_of(page, whole_file(site / page))) {
            if (target.empty()) {
                broken.push_back(page + ": a link out of the site");
                continue;
            }
            std::error_code error;
            if (!std::filesystem::is_regular_file(site / target, error)) {
                broken.push_back(page + ": " + target);
            } else if (seen.insert(target).second) {
                pages.push_back(target);
            }
        }
    }
    return broken;
}

}  // namespace site_links
