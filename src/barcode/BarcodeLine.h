#pragma once

// Cuts a barcode scanner's serial stream into scanned lines. Scanners in
// serial mode end each scan with a suffix the desk chooses (CR, LF, CR LF or
// TAB) and may put an AIM symbology identifier ("]A0", "]C0") in front; at
// 9600 baud the bytes arrive one at a time, over USB in one piece. The same
// bytes give the same lines however they were split.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varlisk {

// A scanned line without its AIM identifier and the blanks around it.
std::string CleanScannedLine(std::string_view line);

class TBarcodeFramer {
public:
    // A personal fiscal code needs 16 characters; a line this long is
    // already something else, and a scanner sending noise without a suffix
    // must not grow the buffer.
    static constexpr size_t kMaxLine = 128;

    struct Line {
        std::string text;      // cleaned; empty when overlong
        bool overlong = false; // longer than kMaxLine: reported once, its bytes skipped up to the suffix
        bool operator==(const Line&) const = default;
    };
    using Lines = std::vector<Line>;

    // Appends the lines the bytes complete, in order. Lines that are empty
    // once cleaned (the LF of a CR LF, a suffix alone) are not lines.
    void Feed(std::string_view bytes, Lines& lines);
    // Forgets a line in progress (the port was reopened).
    void Reset();
    bool InLine() const { return !fBuffer.empty() || fSkipping; }

private:
    std::string fBuffer;
    bool fSkipping = false;
};

} // namespace varlisk
