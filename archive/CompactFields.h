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

/// A string field: empty without an allocation; otherwise one heap string.
/// Converts to const std::basic_string<CharT>& and takes one by assignment.
template <class CharT>
class TZACompactString {
public:
    using string_type = std::basic_string<CharT>;

    TZACompactString() noexcept = default;
    TZACompactString(string_type s) { Assign(std::move(s)); }
    TZACompactString(const CharT* s) { Assign(string_type(s)); }
    TZACompactString(const TZACompactString& other) { Assign(other.str()); }
    TZACompactString(TZACompactString&&) noexcept = default;
    TZACompactString& operator=(const TZACompactString& other) {
        if (this != &other) Assign(other.str());
        return *this;
    }
    TZACompactString& operator=(TZACompactString&&) noexcept = default;
    TZACompactString& operator=(string_type s) {
        Assign(std::move(s));
        return *this;
    }
    TZACompactString& operator=(const CharT* s) { return *this = string_type(s); }

    const string_type& str() const noexcept { return FText ? *FText : Empty(); }
    operator const string_type&() const noexcept { return str(); }

    bool empty() const noexcept { return !FText || FText->empty(); }
    size_t size() const noexcept { return FText ? FText->size() : 0; }
    size_t length() const noexcept { return size(); }
    const CharT* data() const noexcept { return str().data(); }
    const CharT* c_str() const noexcept { return str().c_str(); }
    void clear() noexcept { FText.reset(); }

    friend bool operator==(const TZACompactString& a, const TZACompactString& b) { return a.str() == b.str(); }
    friend bool operator==(const TZACompactString& a, const string_type& b) { return a.str() == b; }
    friend bool operator==(const TZACompactString& a, const CharT* b) { return a.str() == b; }

private:
    static const string_type& Empty() noexcept {
        static const string_type empty;
        return empty;
    }
    void Assign(string_type s) {
        if (s.empty())
            FText.reset();
        else
            FText = std::make_unique<string_type>(std::move(s));
    }

    std::unique_ptr<string_type> FText;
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
        if (items.empty())
            FItems.reset();
        else
            FItems = std::make_unique<std::vector<T>>(std::move(items));
    }

    std::unique_ptr<std::vector<T>> FItems;
};

/// A record that most entries never need: absent until first used, copied
/// deeply.
template <class T>
class TZACompactBox {
public:
    TZACompactBox() noexcept = default;
    TZACompactBox(const TZACompactBox& other) : FValue(other.FValue ? std::make_unique<T>(*other.FValue) : nullptr) {}
    TZACompactBox(TZACompactBox&&) noexcept = default;
    TZACompactBox& operator=(const TZACompactBox& other) {
        if (this != &other) FValue = other.FValue ? std::make_unique<T>(*other.FValue) : nullptr;
        return *this;
    }
    TZACompactBox& operator=(TZACompactBox&&) noexcept = default;

    /// The record, made (value-initialised) on first use.
    T& Get() {
        if (!FValue) FValue = std::make_unique<T>();
        return *FValue;
    }
    /// The record, or null when it was never made.
    const T* Find() const noexcept { return FValue.get(); }
    T* Find() noexcept { return FValue.get(); }

private:
    std::unique_ptr<T> FValue;
};

}  // namespace za
