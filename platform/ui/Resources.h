// Resources of the running program.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Streams.h"

namespace za::ui {

class TResources {
public:
    virtual ~TResources() = default;
    /// The RCDATA resource with that numeric id as a read-only stream of its
    /// whole length. Raises an error (za::EPlainError) when there is none.
    virtual std::unique_ptr<TStream> OpenRCData(int32_t id) = 0;
};

}  // namespace za::ui
