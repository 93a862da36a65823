// Reading belvane-index's JSON Lines back: the exact bytes of a line's path and member names,
// which the line holds as text and, where they are not UTF-8, in hex beside it.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <vector>

// "636166e9" gives the four bytes "caf\xE9".
inline std::string bytes_of_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::string path_bytes(const rapidjson::Value& line) {
    if (line.HasMember("path_hex")) return bytes_of_hex(line["path_hex"].GetString());
    return line["path"].GetString();
}

// The member names as the archive holds them; empty for a plain file.
inline std::vector<std::string> member_bytes(const rapidjson::Value& line) {
    std::vector<std::string> names;
    const char* key = line.HasMember("member_hex") ? "member_hex" : "member";
    if (!line.HasMember(key)) return names;
    for (const rapidjson::Value& name : line[key].GetArray()) {
        names.push_back(line.HasMember("member_hex") ? bytes_of_hex(name.GetString())
                                                     : std::string(name.GetString()));
    }
    return names;
}
