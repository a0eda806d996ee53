/*
 * Turns file name bytes into UTF-16 or a JSON string by walking them with one shared, strict UTF-8
 * decoder. When the decoder returns 0, both walks emit a substitute for a single byte and try
 * again at the next one, so they always move forward and can pick up valid text after a bad byte.
 */
#include "PathText.h"

#include <cstdio>

namespace cli {

size_t PathText::Sequence(const std::string& bytes, size_t at, char32_t& value)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    // C0, C1 and F5..FF lead no valid sequence; overlong and surrogate values
    // are refused below.
    size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || bytes.size() - at < length)
        return 0;
    // The shift leaves the lead byte's payload, 5, 4 or 3 bits for lengths 2, 3 and 4: E2 82 AC
    // starts as 2, becomes 0x82, then 0x20AC.
    value = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (byte(at + k) & 0x3F);
    }
    // Indexed by sequence length: E0 80 80 decodes to 0, which is below 0x800 and so refused as
    // overlong.
    static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    bool valid = value >= kSmallest[length] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    return valid ? length : 0;
}

std::u16string PathText::Wide(const std::string& bytes)
{
    std::u16string wide;
    for (size_t at = 0; at < bytes.size();) {
        char32_t value;
        size_t used = Sequence(bytes, at, value);
        if (used == 0) {
            wide += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[at]));
            used = 1;
        } else if (value >= 0x10000) {
            // Values above 0xFFFF need a surrogate pair: U+1F600 leaves 0xF600, which gives D83D
            // and DE00.
            wide += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(value);
        }
        at += used;
    }
    return wide;
}

std::string PathText::Json(const std::string& bytes)
{
    std::string json = "\"";
    for (size_t at = 0; at < bytes.size();) {
        char32_t value;
        size_t used = Sequence(bytes, at, value);
        if (used == 0) {
            json += "\xEF\xBF\xBD"; // U+FFFD
            used = 1;
        } else if (value == '"' || value == '\\') {
            json += '\\';
            json += static_cast<char>(value);
        } else if (value < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(value));
            json += escape;
        } else {
            json.append(bytes, at, used);
        }
        at += used;
    }
    return json + "\"";
}

} // namespace cli
