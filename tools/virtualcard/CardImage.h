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
// How the card behaves, all in [card] (or given with --set KEY=VALUE):
//   protocol = t0          answers in T=0 style: data only through GET RESPONSE
//                          (61 xx), 6C xx for a wrong length
//   select = by-name       refuses selections by path until its master file is
//                          selected by name (and forgets that on every reset)
//   fci = yes              selections answer with file control information
//                          holding the file size (tag 80)
//   short-files = yes      files end with their content, so the fixed-length
//                          reads go past their end (62 82, 6B 00)
//   read-delay-ms = 100    each READ BINARY takes that long, as real cards do
//   leave-after = N        the card leaves the reader after answering N commands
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

struct TCardBehaviour {
    bool t0 = false;
    bool selectByName = false;
    bool fci = false;
    bool shortFiles = false;
    int readDelayMs = 0;
    int leaveAfter = 0; // 0: never
};

struct TCardImage {
    std::vector<uint8_t> atr;
    // By path from the master file, as upper-case hex digits ("11001102"),
    // zero-filled to the length a card of the plain kind gives them.
    std::map<std::string, std::vector<uint8_t>> files;
    // The length of each file's content before that filling.
    std::map<std::string, size_t> contentSizes;
    TCardBehaviour behaviour;
};

// One [card] key (lower case) other than the files; throws std::runtime_error
// with an Italian message for an unknown key or a bad value.
void ApplyCardSetting(TCardImage& image, const std::string& key, const std::string& value);

// Throw std::runtime_error with an Italian message naming the line.
TCardImage ParseCardDescription(std::string_view text);
TCardImage LoadCardDescription(const std::string& path);

// "3B 80 80 01 01" or "3B80800101"; throws on anything else.
std::vector<uint8_t> ParseHexBytes(std::string_view text);
std::string HexBytes(const std::vector<uint8_t>& bytes);

// The card's side of the conversation: SELECT by path (P1 = 08, or 09
// relative to the master file), the master file by name (P1 = 04), READ
// BINARY on the selected file and, in T=0 style, GET RESPONSE; 6A 82 for a
// file it does not have.
class TVirtualCard {
public:
    explicit TVirtualCard(TCardImage image) : fImage(std::move(image)) {}
    const std::vector<uint8_t>& Atr() const { return fImage.atr; }
    const TCardBehaviour& Behaviour() const { return fImage.behaviour; }
    // Power off and reset forget the selected file and the selection by name.
    void Reset() {
        fSelected = nullptr;
        fMasterByName = false;
        fPending.clear();
    }
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& apdu);

private:
    std::vector<uint8_t> AnswerPlain(const std::vector<uint8_t>& apdu);
    std::vector<uint8_t> Select(uint8_t p1, const std::vector<uint8_t>& data);
    std::vector<uint8_t> ReadBinary(uint8_t p1, uint8_t p2, size_t wanted, bool leGiven);

    TCardImage fImage;
    const std::vector<uint8_t>* fSelected = nullptr;
    size_t fSelectedSize = 0;
    bool fMasterByName = false;
    std::vector<uint8_t> fPending; // T=0: what GET RESPONSE gives next
};

} // namespace varlisk::vcard
