// Reads a text report back and checks that a JSON line of belvane-index states the same
// figures, one by one. The report is parsed here with a cursor over its fixed layout: text
// fields are matched as bytes (they may hold any byte, line feeds included), numbers are read
// back from the report's text.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <string>

namespace json_report {

// A JSON string whose characters are all below U+0100, back to one byte per character.
inline std::string latin1_bytes(const rapidjson::Value& value) {
    const std::string utf8(value.GetString(), value.GetStringLength());
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            bytes.push_back(static_cast<char>(lead));
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
            bytes.push_back(static_cast<char>(((lead & 0x03) << 6) | (utf8[++i] & 0x3F)));
        } else {
            ADD_FAILURE() << "a text field holds a character above U+00FF";
        }
    }
    return bytes;
}

struct report_cursor {
    const std::string& text;
    std::size_t at = 0;

    // Consumes `literal`; false (and a failure) when the report does not hold it here.
    bool expect(const std::string& literal) {
        if (text.compare(at, literal.size(), literal) != 0) {
            ADD_FAILURE() << "expected \"" << literal << "\" at offset " << at << ", found \""
                          << text.substr(at, literal.size() + 20) << "\"";
            return false;
        }
        at += literal.size();
        return true;
    }
    bool skip_to_after(const std::string& literal) {
        const std::size_t found = text.find(literal, at);
        if (found == std::string::npos) {
            ADD_FAILURE() << "no \"" << literal << "\" after offset " << at;
            return false;
        }
        at = found + literal.size();
        return true;
    }
    long number() {
        const char* start = text.c_str() + at;
        char* end = nullptr;
        const long value = std::strtol(start, &end, 10);
        if (end == start) ADD_FAILURE() << "no number at offset " << at;
        at += static_cast<std::size_t>(end - start);
        return value;
    }
    bool next_is(const std::string& literal) const { return text.compare(at, literal.size(), literal) == 0; }
};

inline long json_int(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject() || !object.HasMember(key) || !object[key].IsInt()) {
        ADD_FAILURE() << "no integer \"" << key << "\"";
        return -999999;
    }
    return object[key].GetInt();
}

// Reads "-> a, b, c, \n" and compares with the array.
inline void expect_listed(report_cursor& report, const rapidjson::Value& entries) {
    report.expect("-> ");
    for (const rapidjson::Value& entry : entries.GetArray()) {
        EXPECT_EQ(report.number(), entry.GetInt());
        report.expect(", ");
    }
    report.expect("\n");
}

// The report's sections after the banner, against the JSON object of status "ok".
inline void expect_same_figures(const rapidjson::Value& json, const std::string& report_text) {
    report_cursor report{report_text};
    ASSERT_TRUE(report.skip_to_after("\n\n")) << "the banner";
    report.expect("TITLE : " + latin1_bytes(json["title"]) + "\n\n");
    report.expect("WHOLE SAMPLE SIZE ..... : ");
    EXPECT_EQ(report.number(), json_int(json, "sample_bytes"));
    report.expect("\nHEADER SIZE (HEAD+PAT). : ");
    EXPECT_EQ(report.number(), json_int(json, "header_size"));
    report.expect("\nFILE SIZE ............. : ");
    EXPECT_EQ(report.number(), json_int(json, "file_size"));
    report.expect("\nCALCULATED SIZE ....... : ");
    EXPECT_EQ(report.number(), json_int(json, "calculated_size"));
    report.expect("\n\n\nNAME                     SIZE VOL FINE LSTART LSIZE   (Nbr times used)\n");

    const rapidjson::Value& samples = json["samples"];
    EXPECT_EQ(static_cast<long>(samples.Size()), json_int(json, "layout"));
    int number = 1;
    for (const rapidjson::Value& sample : samples.GetArray()) {
        SCOPED_TRACE("sample " + std::to_string(number));
        EXPECT_EQ(json_int(sample, "number"), number++);
        std::string name = latin1_bytes(sample["name"]);
        name.resize(std::max<std::size_t>(name.size(), 23), ' ');  // the column is 23 wide
        report.expect(name);
        for (const char* key : {"size", "volume", "finetune", "loop_start", "loop_size"}) {
            EXPECT_EQ(report.number(), json_int(sample, key)) << key;
        }
        report.skip_to_after("(");
        EXPECT_EQ(report.number(), json_int(sample, "uses"));
        report.expect(")\n");
    }

    report.expect("\n\nSIZE OF THE PATTERN LIST : ");
    const long song_length = report.number();
    EXPECT_EQ(song_length, json_int(json, "song_length"));
    report.expect("\n\"NOISETRACKER BYTE\" : ");
    EXPECT_EQ(report.number(), json_int(json, "restart_byte"));
    report.expect("\nPATTERN LIST :");
    const rapidjson::Value& list = json["pattern_list"];
    ASSERT_EQ(list.Size(), 128u);
    for (long i = 0; i < song_length; ++i) {
        if (i % 10 == 0) report.expect("\n");
        EXPECT_EQ(report.number(), list[static_cast<rapidjson::SizeType>(i)].GetInt()) << "entry " << i;
        report.expect(", ");
    }
    report.expect("\n");
    if (report.next_is("\nfollowing(s)")) {
        report.expect("\nfollowing(s) pattern(s) is/are beside the pattern list :\n");
        expect_listed(report, json["beside"]);
    } else {
        EXPECT_EQ(json["beside"].Size(), 0u);
    }
    report.expect("\nNUMBER OF PATTERNS STORED : ");
    EXPECT_EQ(report.number(), json_int(json, "stored_patterns"));
    report.expect("\n");
    if (report.next_is("\nthere is/are ")) {
        report.expect("\nthere is/are ");
        EXPECT_EQ(report.number(), static_cast<long>(json["unused"].Size()));
        report.expect(" unused pattern(s) :\n");
        expect_listed(report, json["unused"]);
    } else {
        EXPECT_EQ(json["unused"].Size(), 0u);
    }

    // Each effects line: a left command (0 to D, then F twice: speed, BPM) and E0 to EF.
    report.expect("\n\nPROTRACKER EFFECTS USED :\n");
    const char* left_keys[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C",
                               "D", "F_speed", "F_bpm"};
    const char* hex = "0123456789ABCDEF";
    const rapidjson::Value& effects = json["effects"];
    EXPECT_EQ(effects.MemberCount(), 32u);
    for (int line = 0; line < 16; ++line) {
        report.skip_to_after("] : ");
        EXPECT_EQ(report.number(), json_int(effects, left_keys[line])) << left_keys[line];
        report.skip_to_after("] : ");
        const std::string right = std::string("E") + hex[line];
        EXPECT_EQ(report.number(), json_int(effects, right.c_str())) << right;
        report.expect("\n");
    }

    report.expect("\n\nNOTES USED IN PATTERNS :\nno note : ");
    const rapidjson::Value& notes = json["notes"];
    EXPECT_EQ(notes.MemberCount(), 38u);
    EXPECT_EQ(report.number(), json_int(notes, "none"));
    report.expect("\n");
    const char* semitones[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    for (const char* semitone : semitones) {
        for (const char octave : {'3', '4', '5'}) {
            const std::string name = std::string(semitone) + octave;
            report.expect(name + " : ");
            while (report.next_is(" ")) report.expect(" ");
            EXPECT_EQ(report.number(), json_int(notes, name.c_str())) << name;
            report.expect(octave == '5' ? "\n" : "   | ");
        }
    }
    report.expect("unknown not empty notes : ");
    EXPECT_EQ(report.number(), json_int(notes, "unknown"));
    report.expect("\n");
    EXPECT_EQ(report.at, report_text.size()) << "nothing follows the notes table";
}

}  // namespace json_report
