/*
 * Tests how Dal::Window hands messages to the handlers registered on it. It covers per-message
 * handler lists, command handlers keyed by the whole wParam or its low word, notification handlers
 * keyed by control id and code, fixed and brush answers, focus clearing, the Run loop modes,
 * attaching to a window made by host::Window, and object lifetime. Each WindowTest fixture makes a
 * 320 x 240 window in SetUp, and its handlers log into calls. Messages go in either straight
 * through Dispatch or through the host's SendMessage and PostMessage, so both routes are
 * exercised. The last test checks which system commands GameWindow swallows.
 */
#include "app/Window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/GameWindow.h"
#include "platform/host/window/Window.h"

namespace {

constexpr Dal::UINT kPaint = host::wm::kPaint;
// A message number in the user range. The first test raises it before each case, so its six cases
// use kProgram + 1 to kProgram + 6, and handlers added for one case never answer another.
constexpr Dal::UINT kProgram = host::wm::kUser + 7;

struct WindowTest : testing::Test {
  // Create returns the new handle or 0 on failure; an assert in SetUp stops the test before any
  // body runs against a missing window.
  void SetUp() override { ASSERT_NE(window.Create("QV027-test", 320, 240, 0), 0u); }

  Dal::Window window;
  // Call log shared by the handlers, which capture this to append to it; tests clear it between
  // cases.
  std::vector<std::string> calls;
};

TEST_F(WindowTest, HandlersRunInOrderAndAnyHandledCounts) {
  struct Case {
    std::vector<bool> results;
    bool handled;
  };
  // Each case lists what its handlers return. Every handler runs even after one returns true: for
  // {true, false}, both calls are expected and the dispatch still counts as handled. An empty
  // list, or one with only false results, is unhandled.
  const std::vector<Case> cases = {{{}, false},           {{false}, false},      {{true}, true},
                                   {{false, true}, true}, {{true, false}, true}, {{false, false}, false}};
  Dal::UINT message = kProgram;
  for (const Case& c : cases) {
    // A fresh message per case keeps handlers added for earlier cases out of this one.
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
    // Dispatch is called directly with wParam 5 and lParam -6, so each handler logs "i:5,-6" with
    // its index i.
    EXPECT_EQ(window.Dispatch(window.GetHandle(), message, 5, -6, result), c.handled);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.results.size(); ++i) expected.push_back(std::to_string(i) + ":5,-6");
    EXPECT_EQ(calls, expected);
  }
}

// The first paint handler destroys the window, so the second paint handler is skipped. The destroy
// handler still runs, because it is reached through DestroyWindow while the paint dispatch is in
// progress.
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
  // The registry keeps an entry for the destroyed handle, but it now maps to nullptr instead of
  // the object.
  EXPECT_EQ(Dal::Window::GetRegistry().at(handle), nullptr);
}

// A handler added during a dispatch runs from the next message on. On the second send, outer adds
// one more handler, so a third send would log outer and two added.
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
  // This handler claims the message, yet the answer below is still the fixed value, so a handler's
  // return does not change it.
  window.AddHandler(Dal::Window::kGetDialogCode, [](Dal::WPARAM, Dal::LPARAM) { return true; });
  host::LResult result = 0;
  ASSERT_TRUE(host::SendMessage(window.GetHandle(), Dal::Window::kGetDialogCode, 0, 0, &result));
  EXPECT_EQ(result, 132);
  // An unhandled close gets the default processing, which destroys the window.
  host::SendMessage(window.GetHandle(), host::wm::kClose, 0, 0);
  EXPECT_EQ(window.GetValidHandle(), 0u);
}

// A second Create returns 0 and changes nothing: the first handle stays valid and the host still
// has its SDL window.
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
  // Counts every kProgram message taken by a Run call, to show how many each mode took.
  window.AddHandler(kProgram, [&](Dal::WPARAM, Dal::LPARAM) {
    ++programMessages;
    return true;
  });
  const Dal::WindowHandle handle = window.GetHandle();

  // Mode 1 on an empty queue: nothing taken, window still there.
  EXPECT_TRUE(window.Run(1));

  // Mode 2 takes every waiting message.
  for (int i = 0; i < 3; ++i) host::PostMessage(handle, kProgram, 0, 0);
  // Mode 2 drains all three posted messages, so the count goes from 0 to 3.
  EXPECT_TRUE(window.Run(2));
  EXPECT_EQ(programMessages, 3);

  // Mode 1 takes one.
  host::PostMessage(handle, kProgram, 0, 0);
  host::PostMessage(handle, kProgram, 0, 0);
  // Mode 1 takes one of the two waiting messages (count 4), and the next Run(2) takes the other
  // (count 5).
  EXPECT_TRUE(window.Run(1));
  EXPECT_EQ(programMessages, 4);
  EXPECT_TRUE(window.Run(2));

  // Posted messages come before the quit message; the quit message ends mode 0.
  host::PostQuitMessage(0);
  host::PostMessage(handle, kProgram, 0, 0);
  // The message posted after the quit is still handled (count 6) and this call returns true; the
  // following Run(0) reaches the quit and returns false.
  EXPECT_TRUE(window.Run(0));
  EXPECT_EQ(programMessages, 6);
  EXPECT_FALSE(window.Run(0));

  // Mode 1 ends on the quit message too; mode 2 leaves it for them.
  host::PostQuitMessage(0);
  // Mode 2 returns true and leaves the quit message waiting; the Run(1) that follows takes it and
  // returns false.
  EXPECT_TRUE(window.Run(2));
  EXPECT_FALSE(window.Run(1));

  // Once the window is destroyed, both modes return false.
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
  // Posted while the window exists, but destroyed before the loop below takes it, so the handler
  // must never see it.
  ASSERT_TRUE(host::PostMessage(handle, kProgram, 0, 0));
  host::DestroyWindow(handle);
  EXPECT_FALSE(host::PostMessage(handle, kProgram, 0, 0));
  EXPECT_FALSE(host::SendMessage(handle, kProgram, 0, 0));
  host::Message message;
  while (host::PeekMessage(message)) host::DispatchMessage(message);
  EXPECT_EQ(handled, 0);
}

// The case for 0x00010005 matches the whole key, so the low-word handlers for 5 are skipped.
// 0x00020005 has no whole key and falls to low word 5, where low-b returns true. 0x00010006
// reaches six, and 7 matches nothing. In every case the kCommand message handlers run afterwards
// as well.
TEST_F(WindowTest, CommandsGoToTheWholeKeyElseToItsLowWordThenToTheMessageHandlers) {
  auto record = [this](const char* name, bool result) {
    return [this, name, result](Dal::WPARAM, Dal::LPARAM) {
      calls.push_back(name);
      return result;
    };
  };
  // Registered under the whole wParam: high word 1, low word 5.
  window.AddCommandHandler(0x00010005, record("whole", false));
  window.AddCommandHandler(5, record("low-a", false));
  window.AddCommandHandler(5, record("low-b", true));
  window.AddCommandHandler(6, record("six", false));
  window.AddHandler(host::wm::kCommand, record("message", false));
  struct Case {
    Dal::WPARAM wParam;
    std::vector<std::string> calls;
    bool handled;
  };
  const Case cases[] = {
      {0x00010005, {"whole", "message"}, false},
      {0x00020005, {"low-a", "low-b", "message"}, true},
      {5, {"low-a", "low-b", "message"}, true},
      {0x00010006, {"six", "message"}, false},
      {7, {"message"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wParam);
    calls.clear();
    Dal::LRESULT result = 0;
    EXPECT_EQ(window.Dispatch(window.GetHandle(), host::wm::kCommand, c.wParam, 0, result), c.handled);
    EXPECT_EQ(calls, c.calls);
  }
}

// Destroying the window inside a command handler stops both the second command handler for 9 and
// the kCommand message handler.
TEST_F(WindowTest, ACommandHandlerThatDestroysTheWindowStopsTheRest) {
  window.AddCommandHandler(9, [this](Dal::WPARAM, Dal::LPARAM) {
    calls.push_back("first");
    host::DestroyWindow(window.GetHandle());
    return true;
  });
  window.AddCommandHandler(9, [this](Dal::WPARAM, Dal::LPARAM) {
    calls.push_back("second");
    return true;
  });
  window.AddHandler(host::wm::kCommand, [this](Dal::WPARAM, Dal::LPARAM) {
    calls.push_back("message");
    return true;
  });
  host::SendMessage(window.GetHandle(), host::wm::kCommand, 9, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
}

// Handlers are keyed by the sender's idFrom and the notification code. For (3, 101) the handler
// sets 55 but returns false, so the answer is the default 0. For (3, 102) the handler returns true
// without setting a result, so the answer is also 0. (4, 100) and (3, 103) have no handler at all.
TEST_F(WindowTest, NotificationsGoToTheirControlsHandlerAndAnswerItsResult) {
  Dal::NMHDR* seen = nullptr;
  // This handler keeps the header pointer it was given, so the test can check that the pointer
  // passed in is the one it sees.
  window.SetNotifyHandler(3, 100, [&](Dal::NMHDR* header) {
    seen = header;
    window.SetNotifyResult(77);
    return true;
  });
  window.SetNotifyHandler(3, 101, [&](Dal::NMHDR*) {
    window.SetNotifyResult(55);
    return false;
  });
  window.SetNotifyHandler(3, 102, [](Dal::NMHDR*) { return true; });
  int messageHandlerCalls = 0;
  window.AddHandler(host::wm::kNotify, [&](Dal::WPARAM, Dal::LPARAM) {
    ++messageHandlerCalls;
    return false;
  });
  struct Case {
    std::uintptr_t idFrom;
    std::uint32_t code;
    Dal::LRESULT answer;
  };
  // An unhandled notification gets the default answer; a handled one answers the
  // result its handler set in this dispatch, 0 when it set none.
  for (const Case& c : {Case{3, 100, 77}, Case{3, 101, 0}, Case{3, 102, 0}, Case{4, 100, 0}, Case{3, 103, 0}}) {
    SCOPED_TRACE(std::to_string(c.idFrom) + "/" + std::to_string(c.code));
    seen = nullptr;
    messageHandlerCalls = 0;
    Dal::NMHDR header{window.GetHandle(), c.idFrom, c.code};
    Dal::LRESULT result = -1;
    ASSERT_TRUE(
        host::SendMessage(window.GetHandle(), host::wm::kNotify, 0, reinterpret_cast<Dal::LPARAM>(&header), &result));
    EXPECT_EQ(result, c.answer);
    EXPECT_EQ(seen, c.code == 100 && c.idFrom == 3 ? &header : nullptr);
    // The kNotify message handler runs once per notification whether or not a control handler took
    // it.
    EXPECT_EQ(messageHandlerCalls, 1);
  }
  // A notification without its header is nobody's.
  Dal::LRESULT result = -1;
  // An lParam of 0 carries no header, so no control handler can be picked, and the answer is 0.
  ASSERT_TRUE(host::SendMessage(window.GetHandle(), host::wm::kNotify, 0, 0, &result));
  EXPECT_EQ(result, 0);
}

TEST_F(WindowTest, ControlsAskingForTheirBackgroundGetTheWindowsBrush) {
  const Dal::UINT questions[] = {host::wm::kCtlColorEdit, host::wm::kCtlColorDialog, host::wm::kCtlColorStatic};
  for (Dal::UINT message : questions) {
    host::LResult result = -1;
    ASSERT_TRUE(host::SendMessage(window.GetHandle(), message, 0, 0, &result));
    // No brush exists yet, so the default processing answers 0 for each of the three questions.
    EXPECT_EQ(result, 0) << "no colour set: default processing";
  }
  // The brush is the answer whatever a handler says.
  window.AddHandler(host::wm::kCtlColorStatic, [](Dal::WPARAM, Dal::LPARAM) { return true; });
  // Sets the colour after a handler that claims kCtlColorStatic; the loop below shows the brush is
  // answered anyway.
  ASSERT_TRUE(window.SetBackgroundColor(0x00336699));
  const Dal::HBRUSH brush = window.GetBackgroundBrush();
  std::uint32_t colour = 0;
  ASSERT_TRUE(host::GetBrushColor(brush, colour));
  EXPECT_EQ(colour, 0x00336699u);
  for (Dal::UINT message : questions) {
    host::LResult result = 0;
    ASSERT_TRUE(host::SendMessage(window.GetHandle(), message, 0, 0, &result));
    EXPECT_EQ(static_cast<Dal::HBRUSH>(result), brush) << message;
  }
  // A new colour replaces the brush; the object deletes the last one when it goes.
  Dal::HBRUSH last = 0;
  {
    Dal::Window other;
    // Each SetBackgroundColor makes a new brush; only the brush for colour 2 is kept to check
    // after the object goes.
    ASSERT_TRUE(other.SetBackgroundColor(1));
    ASSERT_TRUE(other.SetBackgroundColor(2));
    last = other.GetBackgroundBrush();
    EXPECT_TRUE(host::GetBrushColor(last, colour));
    EXPECT_EQ(colour, 2u);
  }
  // The object's destructor deleted its last brush, so reading its colour now fails.
  EXPECT_FALSE(host::GetBrushColor(last, colour));
  ASSERT_TRUE(window.SetBackgroundColor(0));
  // Setting a new colour on window deleted the previous brush, so the old handle no longer reads.
  EXPECT_FALSE(host::GetBrushColor(brush, colour));
}

TEST_F(WindowTest, FocusIsClearedOnDeactivationHidingAndMinimising) {
  const Dal::WindowHandle handle = window.GetHandle();
  // Handlers that take every such message: the focus goes before they run.
  for (Dal::UINT message : {host::wm::kActivate, host::wm::kShowWindow, host::wm::kSysCommand}) {
    window.AddHandler(message, [](Dal::WPARAM, Dal::LPARAM) { return true; });
  }
  struct Case {
    Dal::UINT message;
    Dal::WPARAM wParam;
    bool keepsFocus;
  };
  // Activation with low word 0 clears the focus even when the high word is set. A show message
  // with wParam 0 clears it. A minimise command clears it even with extra low bits set. Activation
  // 1, show 1 and the restore command keep the focus.
  const Case cases[] = {
      {host::wm::kActivate, 0, false},
      {host::wm::kActivate, 0x00010000, false},  // deactivated while minimised
      {host::wm::kShowWindow, 0, false},
      {host::wm::kSysCommand, host::kScMinimize, false},
      {host::wm::kSysCommand, host::kScMinimize | 2, false},
      {host::wm::kActivate, 1, true},
      {host::wm::kShowWindow, 1, true},
      {host::wm::kSysCommand, 0xF120, true},  // restore
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.message) + "/" + std::to_string(c.wParam));
    // The focus is put back on the window before each case, so every case starts from the same
    // state.
    host::SetFocus(handle);
    ASSERT_EQ(host::GetFocus(), handle);
    ASSERT_TRUE(host::SendMessage(handle, c.message, c.wParam, 0));
    EXPECT_EQ(host::GetFocus(), c.keepsFocus ? handle : 0u);
  }
}

// With no handler for it, an activation with wParam 1 gives the window the focus, and destroying
// the window takes the focus away.
TEST(WindowFocus, AnUnhandledActivationGivesTheWindowTheFocusAndDestroyingTakesItAway) {
  Dal::Window window;
  const Dal::WindowHandle handle = window.Create("QV027-test", 64, 64, 0);
  ASSERT_NE(handle, 0u);
  host::SetFocus(0);
  ASSERT_TRUE(host::SendMessage(handle, host::wm::kActivate, 1, 0));
  EXPECT_EQ(host::GetFocus(), handle);
  host::DestroyWindow(handle);
  EXPECT_EQ(host::GetFocus(), 0u);
}

// A window made elsewhere, whose own procedure records what reaches it and
// answers 1000 + wParam.
struct AttachTest : testing::Test {
  // The owner's own procedure logs every message that reaches it and answers 1000 plus wParam, so
  // a result from it is easy to tell apart from one the Dal::Window gives.
  void SetUp() override {
    ASSERT_TRUE(owner.Create({"owner", 64, 64, false},
                             [this](host::WindowId, std::uint32_t message, host::WParam w, host::LParam) {
                               ownMessages.push_back(message);
                               return static_cast<host::LResult>(1000 + w);
                             }));
  }

  host::LResult Send(Dal::UINT message, Dal::WPARAM wParam) {
    host::LResult result = -1;
    // result starts at -1 so a send that fails and writes nothing stays visible in the checks.
    EXPECT_TRUE(host::SendMessage(owner.Id(), message, wParam, 0, &result));
    return result;
  }

  // Declared before the window: its destruction still reaches the procedure.
  std::vector<Dal::UINT> ownMessages;
  host::Window owner;
};

TEST_F(AttachTest, UnhandledMessagesGoOnToTheWindowsOwnProcedureUntilDetached) {
  Dal::Window window;
  int handled = 0;
  window.AddHandler(kProgram, [&](Dal::WPARAM, Dal::LPARAM) {
    ++handled;
    return true;
  });
  ASSERT_TRUE(window.Attach(owner.Id()));
  EXPECT_EQ(window.GetValidHandle(), owner.Id());
  EXPECT_EQ(Dal::Window::GetRegistry().at(owner.Id()), &window);

  // A message the attached object handles answers 0 and never reaches the owner's procedure.
  EXPECT_EQ(Send(kProgram, 3), 0);
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(ownMessages.empty());
  // An unhandled message goes on to the owner's procedure: 1000 + 4 = 1004.
  EXPECT_EQ(Send(kProgram + 1, 4), 1004);
  // The fixed answer is given by the attached object itself and is not passed on, so only kProgram
  // + 1 is logged below.
  EXPECT_EQ(Send(Dal::Window::kGetDialogCode, 0), 132);
  EXPECT_EQ(ownMessages, (std::vector<Dal::UINT>{kProgram + 1}));

  // One window per object.
  EXPECT_FALSE(window.Attach(owner.Id()));
  EXPECT_EQ(window.Create("QV027-test", 64, 64, 0), 0u);

  // After Detach, the registry has no entry for the owner and its procedure answers directly:
  // kProgram with wParam 3 gives 1003, while the handler count stays at 1.
  ASSERT_TRUE(window.Detach());
  EXPECT_FALSE(window.Detach());
  EXPECT_EQ(window.GetHandle(), 0u);
  EXPECT_EQ(Dal::Window::GetRegistry().count(owner.Id()), 0u);
  EXPECT_EQ(Send(kProgram, 3), 1003);
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(owner.IsValid());
}

TEST_F(AttachTest, OnlyAWindowCanBeAttachedAndOnlyAnAttachedOneDetached) {
  Dal::Window window;
  EXPECT_FALSE(window.Attach(0));
  EXPECT_FALSE(window.Detach());
  host::Window gone;
  ASSERT_TRUE(gone.Create({"gone", 8, 8, false}, nullptr));
  const host::WindowId goneId = gone.Id();
  gone.Destroy();
  // Attach refuses a null id and the id of a window already destroyed.
  EXPECT_FALSE(window.Attach(goneId));
  // A window the object made is not detached from it.
  ASSERT_NE(window.Create("QV027-test", 64, 64, 0), 0u);
  // Detach works only for an attachment; a window the object created itself stays in place.
  EXPECT_FALSE(window.Detach());
  EXPECT_NE(window.GetValidHandle(), 0u);
}

TEST_F(AttachTest, DestroyingAnAttachedWindowReachesBothProceduresAndEndsTheAttachment) {
  Dal::Window window;
  int destroys = 0;
  window.AddHandler(host::wm::kDestroy, [&](Dal::WPARAM, Dal::LPARAM) {
    ++destroys;
    return false;
  });
  ASSERT_TRUE(window.Attach(owner.Id()));
  const host::WindowId id = owner.Id();
  // Destroying the owner runs the object's destroy handler once and the owner's procedure once,
  // then ends the attachment: the handle becomes 0 and the registry entry becomes null.
  owner.Destroy();
  EXPECT_EQ(destroys, 1);
  EXPECT_EQ(ownMessages, (std::vector<Dal::UINT>{host::wm::kDestroy}));
  EXPECT_EQ(window.GetHandle(), 0u);
  EXPECT_EQ(Dal::Window::GetRegistry().at(id), nullptr);
  EXPECT_FALSE(window.Detach());
}

TEST(WindowAttach, AWindowOfThisClassPassesUnhandledMessagesToTheDefault) {
  Dal::Window first;
  const Dal::WindowHandle handle = first.Create("QV027-test", 64, 64, 0);
  ASSERT_NE(handle, 0u);
  int firstCalls = 0;
  first.AddHandler(host::wm::kClose, [&](Dal::WPARAM, Dal::LPARAM) {
    ++firstCalls;
    return false;
  });
  Dal::Window second;
  // second takes over a window that first created, so first's close handler is never reached
  // again, as the check below shows.
  ASSERT_TRUE(second.Attach(handle));
  // The procedure it had is this class's own: going back to it would only come
  // here again, so the default processing closes the window.
  host::SendMessage(handle, host::wm::kClose, 0, 0);
  EXPECT_FALSE(host::IsWindow(handle));
  EXPECT_EQ(firstCalls, 0);
  EXPECT_EQ(second.GetHandle(), 0u);
}

TEST(WindowLifetime, DestroyingTheObjectDestroysItsWindowThroughItsHandlers) {
  int destroys = 0;
  Dal::WindowHandle handle = 0;
  {
    // When the object leaves this scope it destroys its window, and the destroy handler added
    // after Create still runs once.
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
  // Screen-saver and monitor-power commands are swallowed: Dispatch returns true with result 1 and
  // the added handler never runs. The other two commands reach that handler, which returns false,
  // so they stay unhandled with result 0.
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
