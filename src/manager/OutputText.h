#pragma once

// What each output would send for one read: the templates expanded over the
// record and prepared the way that output needs. These functions only work
// out texts; the manager hands the results to the workers, the HTTP server
// and the keyboard sender.

#include "card/CardValues.h"
#include "manager/Config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varlisk {

// TCP and UDP: one text for one target. send is false when the settings name
// no usable target (port 0, empty address, "0.0.0.0"); the text is worked
// out anyway, so a broken template is reported whatever the target.
struct TNetworkDelivery {
    bool send = false;
    std::string address;
    uint16_t port = 0;
    std::string text;
    // The template's rest after a "{" left open, which the text lacks.
    std::optional<std::string> unclosed;
    bool operator==(const TNetworkDelivery&) const = default;
};

// File output. path is Windows-1252 like every 8-bit text; the worker turns
// it into a file-system name.
struct TFileDelivery {
    bool write = false;
    std::string path;
    std::string text;
    bool append = false;
    std::optional<std::string> unclosed; // as TNetworkDelivery's
    bool operator==(const TFileDelivery&) const = default;
};

// Keyboard output: pieces of key text to type, one after the other, and the
// pauses asked for by {WAITn} marks between them.
struct TKeyboardStep {
    enum class Kind { Type, Pause };
    Kind kind = Kind::Type;
    std::string text; // Type: the key text for the keyboard sender
    int pauseMs = 0;  // Pause: how long to wait before the next step

    static TKeyboardStep Typing(std::string text) { return {Kind::Type, std::move(text), 0}; }
    static TKeyboardStep Waiting(int ms) { return {Kind::Pause, {}, ms}; }
    bool operator==(const TKeyboardStep&) const = default;
};

// Each throws ETemplateError with the Italian text when a template is broken.
// SendToNetwork serves TCP and UDP alike, for the target given (the
// output's address and port settings).
TNetworkDelivery SendToNetwork(const TTSCfg& cfg, const std::string& address, uint16_t port, const std::string& tmpl,
                               const TCardValues& record);
TFileDelivery SendToFile(const TTSCfg& cfg, const std::string& stringtofile, const TCardValues& record);

// The keyboard text before it is cut at pause marks: expanded, backticks
// turned into apostrophes (in names a backtick stands for an apostrophe, and
// Italian keyboards have no key for it).
std::string KeyboardText(const TTSCfg& cfg, const std::string& stringtokeyb, const TCardValues& record);

// The typing steps of one read. capsLockOn is the toggle state of Caps Lock
// before typing: the text is then wrapped in {CAPSLOCK} so that it is typed
// with Caps Lock off and the user's state is put back afterwards.
std::vector<TKeyboardStep> SendToKeyb(const TTSCfg& cfg, const std::string& stringtokeyb, const TCardValues& record,
                                      bool capsLockOn);

// The HTTP server's data card; record null means no read (server start, the
// clear command): every value empty and the dates at their defaults.
std::string MakeHttpData(const TTSCfg& cfg, const std::string& stringtohttp, const TCardValues* record);

// Stamps "DATAORALETTURA" with the local date and time, as a delivered read
// carries it.
void StampReadTime(TCardValues& record);

} // namespace varlisk
