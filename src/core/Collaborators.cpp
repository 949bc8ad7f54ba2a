#include "core/Collaborators.h"

namespace varlisk {

TCollaborators MakeDefaultCollaborators() {
    TCollaborators c;
    return c;
}

} // namespace varlisk
