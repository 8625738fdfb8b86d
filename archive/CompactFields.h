// Pointer-sized stand-ins for the string and array fields of TDirItem that
// most entries leave empty. An archive's whole directory is held in memory,
// so every entry pays for the size of these fields; empty, each costs one
// null pointer instead of the 24 or 32 bytes of a std::vector or
// std::basic_string. They read like the standard types they stand for.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace za {

/// A string field that also carries a rarely used record of type TRecord in
/// the same allocation: while the string is empty and the record was never
/// asked for, it is one null pointer. Reads as const
/// std::basic_string<CharT>& and takes one by assignment; copies are deep.
template <class CharT, class TRecord>
class TZAStringWithRecord {
public:
    using string_type = std::basic_string<CharT>;

    TZAStringWithRecord() noexcept = default;
    TZAStringWithRecord(string_type s) { *this = std::move(s); }
    TZAStringWithRecord(const CharT* s) { *this = string_type(s); }
    TZAStringWithRecord(const TZAStringWithRecord& other)
        : FBlock(other.FBlock ? std::make_unique<TBlock>(*other.FBlock) : nullptr) {}
    TZAStringWithRecord(TZAStringWithRecord&&) noexcept = default;
    TZAStringWithRecord& operator=(const TZAStringWithRecord& other) {
        if (this != &other) FBlock = other.FBlock ? std::make_unique<TBlock>(*other.FBlock) : nullptr;
        return *this;
    }
    TZAStringWithRecord& operator=(TZAStringWithRecord&&) noexcept = default;
    TZAStringWithRecord& operator=(string_type s) {
        if (!s.empty() || FBlock) Block().Text = std::move(s);
        Shrink();
        return *this;
    }
    TZAStringWithRecord& operator=(const CharT* s) { return *this = string_type(s); }

    const string_type& str() const noexcept { return FBlock ? FBlock->Text : Empty(); }
    operator const string_type&() const noexcept { return str(); }

    bool empty() const noexcept { return str().empty(); }
    size_t size() const noexcept { return str().size(); }
    size_t length() const noexcept { return size(); }
    const CharT* data() const noexcept { return str().data(); }
    const CharT* c_str() const noexcept { return str().c_str(); }
    void clear() noexcept {
        if (FBlock) FBlock->Text.clear();
        Shrink();
    }

    /// The carried record, made (value-initialised) on first use.
    TRecord& Record() {
        TBlock& b = Block();
        b.HasRecord = true;
        return b.Record;
    }
    /// The carried record, or null when it was never asked for.
    const TRecord* FindRecord() const noexcept { return FBlock && FBlock->HasRecord ? &FBlock->Record : nullptr; }
    TRecord* FindRecord() noexcept { return FBlock && FBlock->HasRecord ? &FBlock->Record : nullptr; }

    friend bool operator==(const TZAStringWithRecord& a, const string_type& b) { return a.str() == b; }
    friend bool operator==(const TZAStringWithRecord& a, const CharT* b) { return a.str() == b; }

private:
    struct TBlock {
        string_type Text;
        TRecord Record{};
        bool HasRecord = false;
    };
    static const string_type& Empty() noexcept {
        static const string_type empty;
        return empty;
    }
    TBlock& Block() {
        if (!FBlock) FBlock = std::make_unique<TBlock>();
        return *FBlock;
    }
    void Shrink() noexcept {
        if (FBlock && FBlock->Text.empty() && !FBlock->HasRecord) FBlock.reset();
    }

    std::unique_ptr<TBlock> FBlock;
};

/// An array field: empty without an allocation; otherwise one heap vector.
/// Offers the vector operations the engine uses; copies are deep.
template <class T>
class TZACompactArray {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    TZACompactArray() noexcept = default;
    TZACompactArray(std::vector<T> items) { Assign(std::move(items)); }
    TZACompactArray(const TZACompactArray& other) { Assign(other.FItems ? *other.FItems : std::vector<T>{}); }
    TZACompactArray(TZACompactArray&&) noexcept = default;
    TZACompactArray& operator=(const TZACompactArray& other) {
        if (this != &other) Assign(other.FItems ? *other.FItems : std::vector<T>{});
        return *this;
    }
    TZACompactArray& operator=(TZACompactArray&&) noexcept = default;
    TZACompactArray& operator=(std::vector<T> items) {
        Assign(std::move(items));
        return *this;
    }

    size_t size() const noexcept { return FItems ? FItems->size() : 0; }
    bool empty() const noexcept { return size() == 0; }
    T* begin() noexcept { return FItems ? FItems->data() : nullptr; }
    T* end() noexcept { return begin() + size(); }
    const T* begin() const noexcept { return FItems ? FItems->data() : nullptr; }
    const T* end() const noexcept { return begin() + size(); }
    T& operator[](size_t i) { return (*FItems)[i]; }
    const T& operator[](size_t i) const { return (*FItems)[i]; }
    T& back() { return FItems->back(); }
    const T& back() const { return FItems->back(); }

    void reserve(size_t n) { Items().reserve(n); }
    void push_back(const T& item) { Items().push_back(item); }
    void push_back(T&& item) { Items().push_back(std::move(item)); }
    void clear() noexcept { FItems.reset(); }

private:
    std::vector<T>& Items() {
        if (!FItems) FItems = std::make_unique<std::vector<T>>();
        return *FItems;
    }
    void Assign(std::vector<T> items) {
        if (items.empty()) FItems.reset();
        else FItems = std::make_unique<std::vector<T>>(std::move(items));
    }

    std::unique_ptr<std::vector<T>> FItems;
};

}  // namespace za
