#include "TerminalText.h"

#include <unistd.h>

#include <cstdio>

namespace {

// The length of the UTF-8 sequence that begins at text[at], or 0 when none does: a lead
// byte, its continuation bytes, and neither an overlong form nor a surrogate nor past U+10FFFF.
size_t sequenceLength(const std::string& text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    // Leads 0x80 to 0xC1 give 0: continuation bytes cannot start a sequence, and 0xC0 or 0xC1
    // could only start an overlong two-byte form.
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (size_t i = 1; i < length; i++) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    }
    unsigned char second = length > 1 ? byte(at + 1) : 0;
    // The second byte bounds what the lead alone cannot. After E0 it must be at least A0, else the
    // form is overlong below U+0800. After ED it must be at most 9F, else it encodes a surrogate.
    // After F0 it must be at least 90, else the form is overlong. After F4 it must be at most 8F,
    // else the value passes U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
        return 0;
    }
    return length;
}

void appendEscape(String8& out, const char* form, unsigned value) {
    char escape[8];
    int n = std::snprintf(escape, sizeof(escape), form, value);
    out.append(escape, static_cast<size_t>(n));
}

}  // namespace

String8 escapeControls(const String8& text) {
    const std::string& bytes = text.string();
    String8 out;
    for (size_t at = 0; at < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[at]);
        size_t length = sequenceLength(bytes, at);
        // A backslash is doubled so that an escape in the output cannot be mistaken for a
        // backslash typed in the text; its length is already 1.
        if (c == '\\') {
            out.append("\\\\");
        } else if (length == 0 || c < 0x20 || c == 0x7F) {
            appendEscape(out, "\\x%02x", c);
            // A bad byte is escaped alone and the walk resumes at the next one, so 0xFF followed
            // by 'a' gives \xff then a.
            length = 1;
        } else if (c == 0xC2 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0) {
            // U+0080 to U+009F, CSI (U+009B) among them.
            appendEscape(out, "\\u%04x", static_cast<unsigned char>(bytes[at + 1]));
        } else {
            out.append(bytes.data() + at, length);
        }
        at += length;
    }
    return out;
}

String8 shownOnOutput(const String8& text) {
    // Being static, the check runs on the first call only; a later change of where standard output
    // goes is not seen.
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal ? escapeControls(text) : text;
}
