/*
 * Creates components for the plugin's factory: CreateInstance stores a new component holding one
 * reference, and answers OutOfMemory when none could be made.
 */
#include "ZarnikDataComponentPlugin.h"

#include <new>

#include "ZarnikDataComponent.h"

namespace ZarnikDataComponent {

Status TZarnikDataComponentFactory::CreateInstance(IZarnikDataComponent** component) {
    if (!component) return StatusCode::NullPointer;
    *component = TZarnikDataComponent::Create();
    return *component ? StatusCode::Ok : StatusCode::OutOfMemory;
}

}  // namespace ZarnikDataComponent
