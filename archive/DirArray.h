// The entry list of an open archive and its case-insensitive name index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/ZARecords.h"

namespace za {

/// Chained hash of wide strings to positions. New nodes go to the head of
/// their chain, so a key added several times is found with its latest value.
class TZAStringHash {
public:
    explicit TZAStringHash(uint32_t size);
    virtual ~TZAStringHash();
    TZAStringHash(const TZAStringHash&) = delete;
    TZAStringHash& operator=(const TZAStringHash&) = delete;

    struct THashItem {
        THashItem* Next;
        std::u16string Key;
        int32_t Value;
    };

    void Add(const std::u16string& key, int32_t value);
    /// The link that points at the first node with this key, or at the empty
    /// end of its chain.
    THashItem** Find(const std::u16string& key);
    int32_t ValueOf(const std::u16string& key);
    void Remove(const std::u16string& key);
    void Clear();
    /// h = rotl(h, 2) xor unit, over the UTF-16 units of the key.
    virtual uint32_t HashOf(const std::u16string& key) const;
    uint32_t Size() const { return FSize; }

private:
    std::vector<THashItem*> Buckets;
    uint32_t FSize;
};

/// An unsorted, case-insensitive list of wide strings whose IndexOf is
/// answered by a value hash built on demand.
class TZAHashedStringList {
public:
    TZAHashedStringList() = default;
    ~TZAHashedStringList() = default;

    int32_t Add(const std::u16string& s);
    void Update(int32_t index, const std::u16string& s);
    void Delete(int32_t index);
    void Clear();
    int32_t IndexOf(const std::u16string& s);
    int32_t IndexOfName(const std::u16string& name);
    /// The same operations for strings that are lower-case already (the
    /// entry list passes only such), without lower-casing them again.
    int32_t AddLower(const std::u16string& lower);
    void UpdateLower(int32_t index, const std::u16string& lower);
    int32_t IndexOfLower(const std::u16string& lower);
    int32_t Count() const { return static_cast<int32_t>(FStrings.size()); }
    const std::u16string& Get(int32_t index) const { return FStrings[static_cast<size_t>(index)]; }
    void Put(int32_t index, const std::u16string& s) { Update(index, s); }
    /// Bucket count of the value hash, 0 when it does not exist (for tests).
    uint32_t ValueHashSize() const { return FValueHash ? FValueHash->Size() : 0; }

private:
    void UpdateValueHash();
    std::vector<std::u16string> FStrings;
    std::unique_ptr<TZAStringHash> FValueHash;
    std::unique_ptr<TZAStringHash> FNameHash;
    bool FValueHashValid = true;
    bool FNameHashValid = false;
};

/// The directory of an open archive: TDirItem slots in central-directory
/// order plus the name index. Index errors raise EZAException 1 to 4; an
/// index out of step with the entries raises 58 or 59.
class TZADirArray {
public:
    TZADirArray();
    ~TZADirArray();
    TZADirArray(const TZADirArray&) = delete;
    TZADirArray& operator=(const TZADirArray&) = delete;

    int32_t GetCount() const { return ItemCount; }
    int32_t Count() const { return ItemCount; }
    /// Grows with a doubling step capped at MaxAllocBy; 0 releases all slots.
    void SetCount(int32_t newCount);
    /// Copies entry i out (payloads shared). Error 2 outside [0, Count).
    void GetItem(int32_t index, TDirItem& out) const;
    TDirItem GetItem(int32_t index) const;
    /// Direct access to entry i. Error 3 outside [0, Count).
    TDirItem& GetItemPtr(int32_t index);
    const TDirItem& GetItemPtr(int32_t index) const;
    /// Replaces entry i with a deep copy of item. Error 1 / 58.
    void SetItem(int32_t index, const TDirItem& item);
    /// Renames entry i and keeps the name index in step. Error 59 when the
    /// entry's current name is indexed at another position.
    void SetItemName(int32_t index, const std::u16string& newName);
    /// Removes entry i. Error 4 outside [0, Count).
    void DeleteItem(int32_t index);
    void Clear();
    void Assign(const TZADirArray& source);
    void ClearTags();
    /// Position of the entry with this name (any letter case), or -1.
    int32_t IndexOfName(const std::u16string& name);

    int32_t AllocatedCount() const { return AllocItemCount; }
    int32_t GrowthStep() const { return AllocBy; }
    TZAHashedStringList& NameIndex() { return *FItemNamesList; }

private:
    static void FreeItemData(TDirItem& item);

    std::vector<TDirItem> FItems;
    std::unique_ptr<TZAHashedStringList> FItemNamesList;
    int32_t AllocBy = 500;
    int32_t MaxAllocBy = 10000;
    int32_t AllocItemCount = 0;
    int32_t ItemCount = 0;
};

}  // namespace za
