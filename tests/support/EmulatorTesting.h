// EmulatorTesting.h - an emulator started inside a test: one assertion that carries the launcher's reason.
#pragma once

#include "tests/support/EmulatorLauncher.h"

#include <gtest/gtest.h>
#include <string>

// ASSERT_TRUE(Started(emulator)): starts it and waits until it is ready, or fails with why not.
inline ::testing::AssertionResult Started(EmulatorLauncher &emulator)
{
    std::string error;
    if (emulator.Start(&error))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the emulator did not start: " << error;
}
