// File names as bytes and the UTF-16 that carries them through the wide calls:
// valid UTF-8 as its UTF-16, every other byte as U+DC00 + byte. Shared by the
// tests of the library's code pages and of the command's own conversion,
// which must follow the same rule.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct FileNameCase {
    const char* what;
    std::string bytes;
    std::u16string wide;
};

inline const std::vector<FileNameCase>& FileNameCases()
{
    static const std::vector<FileNameCase> cases = {
        {"empty", "", u""},
        {"ascii", "song 01.wav", u"song 01.wav"},
        {"two-byte", "caf\xC3\xA9", u"caf\u00E9"},
        {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
        {"four-byte", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"latin-1", "caf\xE9.wav", u"caf\xDCE9.wav"},
        {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
        {"overlong two-byte", "\xC1\xBF", u"\xDCC1\xDCBF"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
        {"overlong four-byte", "\xF0\x80\x80\xAF", u"\xDCF0\xDC80\xDC80\xDCAF"},
        {"truncated at the end", "a\xE2\x82", u"a\xDCE2\xDC82"},
        {"truncated before ascii", "\xE2\x82x", u"\xDCE2\xDC82x"},
        {"truncated four-byte", "\xF0\x9F\x8E", u"\xDCF0\xDC9F\xDC8E"},
        {"lead before a valid sequence", "\xE2\xC3\xA9", u"\xDCE2\u00E9"},
        {"encoded high surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"encoded escape", "\xED\xB3\xA9", u"\xDCED\xDCB3\xDCA9"},
        {"lone continuation bytes", "\x80\xBF", u"\xDC80\xDCBF"},
        {"FF and FE", "\xFF\xFE", u"\xDCFF\xDCFE"},
        {"F5 lead", "\xF5\x80\x80\x80", u"\xDCF5\xDC80\xDC80\xDC80"},
        {"DEL", "\x7F", u"\x7F"},
        {"mixed", "\xE9\xC3\xA9\xFF\xF0\x9F\x8E\xB5\x80" "a",
         u"\xDCE9\u00E9\xDCFF\U0001F3B5\xDC80" "a"},
    };
    return cases;
}

// Every byte string of up to two bytes, and the strings of four bytes over
// the bytes that start, continue or break sequences.
inline std::vector<std::string> ManyFileNames()
{
    std::vector<std::string> names;
    for (int a = 0; a < 256; ++a) {
        names.push_back(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b)
            names.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    const unsigned char edges[] = {'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                   0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (auto a : edges)
        for (auto b : edges)
            for (auto c : edges)
                for (auto d : edges)
                    names.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                     static_cast<char>(d)});
    return names;
}

} // namespace testing_support
