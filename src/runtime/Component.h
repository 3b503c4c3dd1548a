#pragma once
// The component model the program is built from: an owner frees what it owns, components hear
// when a component they registered with goes away, and a form sets up its components while
// "loading" and then tells each that loading has ended.
#include <functional>
#include <string>
#include <vector>

class TObject {
public:
    virtual ~TObject() = default;
};

// An event handler bound to an object; raised with the sender, and only when assigned.
using TNotifyEvent = std::function<void(TObject* sender)>;

enum class TOperation { opInsert, opRemove };

enum TComponentStateFlag : unsigned {
    csLoading = 1u << 0,
    csDesigning = 1u << 1,
    csDestroying = 1u << 2,
};

// Owned components are created with new and freed by their owner (last created first).
// NOTE: removal notifications are sent from this base's destructor, when the dying component is
// no longer of its derived class: compare pointers in Notification, do not cast.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    unsigned ComponentState() const { return FComponentState; }
    const std::vector<TComponent*>& Components() const { return FComponents; }

    // Asks for a Notification(component, opRemove) when component is destroyed.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    // Marks this component and everything it owns (and will own until EndLoad) as loading; EndLoad
    // calls Loaded on each owned component in creation order, then on this one.
    void BeginLoad();
    void EndLoad();
    // Marks this component (and what it will own) as placed in a designer: no system calls.
    void SetDesigning(bool designing);

protected:
    virtual void Loaded();
    virtual void Notification(TComponent* component, TOperation operation);

private:
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

    TComponent* FOwner;
    std::string FName;
    unsigned FComponentState = 0;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
};
