#include "manager/Outputs.h"

namespace varlisk {

const TOutputRow& OutputRow(TOutputKind kind) {
    for (const auto& row : kOutputTable)
        if (row.kind == kind)
            return row;
    return kOutputTable.front();
}

} // namespace varlisk
