#include "app/Window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/GameWindow.h"
#include "platform/host/window/Window.h"

namespace {

constexpr Dal::UINT kPaint = host::wm::kPaint;
constexpr Dal::UINT kProgram = host::wm::kUser + 7;

struct WindowTest : testing::Test {
  void SetUp() override { ASSERT_NE(window.Create("QV027-test", 320, 240, 0), 0u); }

  Dal::Window window;
  std::vector<std::string> calls;
};

TEST_F(WindowTest, HandlersRunInOrderAndAnyHandledCounts) {
  struct Case {
    std::vector<bool> results;
    bool handled;
  };
  const std::vector<Case> cases = {{{}, false},           {{false}, false},      {{true}, true},
                                   {{false, true}, true}, {{true, false}, true}, {{false, false}, false}};
  Dal::UINT message = kProgram;
  for (const Case& c : cases) {
    ++message;
    calls.clear();
    for (std::size_t i = 0; i < c.results.size(); ++i) {
      const bool result = c.results[i];
      window.AddHandler(message, [this, i, result](Dal::WPARAM w, Dal::LPARAM l) {
        calls.push_back(std::to_string(i) + ":" + std::to_string(w) + "," + std::to_string(l));
        return result;
      });
    }
    Dal::LRESULT result = 0;
    EXPECT_EQ(window.Dispatch(window.GetHandle(), message, 5, -6, result), c.handled);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.results.size(); ++i) expected.push_back(std::to_string(i) + ":5,-6");
    EXPECT_EQ(calls, expected);
  }
}

TEST_F(WindowTest, AHandlerThatDestroysTheWindowStopsTheRest) {
  window.AddHandler(kPaint, [this](Dal::WPARAM, Dal::LPARAM) {
    calls.push_back("first");
    host::DestroyWindow(window.GetHandle());
    return false;
  });
  window.AddHandler(kPaint, [this](Dal::WPARAM, Dal::LPARAM) {
    calls.push_back("second");
    return true;
  });
  window.AddHandler(host::wm::kDestroy, [this](Dal::WPARAM, Dal::LPARAM) {
    calls.push_back("destroy");
    return false;
  });
  const Dal::WindowHandle handle = window.GetHandle();
  host::SendMessage(handle, kPaint, 0, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "destroy"}));
  EXPECT_EQ(window.GetValidHandle(), 0u);
  EXPECT_FALSE(host::IsWindow(handle));
  EXPECT_EQ(Dal::Window::GetRegistry().at(handle), nullptr);
}

TEST_F(WindowTest, HandlersAddedDuringDispatchWaitForTheNextMessage) {
  window.AddHandler(kProgram, [this](Dal::WPARAM, Dal::LPARAM) {
    calls.push_back("outer");
    window.AddHandler(kProgram, [this](Dal::WPARAM, Dal::LPARAM) {
      calls.push_back("added");
      return false;
    });
    return false;
  });
  host::SendMessage(window.GetHandle(), kProgram, 0, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"outer"}));
  calls.clear();
  host::SendMessage(window.GetHandle(), kProgram, 0, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"outer", "added"}));
}

TEST_F(WindowTest, FixedAnswersAndDefaultProcessing) {
  window.AddHandler(Dal::Window::kGetDialogCode, [](Dal::WPARAM, Dal::LPARAM) { return true; });
  host::LResult result = 0;
  ASSERT_TRUE(host::SendMessage(window.GetHandle(), Dal::Window::kGetDialogCode, 0, 0, &result));
  EXPECT_EQ(result, 132);
  // An unhandled close gets the default processing, which destroys the window.
  host::SendMessage(window.GetHandle(), host::wm::kClose, 0, 0);
  EXPECT_EQ(window.GetValidHandle(), 0u);
}

TEST_F(WindowTest, SecondCreateFailsAndLeavesTheFirstWindow) {
  const Dal::WindowHandle first = window.GetHandle();
  EXPECT_EQ(window.Create("QV027-test", 320, 240, 0), 0u);
  EXPECT_EQ(window.GetValidHandle(), first);
  EXPECT_EQ(window.Host().GetSdlWindow() != nullptr, true);
}

TEST_F(WindowTest, ClientAreaIsTheSizeAskedFor) {
  int width = 0;
  int height = 0;
  window.Host().GetClientSize(width, height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
}

TEST_F(WindowTest, RunModes) {
  int programMessages = 0;
  window.AddHandler(kProgram, [&](Dal::WPARAM, Dal::LPARAM) {
    ++programMessages;
    return true;
  });
  const Dal::WindowHandle handle = window.GetHandle();

  // Mode 1 on an empty queue: nothing taken, window still there.
  EXPECT_TRUE(window.Run(1));

  // Mode 2 takes every waiting message.
  for (int i = 0; i < 3; ++i) host::PostMessage(handle, kProgram, 0, 0);
  EXPECT_TRUE(window.Run(2));
  EXPECT_EQ(programMessages, 3);

  // Mode 1 takes one.
  host::PostMessage(handle, kProgram, 0, 0);
  host::PostMessage(handle, kProgram, 0, 0);
  EXPECT_TRUE(window.Run(1));
  EXPECT_EQ(programMessages, 4);
  EXPECT_TRUE(window.Run(2));

  // Posted messages come before the quit message; the quit message ends mode 0.
  host::PostQuitMessage(0);
  host::PostMessage(handle, kProgram, 0, 0);
  EXPECT_TRUE(window.Run(0));
  EXPECT_EQ(programMessages, 6);
  EXPECT_FALSE(window.Run(0));

  // Mode 1 ends on the quit message too; mode 2 leaves it for them.
  host::PostQuitMessage(0);
  EXPECT_TRUE(window.Run(2));
  EXPECT_FALSE(window.Run(1));

  host::DestroyWindow(handle);
  EXPECT_FALSE(window.Run(1));
  EXPECT_FALSE(window.Run(0));
}

TEST_F(WindowTest, MessagesForAGoneWindowAreDropped) {
  int handled = 0;
  window.AddHandler(kProgram, [&](Dal::WPARAM, Dal::LPARAM) {
    ++handled;
    return true;
  });
  const Dal::WindowHandle handle = window.GetHandle();
  ASSERT_TRUE(host::PostMessage(handle, kProgram, 0, 0));
  host::DestroyWindow(handle);
  EXPECT_FALSE(host::PostMessage(handle, kProgram, 0, 0));
  EXPECT_FALSE(host::SendMessage(handle, kProgram, 0, 0));
  host::Message message;
  while (host::PeekMessage(message)) host::DispatchMessage(message);
  EXPECT_EQ(handled, 0);
}

TEST(WindowLifetime, DestroyingTheObjectDestroysItsWindowThroughItsHandlers) {
  int destroys = 0;
  Dal::WindowHandle handle = 0;
  {
    Dal::Window window;
    handle = window.Create("QV027-test", 64, 64, 0);
    ASSERT_NE(handle, 0u);
    window.AddHandler(host::wm::kDestroy, [&](Dal::WPARAM, Dal::LPARAM) {
      ++destroys;
      return false;
    });
  }
  EXPECT_EQ(destroys, 1);
  EXPECT_FALSE(host::IsWindow(handle));
  EXPECT_EQ(Dal::Window::GetRegistry().at(handle), nullptr);
}

TEST(GameWindow, KeepsScreenSaverAndPowerDownAway) {
  GameWindow window;
  ASSERT_NE(window.Create("QV027-test", 64, 64, 0), 0u);
  int systemCommands = 0;
  window.AddHandler(host::wm::kSysCommand, [&](Dal::WPARAM, Dal::LPARAM) {
    ++systemCommands;
    return false;
  });
  struct Case {
    Dal::WPARAM command;
    bool swallowed;
  };
  for (const Case& c : {Case{host::kScScreenSave, true}, Case{host::kScMonitorPower, true},
                        Case{host::kScScreenSave + 1, false}, Case{host::kScMinimize, false}}) {
    systemCommands = 0;
    Dal::LRESULT result = 0;
    const bool handled = window.Dispatch(window.GetHandle(), host::wm::kSysCommand, c.command, 0, result);
    EXPECT_EQ(handled, c.swallowed) << c.command;
    EXPECT_EQ(result, c.swallowed ? 1 : 0);
    EXPECT_EQ(systemCommands, c.swallowed ? 0 : 1);
  }
}

}  // namespace
