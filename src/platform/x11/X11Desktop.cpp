#include "platform/Desktop.h"
#include "platform/x11/GlobalHotKeys.h"
#include "platform/x11/X11Windows.h"

namespace varlisk {

std::shared_ptr<IGlobalHotKeys> MakeGlobalHotKeys() {
    return std::make_shared<TGlobalHotKeys>();
}

std::shared_ptr<IDesktopWindows> MakeDesktopWindows() {
    return std::make_shared<TX11DesktopWindows>();
}

} // namespace varlisk
