// Template expansion over a random template and a random record: it must end
// with a text or with its Italian error, never crash, hang or grow without
// bound.
//
// Input: one flag byte (bit 0 klowercase, bit 1 Caps Lock on), the template up
// to the first NUL, then record lines separated by LF; the first byte of a
// line picks the key, the rest (at most 16 bytes, about a card field's worth
// for placeholder names) is the value.

#include "manager/OutputText.h"
#include "manager/Template.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace varlisk;

namespace {

// The first byte of each record line, taken modulo these 27 keys, picks the key; for example a
// line starting with 'A' (65) gives 65 % 27 = 11, so its value goes to INIZIO_VALIDITA.
constexpr std::array<const char*, 27> kKeys = {"CAPRESIDENZA",
                                               "RESIDENZA",
                                               "INDIRIZZO",
                                               "NUMCIVICO",
                                               "COMUNERESIDENZA",
                                               "PROVRESIDENZA",
                                               "STATORESIDENZA",
                                               "CODIFSCALE",
                                               "NOME",
                                               "COGNOME",
                                               "CODICE_SANITARIO",
                                               "INIZIO_VALIDITA",
                                               "FINE_VALIDITA",
                                               "CODICE_ENTE",
                                               "COMUNE",
                                               "CAP",
                                               "PROVINCIA",
                                               "SIGLA",
                                               "REGIONE",
                                               "STATO",
                                               "DATANASCITA",
                                               "SESSO",
                                               "ETA",
                                               "NUMTESSERA",
                                               "SERIAL",
                                               "DATAORALETTURA",
                                               "ALTRO"};

// Aborts rather than returning, so the fuzzer records every broken property as a crash.
void Check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool klowercase = data[0] & 1;
    const bool caps = data[0] & 2;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // With no NUL, nul stays npos, the whole rest becomes the template and the record stays empty.
    const size_t nul = rest.find('\0');
    const std::string_view tmpl = rest.substr(0, nul);

    TCardValues record;
    if (nul != std::string_view::npos) {
        std::string_view lines = rest.substr(nul + 1);
        while (!lines.empty()) {
            const size_t lf = lines.find('\n');
            const std::string_view line = lines.substr(0, lf);
            // A one-byte line still sets its key, with an empty value; substr(1, 16) cuts longer
            // values to 16 bytes.
            if (!line.empty())
                record.SetValue(kKeys[static_cast<unsigned char>(line[0]) % kKeys.size()],
                                std::string(line.substr(1, 16)));
            // The last line need not end with LF: npos ends the loop instead of skipping past the
            // end.
            lines = lf == std::string_view::npos ? std::string_view() : lines.substr(lf + 1);
        }
    }

    // Only klowercase and, later, the file settings are changed; everything else keeps the
    // config's defaults.
    TTSCfg cfg;
    cfg.klowercase = klowercase;
    try {
        const std::string expanded = ExpandTemplate(record, tmpl, klowercase);
        const std::string converted = ConvertCodes(expanded);
        // Converting codes may shorten the text but never lengthen it, both after expansion and on
        // the raw template.
        Check(converted.size() <= expanded.size());
        Check(ConvertCodes(tmpl).size() <= tmpl.size());
    } catch (const ETemplateError& e) {
        // An expansion error must carry a non-empty message.
        Check(e.what()[0] != '\0');
    }
    try {
        size_t typed = 0;
        // Every step is either a pause of 0 to 9000 ms with no text, or non-empty text with no
        // {WAIT code left in it.
        for (const auto& step : SendToKeyb(cfg, std::string(tmpl), record, caps)) {
            if (step.kind == TKeyboardStep::Kind::Pause)
                Check(step.pauseMs >= 0 && step.pauseMs <= 9000 && step.text.empty());
            else
                Check(!step.text.empty() && step.text.find("{WAIT") == std::string::npos);
            typed += step.text.size();
        }
        // The typed total may exceed KeyboardText's length only with Caps Lock on, and then by at
        // most 20 bytes.
        Check(typed <= KeyboardText(cfg, std::string(tmpl), record).size() + (caps ? 20 : 0));
    } catch (const ETemplateError&) {
    }
    try {
        // The folder "/f" fills positions 0 to 2 of "/f/name", so no slash from position 3 on
        // means the template cannot push the written file into another folder.
        cfg.filefolder = "/f";
        cfg.filename = std::string(tmpl);
        const TFileDelivery d = SendToFile(cfg, "x", record);
        if (d.write)
            Check(d.path.find('/', 3) == std::string::npos);
    } catch (const ETemplateError&) {
    }
    return 0;
}
