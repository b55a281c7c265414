// ComponentRef: one counted reference to a control component; replacing or
// dropping it releases the component it held. UI thread only.
#pragma once

#include <utility>

#include "IZarnikDataComponent.h"

class ComponentRef {
public:
    ComponentRef() = default;
    // Takes over a reference the caller already holds (as CreateInstance gives one).
    explicit ComponentRef(ZarnikDataComponent::IZarnikDataComponent* adopted) noexcept : component_(adopted) {}
    ComponentRef(ComponentRef&& other) noexcept : component_(std::exchange(other.component_, nullptr)) {}
    ComponentRef& operator=(ComponentRef&& other) noexcept {
        // Release the old one last: a release may re-enter, and must then find us whole.
        ZarnikDataComponent::IZarnikDataComponent* old = std::exchange(component_, std::exchange(other.component_, nullptr));
        if (old) old->Release();
        return *this;
    }
    ComponentRef(const ComponentRef&) = delete;
    ComponentRef& operator=(const ComponentRef&) = delete;
    ~ComponentRef() {
        if (component_) component_->Release();
    }

    ZarnikDataComponent::IZarnikDataComponent* operator->() const noexcept { return component_; }
    ZarnikDataComponent::IZarnikDataComponent* get() const noexcept { return component_; }
    explicit operator bool() const noexcept { return component_ != nullptr; }

private:
    ZarnikDataComponent::IZarnikDataComponent* component_ = nullptr;
};
