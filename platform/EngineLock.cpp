#include "platform/EngineLock.h"

#include <mutex>

namespace za {

namespace {
// Created on first use and never destroyed, so that a batch running while
// static objects are torn down still finds its lock.
std::recursive_mutex& EngineMutex() {
    static auto* m = new std::recursive_mutex;
    return *m;
}
}  // namespace

void EngineLockEnter() { EngineMutex().lock(); }
void EngineLockLeave() { EngineMutex().unlock(); }

}  // namespace za
