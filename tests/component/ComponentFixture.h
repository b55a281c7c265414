// A control component created the way a program creates it (class identifier,
// plugin, class factory), bound to a scripted in-process server.
#pragma once

#include <gtest/gtest.h>

#include "ComponentFactory.h"
#include "IZarnikDataComponent.h"
#include "ScriptedServer.h"
#include "ZarnikDataServer.h"

namespace zc = ZarnikDataComponent;

// Creates a new component through the plugin's class factory; fails the test when
// that does not work.
inline zc::IZarnikDataComponent* NewComponent() {
    QObject* root = automation::CreateComponent(QString::fromLatin1(zc::ClassId));
    auto* factory = qobject_cast<zc::IZarnikDataComponentFactory*>(root);
    EXPECT_NE(factory, nullptr);
    if (!factory) return nullptr;
    zc::IZarnikDataComponent* component = nullptr;
    EXPECT_EQ(factory->CreateInstance(&component), zc::StatusCode::Ok);
    return component;
}

class ComponentTest : public ::testing::Test {
protected:
    using Script = test_support::ServerScript;

    void SetUp() override {
        component = NewComponent();
        ASSERT_NE(component, nullptr);
    }
    void TearDown() override {
        if (component) component->Release();
    }

    void InitAndConnect() {
        ASSERT_EQ(component->Init(), zc::StatusCode::Ok);
        script.Send(ZarnikDataServer::Message::ConnectFinished, 0);
        script.calls.clear();
    }

    // A text result, freed after reading.
    QString TextOf(zc::Status (zc::IZarnikDataComponent::*entry)(zc::AutoString*), zc::Status expected = 0) {
        zc::OwnedAutoString text;
        EXPECT_EQ((component->*entry)(text.out()), expected);
        return text.toQString();
    }
    // A truth-value result as it crosses the interface.
    zc::VBool FlagOf(zc::Status (zc::IZarnikDataComponent::*entry)(zc::VBool*)) {
        zc::VBool flag = 1;  // neither true nor false: must be written
        EXPECT_EQ((component->*entry)(&flag), zc::StatusCode::Ok);
        return flag;
    }

    test_support::ScriptedServerRegistration registration;
    Script& script = registration.script();
    zc::IZarnikDataComponent* component = nullptr;
};
