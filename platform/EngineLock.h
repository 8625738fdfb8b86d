// The engine's process-wide re-entrant lock, shared by every archive
// component. A batch of tagged entries holds it from start to end.
#pragma once

namespace za {

void EngineLockEnter();
void EngineLockLeave();

/// Enters the engine lock for the lifetime of the object.
class TEngineLockGuard {
public:
    TEngineLockGuard() { EngineLockEnter(); }
    ~TEngineLockGuard() { EngineLockLeave(); }
    TEngineLockGuard(const TEngineLockGuard&) = delete;
    TEngineLockGuard& operator=(const TEngineLockGuard&) = delete;
};

}  // namespace za
