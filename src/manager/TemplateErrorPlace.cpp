#include "manager/TemplateErrorPlace.h"

#include "card/CardRecord.h"
#include "manager/Template.h"
#include "system/Text.h"

namespace varlisk {

size_t TemplateErrorOffset(const std::string& text, const TCardValues& record, bool klowercase,
                           const std::string& message) {
    // Macros run right to left, each over the text the ones right of it left,
    // exactly as the expansion does; an opener never moves, because every
    // replacement so far happened to its right.
    std::string t = text;
    for (size_t before = std::string::npos;;) {
        const size_t p = FindLastMacro(t, before);
        if (p == std::string::npos)
            break;
        const size_t close = t.find(")}", p);
        if (close == std::string::npos)
            return p;
        std::string value;
        try {
            value = ExpandTemplate(record, std::string_view(t).substr(p, close + 2 - p), klowercase);
        } catch (const std::exception&) {
            return p;
        }
        t.replace(p, close + 2 - p, value);
        before = p;
    }
    // The keyboard's messages name the key ("{ENTRE}") or the group after a colon.
    std::string item;
    const size_t brace = message.find('{');
    const size_t closing = brace == std::string::npos ? std::string::npos : message.find('}', brace);
    if (closing != std::string::npos)
        item = message.substr(brace + 1, closing - brace - 1);
    // An unclosed group's message goes on with a sentence, not a key name.
    if (item.find(". ") != std::string::npos) {
        const size_t open = text.rfind('{');
        if (open != std::string::npos && text.find('}', open) == std::string::npos)
            return open;
        item.clear();
    }
    if (item.empty()) {
        const size_t colon = message.rfind(": ");
        if (colon == std::string::npos)
            return std::string::npos;
        item = message.substr(colon + 2);
        item = item.substr(0, item.find_first_of(" .,"));
    }
    if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'')
        item = item.substr(1, item.size() - 2);
    if (item.empty())
        return std::string::npos;
    const std::string upper = UpperAscii(text);
    const size_t braced = upper.find("{" + UpperAscii(item));
    if (braced != std::string::npos)
        return braced;
    const size_t open = text.rfind('{');
    if (open != std::string::npos && text.find('}', open) == std::string::npos)
        return open;
    return upper.find(UpperAscii(item));
}

std::string TemplateErrorWhere(const std::vector<std::string>& lines, const TCardValues& record, bool klowercase,
                               const std::string& message) {
    std::string text;
    std::vector<size_t> lineStarts;
    for (const std::string& line : lines) {
        lineStarts.push_back(text.size());
        text += line;
    }
    const size_t at = TemplateErrorOffset(text, record, klowercase, message);
    if (at == std::string::npos || lineStarts.empty())
        return {};
    size_t line = 0;
    while (line + 1 < lineStarts.size() && lineStarts[line + 1] <= at)
        ++line;
    return " (riga " + std::to_string(line + 1) + ", colonna " + std::to_string(at - lineStarts[line] + 1) + ")";
}

} // namespace varlisk
