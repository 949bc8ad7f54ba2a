#pragma once

// The JavaScript client for web pages (web/varlisk3.js), compiled into the
// program so that the HTTP server hands out the copy that matches it.

#include <string_view>

namespace varlisk {

std::string_view WebClientScript();

} // namespace varlisk
