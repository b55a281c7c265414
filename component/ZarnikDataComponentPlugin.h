// The plugin's root object: the class factory of the control component. The
// automation layer finds the plugin by the ClassId in its metadata
// (ZarnikDataComponent.json) and hands this object to the program, which asks it
// for components.
#pragma once

#include <QObject>

#include "IZarnikDataComponent.h"

namespace ZarnikDataComponent {

class TZarnikDataComponentFactory : public QObject, public IZarnikDataComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ZARNIK_COMPONENT_FACTORY_IID FILE "ZarnikDataComponent.json")
    Q_INTERFACES(ZarnikDataComponent::IZarnikDataComponentFactory)

public:
    // A new, uninitialised component with one reference for the caller. UI thread; no re-entrancy.
    Status CreateInstance(IZarnikDataComponent** component) override;
};

}  // namespace ZarnikDataComponent
