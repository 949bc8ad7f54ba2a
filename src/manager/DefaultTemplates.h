#pragma once

// The editors' texts on a first run, line by line (Windows-1252; all ASCII).

#include <string>
#include <vector>

namespace varlisk {

const std::vector<std::string>& DefaultKeyboardTemplateLines();
// The file, TCP and HTTP editors start with the same lines.
const std::vector<std::string>& DefaultRecordTemplateLines();
const std::vector<std::string>& DefaultUdpTemplateLines();

} // namespace varlisk
