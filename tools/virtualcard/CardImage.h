#pragma once

// A health card made from a small text description, answering command APDUs
// the way the real card does.
//
// Description (UTF-8; stored on the card as Windows-1252):
//
//   # comment
//   [card]
//   atr = 3B 88 80 01 56 4B 33 54 53 2D 30 31 0C   (default 3B 80 80 01 01)
//   serial = 1234567890123456                     (card identification file)
//   [personal]                                     (personal data file)
//   COGNOME = ROSSI
//   ...
//   [extended]                                     (extended personal data file)
//   CODICE_FISCALE = RSSMRA80A01H501U
//   ...
//
// A file exists only when its entry or section does, so a description with
// just [card] is a card that is not a health card. Values are trimmed; put
// them in double quotes to keep blanks at either end. The personal fields
// are written in the card's fixed order, absent ones as empty fields; the
// extended fields are placed in the BER tree where the card keeps them,
// SESSO, TIPO_INDIRIZZO and ABILITA_LINGUAGGIO as one byte from a decimal
// number.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace varlisk::vcard {

struct TCardImage {
    std::vector<uint8_t> atr;
    // By path from the master file, as upper-case hex digits ("11001102").
    std::map<std::string, std::vector<uint8_t>> files;
};

// Throw std::runtime_error with an Italian message naming the line.
TCardImage ParseCardDescription(std::string_view text);
TCardImage LoadCardDescription(const std::string& path);

// "3B 80 80 01 01" or "3B80800101"; throws on anything else.
std::vector<uint8_t> ParseHexBytes(std::string_view text);
std::string HexBytes(const std::vector<uint8_t>& bytes);

// The card's side of the conversation: SELECT by path (P1 = 08) and
// READ BINARY on the selected file; 6A 82 for a file it does not have.
class TVirtualCard {
public:
    explicit TVirtualCard(TCardImage image) : fImage(std::move(image)) {}
    const std::vector<uint8_t>& Atr() const { return fImage.atr; }
    // Power off and reset forget the selected file.
    void Reset() { fSelected = nullptr; }
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& apdu);

private:
    TCardImage fImage;
    const std::vector<uint8_t>* fSelected = nullptr;
};

} // namespace varlisk::vcard
