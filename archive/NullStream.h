// A stream that takes every write and discards it: the output of a test.
#pragma once

#include "platform/Streams.h"

namespace za {

class TNullStream : public TStream {
public:
    int64_t Read(void*, int64_t count) override { return count; }
    int64_t Write(const void*, int64_t count) override { return count; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
    int64_t GetSize() override { return 0; }
    void SetSize(int64_t) override {}
};

}  // namespace za
