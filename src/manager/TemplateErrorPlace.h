#pragma once

// Where in a template a failure of its expansion starts, so that a message
// can point at it: the template editors' preview shows it under the editor,
// and the outputs' log lines give the same line and column.

#include <cstddef>
#include <string>
#include <vector>

namespace varlisk {

struct TCardValues;

// Where in text (Windows-1252, the joined template) the failure named by
// message starts; npos when it cannot be told.
size_t TemplateErrorOffset(const std::string& text, const TCardValues& record, bool klowercase,
                           const std::string& message);

// The same as " (riga N, colonna M)" for the editor's lines (joined with
// nothing, as the program stores them; 1-based), or empty when the place
// cannot be told.
std::string TemplateErrorWhere(const std::vector<std::string>& lines, const TCardValues& record, bool klowercase,
                               const std::string& message);

} // namespace varlisk
