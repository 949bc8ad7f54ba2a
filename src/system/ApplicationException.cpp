/*
 * Routes an exception to the hook installed by SetApplicationExceptionHandler or, with none
 * installed, logs it as an "ERROR: " line unless it is an EDontLogException. The hook lives in a
 * global guarded by a mutex. It is copied out under the lock and called after the lock is
 * released, so a hook that installs another hook does not block on the lock.
 */
#include "system/ApplicationException.h"

#include "system/Log.h"

#include <mutex>
#include <stdexcept>
#include <string>

namespace varlisk {

namespace {

std::mutex gHandlerLock;
TApplicationExceptionHandler gHandler;

} // namespace

void SetApplicationExceptionHandler(TApplicationExceptionHandler handler) {
    std::lock_guard lock(gHandlerLock);
    gHandler = std::move(handler);
}

void ApplicationHandleException(const std::exception& e) {
    TApplicationExceptionHandler handler;
    {
        std::lock_guard lock(gHandlerLock);
        handler = gHandler;
    }
    if (handler) {
        handler(e);
        return;
    }
    if (!dynamic_cast<const EDontLogException*>(&e))
        TSLog(std::string("ERROR: ") + e.what());
}

void ApplicationHandleCurrentException() {
    try {
        // Rethrows the exception being handled. Called outside a catch block, this ends the
        // program through std::terminate.
        throw;
    } catch (const std::exception& e) {
        ApplicationHandleException(e);
    } catch (...) {
        // Anything not derived from std::exception reaches the hook or the log as a runtime_error
        // with this fixed message.
        ApplicationHandleException(std::runtime_error("Errore sconosciuto"));
    }
}

} // namespace varlisk
