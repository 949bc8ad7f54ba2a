#pragma once

// The program-wide place where an exception of the main thread ends: the
// user interface shows it, the service hands it to the manager; without a
// hook installed it is logged as "ERROR: ".

#include <exception>
#include <functional>

namespace varlisk {

using TApplicationExceptionHandler = std::function<void(const std::exception& e)>;
void SetApplicationExceptionHandler(TApplicationExceptionHandler handler);
void ApplicationHandleException(const std::exception& e);
// For use inside a catch block: hands whatever is being handled to the hook.
void ApplicationHandleCurrentException();

} // namespace varlisk
