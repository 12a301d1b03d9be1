/*
 * Tests the host window layer's message queue on a hidden SDL window: SDL events pushed into SDL's
 * queue are taken with PeekMessage or GetMessage and dispatched to the window procedure, which
 * records each message and the thread it ran on. Other threads post or send by window id; a send
 * runs on the thread that pumps and returns what the procedure or a message filter answers. The
 * fixture's tests rely on SetUp having created the window and drained what was already queued, so
 * only messages a test causes are counted.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/window/Window.h"

namespace {

using namespace std::chrono_literals;

// One message as the procedure saw it; the defaulted equality lets a whole expected sequence be
// checked with a single EXPECT_EQ.
struct Received {
  std::uint32_t message;
  host::WParam wParam;
  host::LParam lParam;
  bool operator==(const Received&) const = default;
};

// A hidden window whose procedure records every message; this thread is its UI thread.
struct QueueTest : testing::Test {
  void SetUp() override {
    ASSERT_TRUE(
        window.Create({"test", 64, 64, false},
                      [this](host::WindowId, std::uint32_t message, host::WParam w, host::LParam l) -> host::LResult {
                        received.push_back({message, w, l});
                        procedureThread = std::this_thread::get_id();
                        // The result is twice the wParam, so a send's result shows the procedure
                        // ran: a wParam of 21 comes back as 42.
                        return static_cast<host::LResult>(w) * 2;
                      }));
    // Messages queued by creation are taken without being dispatched, so they cannot reach the
    // procedure in the middle of a test.
    host::Message m;
    while (host::PeekMessage(m)) {
    }
  }

  // Takes and dispatches everything waiting now.
  void Pump() {
    host::Message m;
    while (host::PeekMessage(m)) host::DispatchMessage(m);
  }

  // Narrows the record to one message, since the hidden window may also receive focus or
  // visibility messages along the way.
  std::vector<Received> ReceivedOnly(std::uint32_t message) const {
    std::vector<Received> out;
    for (const Received& r : received) {
      if (r.message == message) out.push_back(r);
    }
    return out;
  }

  // Declared before the window: its destruction still sends the destroy message here.
  std::vector<Received> received;
  std::thread::id procedureThread;
  host::Window window;
};

// Builds a key event as SDL would queue it; a windowId of 0 stands for a headless driver's
// windowless key.
SDL_Event Key(Uint32 type, SDL_Keycode key, Uint16 mod, Uint32 windowId) {
  SDL_Event e{};
  e.type = type;
  e.key.windowID = windowId;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = key;
  e.key.keysym.mod = mod;
  return e;
}

TEST_F(QueueTest, SdlEventsBecomeWindowMessages) {
  const Uint32 id = window.Id();
  struct Case {
    const char* name;
    SDL_Event event;
    std::vector<Received> expected;
  };
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.windowID = id;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_Event exposed = close;
  exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.windowID = id;
  motion.motion.x = -3;
  motion.motion.y = 700;

  // F10 and Alt combinations become system key-downs, while a plain letter becomes a key message
  // carrying its uppercase code ('A' for SDLK_a); the mouse position is packed into lParam, with
  // the negative x kept.
  const std::vector<Case> cases = {
      {"alt+f4", Key(SDL_KEYDOWN, SDLK_F4, KMOD_LALT, id), {{host::wm::kSysKeyDown, host::vk::kF4, 0}}},
      {"alt+enter", Key(SDL_KEYDOWN, SDLK_RETURN, KMOD_RALT, id), {{host::wm::kSysKeyDown, host::vk::kReturn, 0}}},
      {"f10", Key(SDL_KEYDOWN, SDLK_F10, KMOD_NONE, id), {{host::wm::kSysKeyDown, host::vk::kF10, 0}}},
      {"alt alone", Key(SDL_KEYDOWN, SDLK_LALT, KMOD_LALT, id), {{host::wm::kSysKeyDown, host::vk::kMenu, 0}}},
      {"plain key", Key(SDL_KEYDOWN, SDLK_a, KMOD_NONE, id), {{host::wm::kKeyDown, 'A', 0}}},
      {"key up", Key(SDL_KEYUP, SDLK_a, KMOD_NONE, id), {{host::wm::kKeyUp, 'A', 0}}},
      // Headless drivers send keys without a window: they go to the window there is.
      {"no window", Key(SDL_KEYDOWN, SDLK_F4, KMOD_LALT, 0), {{host::wm::kSysKeyDown, host::vk::kF4, 0}}},
      {"close box", close, {{host::wm::kClose, 0, 0}}},
      {"quit request", quit, {{host::wm::kClose, 0, 0}}},
      {"exposed", exposed, {{host::wm::kEraseBackground, 0, 0}, {host::wm::kPaint, 0, 0}}},
      {"mouse", motion, {{host::wm::kMouseMove, 0, host::MakeLParam(-3, 700)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    received.clear();
    SDL_Event event = c.event;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    Pump();
    // Focus and visibility messages of the hidden window may come along; only ours count.
    std::vector<Received> got;
    for (const Received& r : received) {
      if (r.message != host::wm::kActivate && r.message != host::wm::kShowWindow) got.push_back(r);
    }
    EXPECT_EQ(got, c.expected);
  }
  // Unpacking shows the layout: x sits in the low word and is read back signed (-3, not 65533),
  // and y sits in the high word.
  EXPECT_EQ(host::LowWord(host::MakeLParam(-3, 700)), -3);
  EXPECT_EQ(host::HighWord(host::MakeLParam(-3, 700)), 700);
}

TEST_F(QueueTest, KeyStateFollowsKeyEventsForOtherThreads) {
  SDL_Event down = Key(SDL_KEYDOWN, SDLK_TAB, KMOD_NONE, window.Id());
  SDL_Event up = Key(SDL_KEYUP, SDLK_TAB, KMOD_NONE, window.Id());
  EXPECT_FALSE(host::GetAsyncKeyState(host::vk::kTab));
  SDL_PushEvent(&down);
  Pump();
  bool seenFromOtherThread = false;
  // The key state is read from a thread other than the one that pumped the key-down, so the state
  // must be visible across threads.
  std::thread([&] { seenFromOtherThread = host::GetAsyncKeyState(host::vk::kTab); }).join();
  EXPECT_TRUE(seenFromOtherThread);
  SDL_PushEvent(&up);
  Pump();
  EXPECT_FALSE(host::GetAsyncKeyState(host::vk::kTab));
}

TEST_F(QueueTest, ObserversSeeEveryEventUntilRemoved) {
  std::vector<Uint32> seen;
  const int token = host::AddEventObserver([&](const SDL_Event& e) { seen.push_back(e.type); });
  SDL_Event added{};
  added.type = SDL_JOYDEVICEADDED;
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  SDL_Event key = Key(SDL_KEYDOWN, SDLK_b, KMOD_NONE, window.Id());
  for (SDL_Event* e : {&added, &wheel, &key}) SDL_PushEvent(e);
  Pump();
  std::vector<Uint32> ours;
  for (Uint32 type : seen) {
    if (type == SDL_JOYDEVICEADDED || type == SDL_MOUSEWHEEL || type == SDL_KEYDOWN) ours.push_back(type);
  }
  EXPECT_EQ(ours, (std::vector<Uint32>{SDL_JOYDEVICEADDED, SDL_MOUSEWHEEL, SDL_KEYDOWN}));
  host::RemoveEventObserver(token);
  seen.clear();
  SDL_PushEvent(&wheel);
  Pump();
  EXPECT_TRUE(seen.empty());
}

TEST_F(QueueTest, PostedMessagesFromAnyThreadArriveInOrder) {
  std::thread poster([&] {
    // All 100 posts come from one thread in the order 0 to 99; IsMessagePosted sees them waiting
    // before the pump and none after it.
    for (int i = 0; i < 100; ++i) host::PostMessage(window.Id(), host::wm::kUser, static_cast<host::WParam>(i), 0);
  });
  poster.join();
  EXPECT_TRUE(host::IsMessagePosted(window.Id(), host::wm::kUser));
  EXPECT_FALSE(host::IsMessagePosted(window.Id(), host::wm::kDeviceLost));
  Pump();
  const auto got = ReceivedOnly(host::wm::kUser);
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)].wParam, static_cast<host::WParam>(i));
  EXPECT_FALSE(host::IsMessagePosted(window.Id(), host::wm::kUser));
}

TEST_F(QueueTest, SendRunsOnTheUiThreadAndReturnsTheResult) {
  std::atomic<bool> done{false};
  host::LResult result = 0;
  bool delivered = false;
  std::thread sender([&] {
    delivered = host::SendMessage(window.Id(), host::wm::kDeviceCommand, 21, 0, &result);
    done = true;
  });
  // The blocking pump wakes for the send and runs it before returning a message.
  host::PostMessage(window.Id(), host::wm::kUser, 0, 0);
  // Keeps pumping until the sender's SendMessage returns, because the send is served only while
  // this thread takes messages.
  while (!done) {
    host::Message m;
    if (host::PeekMessage(m)) host::DispatchMessage(m);
    std::this_thread::yield();
  }
  sender.join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(procedureThread, std::this_thread::get_id());

  // On the UI thread itself a send is a direct call.
  result = 0;
  // On the UI thread the procedure runs at once: a wParam of 5 gives 10.
  EXPECT_TRUE(host::SendMessage(window.Id(), host::wm::kDeviceCommand, 5, 0, &result));
  EXPECT_EQ(result, 10);
}

TEST_F(QueueTest, MessageFiltersAnswerBeforeTheProcedure) {
  std::vector<std::string> order;
  const int older = window.AddMessageFilter([&](std::uint32_t message, host::WParam, host::LParam, host::LResult&) {
    order.push_back("older");
    return false;
  });
  // Added after the older filter but consulted first; it answers kDeviceCommand with wParam + 100
  // (1 gives 101), and returning true keeps both the older filter and the procedure from seeing
  // the message.
  const int newer =
      window.AddMessageFilter([&](std::uint32_t message, host::WParam w, host::LParam, host::LResult& result) {
        order.push_back("newer");
        if (message != host::wm::kDeviceCommand) return false;
        result = static_cast<host::LResult>(w) + 100;
        return true;
      });
  std::thread sender([&] {
    host::LResult result = 0;
    EXPECT_TRUE(host::SendMessage(window.Id(), host::wm::kDeviceCommand, 1, 0, &result));
    EXPECT_EQ(result, 101);
  });
  while (order.empty()) host::ProcessSentMessages();
  sender.join();
  EXPECT_EQ(order, (std::vector<std::string>{"newer"}));
  EXPECT_TRUE(ReceivedOnly(host::wm::kDeviceCommand).empty());

  // Messages a filter lets through reach the procedure.
  order.clear();
  // Sent from the UI thread, so both filters have run by the time the call returns: the newer
  // first, then the older, both returning false.
  host::SendMessage(window.Id(), host::wm::kUser, 2, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"newer", "older"}));
  EXPECT_EQ(ReceivedOnly(host::wm::kUser).size(), 1u);

  // With both filters removed, kDeviceCommand reaches the procedure again.
  window.RemoveMessageFilter(newer);
  window.RemoveMessageFilter(older);
  order.clear();
  host::SendMessage(window.Id(), host::wm::kDeviceCommand, 3, 0);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(ReceivedOnly(host::wm::kDeviceCommand).size(), 1u);
  // The window can still be found from its id after its filters are gone.
  EXPECT_EQ(host::FindWindow(window.Id()), &window);
}

TEST_F(QueueTest, BlockingPumpWakesForAPostFromAnotherThread) {
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    host::PostMessage(window.Id(), host::wm::kDeviceLost, 3, 4);
  });
  host::Message m;
  // Other messages such as focus changes may arrive first, so the loop waits for the posted one.
  do {
    ASSERT_TRUE(host::GetMessage(m));
  } while (m.message != host::wm::kDeviceLost);
  poster.join();
  EXPECT_EQ(m.window, window.Id());
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_EQ(m.lParam, 4);
}

TEST_F(QueueTest, SendFailsOnceTheWindowIsGone) {
  std::atomic<bool> started{false};
  std::atomic<int> outcome{-1};
  std::thread sender([&] {
    started = true;
    outcome = host::SendMessage(window.Id(), host::wm::kDeviceCommand, 1, 0) ? 1 : 0;
  });
  while (!started) std::this_thread::yield();
  // Gives the sender time to get into SendMessage and wait for this thread, which never pumps.
  std::this_thread::sleep_for(20ms);
  // The window goes without ever servicing the send: the sender must not hang.
  window.Destroy();
  sender.join();
  EXPECT_EQ(outcome.load(), 0);
  EXPECT_TRUE(ReceivedOnly(host::wm::kDeviceCommand).empty());
  EXPECT_EQ(ReceivedOnly(host::wm::kDestroy).size(), 1u);
  // Once the window is destroyed its id accepts neither sends nor posts.
  EXPECT_FALSE(host::SendMessage(window.Id(), host::wm::kDeviceCommand, 1, 0));
  EXPECT_FALSE(host::PostMessage(window.Id(), host::wm::kUser, 1, 0));
}

TEST_F(QueueTest, TimerTicksUntilKilled) {
  // Timer 1 with an interval of 5; the loop pumps and dispatches until two ticks have been
  // recorded, and each tick carries the timer's id in wParam.
  ASSERT_TRUE(window.SetTimer(1, 5));
  host::Message m;
  do {
    ASSERT_TRUE(host::GetMessage(m));
    host::DispatchMessage(m);
  } while (ReceivedOnly(host::wm::kTimer).size() < 2);
  EXPECT_EQ(ReceivedOnly(host::wm::kTimer).front().wParam, 1u);
  EXPECT_TRUE(window.KillTimer(1));
  // Killing the timer a second time fails because it is already gone.
  EXPECT_FALSE(window.KillTimer(1));
  received.clear();
  // A wait longer than several intervals, after which a pump must find no ticks left.
  std::this_thread::sleep_for(20ms);
  Pump();
  EXPECT_TRUE(ReceivedOnly(host::wm::kTimer).empty());
}

TEST(VirtualKeys, SdlKeysMapToTheirCodes) {
  struct Case {
    SDL_Keycode key;
    int code;
  };
  for (const Case& c :
       {Case{SDLK_TAB, 0x09}, Case{SDLK_RETURN, 0x0D}, Case{SDLK_F4, 0x73}, Case{SDLK_z, 'Z'}, Case{SDLK_7, '7'},
        Case{SDLK_PRINTSCREEN, 0x2C}, Case{SDLK_LEFT, 0x25}, Case{SDLK_RALT, 0x12}, Case{SDLK_VOLUMEUP, 0}}) {
    EXPECT_EQ(host::VirtualKeyFromSdl(c.key), c.code) << c.key;
  }
}

}  // namespace
