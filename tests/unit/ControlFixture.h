// A transfer control bound to a scripted in-process server.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ScriptedServer.h"
#include "ZarnikDataControl.h"
#include "ZarnikDataServer.h"

class ControlTest : public ::testing::Test {
protected:
    using Script = test_support::ServerScript;

    void SetUp() override {
        control = std::make_unique<TZarnikDataControl>();
        script.calls.clear();
    }

    // Brings the control into a state through the server's own messages and a request.
    void Prime(bool busy, bool connected) {
        if (connected) script.Send(ZarnikDataServer::Message::ConnectFinished, 0);
        if (busy) {
            control->ChangeLocalDirectory("/");  // accepted, no completion scripted
            ASSERT_FALSE(control->IsIdle());
        }
        script.calls.clear();
    }

    test_support::ScriptedServerRegistration registration;
    Script& script = registration.script();
    std::unique_ptr<TZarnikDataControl> control;
};
