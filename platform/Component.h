// The component base: an owner and a name, as components placed on a form
// have. The archive component prefixes its error messages with the name.
#pragma once

#include <string>

namespace za {

class TComponent {
public:
    explicit TComponent(TComponent* owner) : FOwner(owner) {}
    virtual ~TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const std::u16string& Name() const { return FName; }
    void SetName(const std::u16string& name) { FName = name; }

private:
    TComponent* FOwner;
    std::u16string FName;
};

}  // namespace za
