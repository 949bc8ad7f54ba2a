#pragma once

// The health card's files: the commands that read them and the pure parsers
// that turn their bytes into key=value lines. Nothing here talks to PC/SC.

#include "manager/Contracts.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varlisk {

// Parser output as the card gives it: every line in order, duplicates and
// empty values included (a TKeyValueList would fold both away).
using TKeyValueLines = std::vector<std::pair<std::string, std::string>>;

// The list the manager reads. When a key repeats, the first line counts, as
// with a name=value text list.
TKeyValueList ToKeyValueList(const TKeyValueLines& lines);

// File selection by absolute path (P1 = 08), with the trailing Le byte.
struct TCardCommand {
    std::vector<uint8_t> apdu;
    // READ BINARY only: how many data bytes it asks for and where they go.
    size_t offset = 0;
    size_t length = 0;
};

namespace cns {
inline const std::vector<uint8_t> kSelectSerial{0x00, 0xA4, 0x08, 0x00, 0x04, 0x10, 0x00, 0x10, 0x03, 0x00};
inline const std::vector<uint8_t> kSelectPersonal{0x00, 0xA4, 0x08, 0x00, 0x04, 0x11, 0x00, 0x11, 0x02, 0x00};
inline const std::vector<uint8_t> kSelectExtended{0x00, 0xA4, 0x08, 0x00, 0x06, 0xD0,
                                                  0x00, 0xD1, 0x00, 0xD1, 0x01, 0x00};
inline const TCardCommand kReadSerial{{0x00, 0xB0, 0x00, 0x00, 0x10}, 0, 16};
inline const TCardCommand kReadPersonal[2] = {{{0x00, 0xB0, 0x00, 0x00, 0xFF}, 0, 255},
                                              {{0x00, 0xB0, 0x00, 0xFF, 0x91}, 255, 145}};
inline const TCardCommand kReadExtended[3] = {{{0x00, 0xB0, 0x00, 0x00, 0xFF}, 0, 255},
                                              {{0x00, 0xB0, 0x00, 0xFF, 0xFF}, 255, 255},
                                              {{0x00, 0xB0, 0x01, 0xFE, 0xBE}, 510, 190}};
constexpr size_t kPersonalFileSize = 401;
constexpr size_t kExtendedFileSize = 701;

// Newer cards refuse selections by absolute path until their master file is
// selected by its application name; the path is then selected relative to it
// (P1 = 09), as a published trace of a 2025 card does it.
inline const std::vector<uint8_t> kSelectMasterByName{0x00, 0xA4, 0x04, 0x00, 0x0C, 0xA0, 0x00, 0x00, 0x05,
                                                      0x30, 0x00, 0x0B, 0x10, 0x40, 0x01, 0x02, 0x1A};

// One of the three files: its absolute selection, its path for the relative
// one, the reads to use when the card does not tell the file's size, and
// where the data may go.
struct TCardFile {
    const char* path; // for messages: "1100/1102"
    const std::vector<uint8_t>* selectAbsolute;
    std::vector<uint8_t> pathBytes;
    std::vector<TCardCommand> fixedReads;
    size_t capacity; // the most bytes kept
};
inline const TCardFile kSerialFile{"1000/1003", &kSelectSerial, {0x10, 0x00, 0x10, 0x03}, {kReadSerial}, 16};
inline const TCardFile kPersonalFile{"1100/1102",
                                     &kSelectPersonal,
                                     {0x11, 0x00, 0x11, 0x02},
                                     {kReadPersonal[0], kReadPersonal[1]},
                                     kPersonalFileSize - 1};
inline const TCardFile kExtendedFile{"D000/D100/D101",
                                     &kSelectExtended,
                                     {0xD0, 0x00, 0xD1, 0x00, 0xD1, 0x01},
                                     {kReadExtended[0], kReadExtended[1], kReadExtended[2]},
                                     kExtendedFileSize - 1};

// 00 A4 09 00 Lc path: the path relative to the current (master) file.
std::vector<uint8_t> SelectRelative(const TCardFile& file);
// 00 B0 offset Le.
std::vector<uint8_t> ReadBinary(size_t offset, uint8_t length);
} // namespace cns

// The file size a selection answered with, when its file control information
// (a 62 or 6F template) holds tag 80 (data bytes) or, failing that, tag 81.
// Nothing for any other answer, malformed ones included.
std::optional<size_t> FciFileSize(std::span<const uint8_t> answer);

// Personal data record: six hex digits of total length, then up to 16 fields
// of two hex digits of length and the value. Reads up to the first zero byte.
// Clears lines first; on length digits that are not hexadecimal it throws
// ESmartCardException and the lines parsed so far stay.
void ParsePersonalData(std::string_view buffer, TKeyValueLines& lines);

// One BER item read at a 1-based position p of data. The tag is one byte,
// the length short or long form. Content that would run past the end of data
// gives an empty value and leaves p just after the length bytes; a constructed
// item leaves p on its first content byte so its children come next; a
// primitive item moves p past its content. Never reads outside data.
struct TBerItem {
    uint8_t tag = 0;
    std::string_view value;
    bool Constructed() const { return (tag & 0x20) != 0; }
};
TBerItem ReadBerItem(std::string_view data, int64_t& p);

// A constructed item being walked: its tag, the state its path led to (255
// for a path that is not recognised) and the 1-based position of its last
// content byte.
struct TMyAsnField {
    TMyAsnField(int atag, int amyTag, int64_t alen) : tag(atag), MyTag(amyTag), Len(alen) {}
    int tag;
    int MyTag;
    int64_t Len;
};

constexpr int kAsnUnknownState = 255;

// Parser state reached by entering a constructed item with this tag.
int NextAsnState(int state, int tag);
// Appends the line a primitive item produces in that state, if any.
void StoreAsnValue(int state, int tag, std::string_view value, TKeyValueLines& lines);

// Extended personal data: a BER tree under an outer SET (tag 31), walked over
// the whole buffer, trailing zeros included. Never throws; parts of the tree
// it does not recognise produce nothing.
TKeyValueLines ParseExtendedData(std::string_view buffer);

} // namespace varlisk
