/*
 * Builds a tree of components in which owners delete their children, and unlinks a dying component
 * from those registered with it. Constructors join the owner's list and destructors leave it;
 * Notification carries the news down the owner's tree. BeginLoad marks a whole tree as loading,
 * and EndLoad clears the mark through Loaded, children before their owner.
 */
#include "runtime/Component.h"

#include <algorithm>
#include <exception>

TComponent::TComponent(TComponent* owner)
    : FOwner(nullptr)
{
    if (owner) {
        // A component made while its owner is loading is loading too, as one read from a form is.
        FComponentState |= owner->FComponentState & (csDesigning | csLoading);
        // The derived constructor has not run yet, so whoever receives opInsert sees only the
        // TComponent part.
        owner->InsertComponent(this);
    }
}

TComponent::~TComponent()
{
    FComponentState |= csDestroying;
    // Tell everyone who asked, then free what we own (last created first), then leave the owner.
    while (!FFreeNotifies.empty()) {
        // Both lists drop the pair before the call, so the handler finds the link already gone and
        // other keeps no pointer to this component.
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        auto& back = other->FFreeNotifies;
        back.erase(std::remove(back.begin(), back.end(), this), back.end());
        other->Notification(this, TOperation::opRemove);
    }
    while (!FComponents.empty())
        delete FComponents.back(); // each removes itself from FComponents
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::FreeNotification(TComponent* component)
{
    if (!component || component == this)
        return;
    // The link is kept on both sides, so whichever dies first can tell the other and leave its
    // list; repeated calls add nothing.
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
        FFreeNotifies.push_back(component);
    if (std::find(component->FFreeNotifies.begin(), component->FFreeNotifies.end(), this)
        == component->FFreeNotifies.end())
        component->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component)
{
    if (!component)
        return;
    FFreeNotifies.erase(
        std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), component), FFreeNotifies.end());
    auto& back = component->FFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::BeginLoad()
{
    FComponentState |= csLoading;
    for (TComponent* c : FComponents)
        c->BeginLoad();
}

void TComponent::EndLoad()
{
    // Every component finishes loading; the first error is raised once all have.
    std::exception_ptr first;
    // A Loaded override may create components, which would upset a loop over FComponents itself.
    const std::vector<TComponent*> owned = FComponents;
    for (TComponent* c : owned) {
        try {
            c->EndLoad();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    try {
        Loaded();
    } catch (...) {
        if (!first)
            first = std::current_exception();
    }
    if (first)
        std::rethrow_exception(first);
}

void TComponent::SetDesigning(bool designing)
{
    // Components already owned keep their flag; ones created later copy it in the constructor.
    if (designing)
        FComponentState |= csDesigning;
    else
        FComponentState &= ~static_cast<unsigned>(csDesigning);
}

void TComponent::Loaded()
{
    // An override must call this one, or the component stays marked as loading.
    FComponentState &= ~static_cast<unsigned>(csLoading);
}

void TComponent::Notification(TComponent* component, TOperation operation)
{
    // Owned components hear of each other's coming and going through their owner.
    if (operation == TOperation::opRemove && component) {
        auto& mine = FFreeNotifies;
        mine.erase(std::remove(mine.begin(), mine.end(), component), mine.end());
    }
    const std::vector<TComponent*> owned = FComponents;
    for (TComponent* c : owned) {
        if (c != component)
            c->Notification(component, operation);
    }
}

void TComponent::InsertComponent(TComponent* component)
{
    component->FOwner = this;
    FComponents.push_back(component);
    Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component)
{
    FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), component), FComponents.end());
    component->FOwner = nullptr;
    // While the owner itself is dying, its other children are next to be deleted and are not told.
    if (!(FComponentState & csDestroying))
        Notification(component, TOperation::opRemove);
}
