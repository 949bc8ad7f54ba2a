/*
 * Tests the message window behind TCustomWindowedComponent with TRecordingWindow, which records
 * the stage that takes each message. A message HandleMessage leaves unhandled goes to
 * DispatchMessageMethod, and one neither takes reaches DefaultHandler. Messages and reports posted
 * with PostMessage or PostStdMessage arrive only when the test pumps events, and exceptions from
 * handlers reach the application handler that the suite collects in caught.
 */
#include "badge/WComp.h"

#include "AppExceptionSuite.h"
#include "system/Log.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace varlisk;
using namespace std::chrono_literals;

namespace {

// Private IDs above WM_USER, each picking one branch in TRecordingWindow.
constexpr uint32_t WM_TEST_HANDLED = WM_USER + 50;
constexpr uint32_t WM_TEST_THROW = WM_USER + 51;
constexpr uint32_t WM_TEST_METHOD = WM_USER + 52;

// Records what each stage received. The using lines make the protected timer calls public for the
// timer test.
class TRecordingWindow : public TCustomWindowedComponent {
public:
    std::vector<TMessage> handled;
    std::vector<TMessage> defaulted;
    std::vector<std::string> reports;
    int ticks = 0;
    using TCustomWindowedComponent::KillTimer;
    using TCustomWindowedComponent::SetTimer;

protected:
    // Handled is set first and cleared only in the final branch, so only unknown IDs go on to the
    // next stage. For WM_STDMSG, LParam carries a TStdMessage pointer.
    void HandleMessage(TMessage& m, bool& Handled) override {
        Handled = true;
        if (m.Msg == WM_TEST_HANDLED) {
            handled.push_back(m);
        } else if (m.Msg == WM_TEST_THROW) {
            throw std::runtime_error("guasto nel gestore");
        } else if (m.Msg == WM_TIMER) {
            ++ticks;
        } else if (m.Msg == WM_STDMSG) {
            reports.push_back(reinterpret_cast<TStdMessage*>(m.LParam)->dataStr);
        } else {
            Handled = false;
        }
    }
    // Result 77 marks a message answered by this stage.
    bool DispatchMessageMethod(TMessage& m) override {
        if (m.Msg != WM_TEST_METHOD)
            return false;
        m.Result = 77;
        handled.push_back(m);
        return true;
    }
    // Calls the base first, so the recorded copy carries the result the base set (0 in the test).
    void DefaultHandler(TMessage& m) override {
        TCustomWindowedComponent::DefaultHandler(m);
        defaulted.push_back(m);
    }
};

class WComp : public test::TAppExceptionSuite {};

} // namespace

// No handle exists until Handle() is first called; then it is non-zero and the same on every later
// call.
TEST_F(WComp, handleIsCreatedOnFirstUseAndStaysTheSame) {
    TRecordingWindow w;
    EXPECT_FALSE(w.HandleAllocated());
    const TWindowHandle h = w.Handle();
    EXPECT_NE(h, 0u);
    EXPECT_TRUE(w.HandleAllocated());
    EXPECT_EQ(w.Handle(), h);
}

// Order and both parameters are kept, including a negative LParam.
TEST_F(WComp, postedMessagesArriveInOrderWithTheirParameters) {
    TRecordingWindow w;
    ASSERT_TRUE(PostMessage(w.Handle(), WM_TEST_HANDLED, 1, 10));
    ASSERT_TRUE(PostMessage(w.Handle(), WM_TEST_HANDLED, 2, -20));
    ASSERT_TRUE(test::PumpUntil([&] { return w.handled.size() == 2; }));
    EXPECT_EQ(w.handled[0].WParam, 1u);
    EXPECT_EQ(w.handled[0].LParam, 10);
    EXPECT_EQ(w.handled[1].WParam, 2u);
    EXPECT_EQ(w.handled[1].LParam, -20);
}

TEST_F(WComp, postingFromAnotherThreadRunsTheHandlerInTheMainThread) {
    TRecordingWindow w;
    const TWindowHandle h = w.Handle();
    // The thread posts and is joined before any pumping, so the handler can only run inside the
    // test thread's pump.
    std::thread([h] { PostMessage(h, WM_TEST_HANDLED, 5, 0); }).join();
    ASSERT_TRUE(test::PumpUntil([&] { return !w.handled.empty(); }));
    EXPECT_EQ(w.handled[0].WParam, 5u);
}

// WM_USER + 99 falls through HandleMessage and the dispatch stage, so it is the only message
// defaulted. WM_TEST_METHOD stops at the dispatch stage with 77.
TEST_F(WComp, messageNeitherHandledNorDispatchedGetsTheDefaultResult) {
    TRecordingWindow w;
    PostMessage(w.Handle(), WM_USER + 99, 3, 4);
    PostMessage(w.Handle(), WM_TEST_METHOD, 0, 0);
    ASSERT_TRUE(test::PumpUntil([&] { return !w.defaulted.empty() && !w.handled.empty(); }));
    ASSERT_EQ(w.defaulted.size(), 1u);
    EXPECT_EQ(w.defaulted[0].Msg, WM_USER + 99);
    EXPECT_EQ(w.defaulted[0].Result, 0);
    EXPECT_EQ(w.handled[0].Result, 77);
}

// The second message is still handled after the first threw, and the exception is caught once.
TEST_F(WComp, exceptionInAHandlerEndsAtTheApplicationHandlerAndTheWindowGoesOn) {
    TRecordingWindow w;
    PostMessage(w.Handle(), WM_TEST_THROW, 0, 0);
    PostMessage(w.Handle(), WM_TEST_HANDLED, 9, 0);
    ASSERT_TRUE(test::PumpUntil([&] { return !w.handled.empty(); }));
    ASSERT_EQ(caught.size(), 1u);
    EXPECT_EQ(caught[0], "guasto nel gestore");
}

// With the handler removed, a plain exception writes one ERROR line to the log and
// EDontLogException writes none, so exactly one line is expected.
TEST_F(WComp, withoutAnInstalledHandlerTheExceptionIsLoggedUnlessMarkedNotToBe) {
    SetApplicationExceptionHandler(nullptr);
    CreateProgramLog();
    std::vector<std::string> lines;
    TSGetLogs(lines);
    lines.clear();
    ApplicationHandleException(std::runtime_error("porta sparita"));
    ApplicationHandleException(EDontLogException("solo a video"));
    TSGetLogs(lines);
    DestroyProgramLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ERROR: porta sparita"), std::string::npos);
}

// Posting to a destroyed window, or to handle 0, fails. The failed PostStdMessage also frees the
// report it took over.
TEST_F(WComp, postingToADestroyedWindowFailsAndFreesTheReport) {
    TWindowHandle h;
    {
        TRecordingWindow w;
        h = w.Handle();
    }
    EXPECT_FALSE(PostMessage(h, WM_TEST_HANDLED, 0, 0));
    auto report = std::make_unique<TStdMessage>();
    EXPECT_FALSE(PostStdMessage(h, std::move(report)));
    EXPECT_FALSE(PostMessage(0, WM_TEST_HANDLED, 0, 0));
}

// The first report reaches the handler with its text. A report still pending when the window is
// destroyed is freed with it, and pumping afterwards must not deliver it.
TEST_F(WComp, reportReachesTheHandlerAndMessagesPendingAtDestructionAreDropped) {
    auto w = std::make_unique<TRecordingWindow>();
    auto report = std::make_unique<TStdMessage>();
    report->dataStr = "ttyUSB0: FRAME ERROR";
    ASSERT_TRUE(PostStdMessage(w->Handle(), std::move(report)));
    ASSERT_TRUE(test::PumpUntil([&] { return !w->reports.empty(); }));
    EXPECT_EQ(w->reports[0], "ttyUSB0: FRAME ERROR");

    // Pending at destruction: freed with the window (checked by the sanitizers).
    PostStdMessage(w->Handle(), std::make_unique<TStdMessage>());
    w.reset();
    test::PumpFor(20ms);
}

// After three ticks the timer is killed. A 5 ms pump lets an already queued tick arrive, and the
// count must then stay the same over a further 50 ms.
TEST_F(WComp, timerDeliversTicksUntilKilled) {
    TRecordingWindow w;
    ASSERT_TRUE(w.SetTimer(1, 5));
    ASSERT_TRUE(test::PumpUntil([&] { return w.ticks >= 3; }));
    w.KillTimer(1);
    test::PumpFor(5ms); // a tick already queued may still arrive
    const int after = w.ticks;
    test::PumpFor(50ms);
    EXPECT_EQ(w.ticks, after);
}
