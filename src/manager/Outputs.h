#pragma once

// The five outputs as rows: where each one's template is kept, which
// settings field holds it, which editor of the settings page shows it, the
// text a first run starts with, and whether a backup holds its file. Loading
// and saving the settings, the backup, "varlisk3-cli serve", the manager and
// the settings page walk these rows, so a new output is its folder under
// src/outputs plus one row here.

#include "manager/Config.h"
#include "manager/DefaultTemplates.h"

#include <array>
#include <string>
#include <vector>

namespace varlisk {

enum class TOutputKind { Keyboard, Tcp, Http, File, Udp };

struct TOutputRow {
    TOutputKind kind;
    // The template editor of the settings page (its page index).
    int editorPage;
    // The template's file in the data folder and its text in the settings
    // (lines ended by CR LF); nullptr for the keyboard, whose template is
    // the selected profile's.
    const char* templateFile;
    std::string TTSCfg::*templateText;
    const std::vector<std::string>& (*defaultLines)();
    // Backups have always held the TCP, HTTP and file templates, not the UDP one.
    bool inBackup;
};

// In the order a backup stores the template files.
inline constexpr std::array<TOutputRow, 5> kOutputTable{{
    {TOutputKind::Keyboard, 0, nullptr, nullptr, DefaultKeyboardTemplateLines, false},
    {TOutputKind::Tcp, 2, "tcp.dfx", &TTSCfg::memototcp, DefaultRecordTemplateLines, true},
    {TOutputKind::Http, 3, "http.dfx", &TTSCfg::memotohttp, DefaultRecordTemplateLines, true},
    {TOutputKind::File, 1, "file.dfx", &TTSCfg::memotofile, DefaultRecordTemplateLines, true},
    {TOutputKind::Udp, 4, "udp.dfx", &TTSCfg::memotoudp, DefaultUdpTemplateLines, false},
}};

const TOutputRow& OutputRow(TOutputKind kind);

} // namespace varlisk
