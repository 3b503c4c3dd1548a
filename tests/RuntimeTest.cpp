// The framework layer: string lists and conversions, the full-stop rule of the error handler,
// the virtual loop, message windows, timers and component ownership.
#include "runtime/Application.h"
#include "runtime/Component.h"
#include "runtime/Exceptions.h"
#include "runtime/MessageWindow.h"
#include "runtime/StringList.h"
#include "runtime/Timer.h"
#include "runtime/VirtualEventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Every test here shares the one Application() object, so the fixture lends it a virtual loop
// whose clock moves only when a test advances it, and collects each reported error as
// "caption|text" for the test to compare.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().SetLoop(&Loop);
        Application().SetTitle("Title");
        Application().SetErrorPresenter([this](const std::string& caption, const std::string& text) {
            Errors.push_back(caption + "|" + text);
        });
    }
    void TearDown() override
    {
        // The presenter captures this fixture and the loop is one of its members, so both are
        // taken back before the fixture is destroyed; otherwise the application would keep
        // pointers to a dead object for the next test.
        Application().SetErrorPresenter(nullptr);
        Application().SetLoop(nullptr);
    }

    TVirtualEventLoop Loop;
    std::vector<std::string> Errors;
};

TEST(StringListTest, IndexErrorNamesTheIndex)
{
    TStringList list;
    list.Add("1");
    EXPECT_EQ(list.Get(0), "1");
    // With one entry only index 0 is valid: -1 lies below the range, 1 is the first index past the
    // end, and 7 is well beyond it.
    for (int index : { -1, 1, 7 }) {
        try {
            list.Get(index);
            FAIL() << index;
        } catch (const EStringListError& e) {
            EXPECT_EQ(e.Message(), Format("ﾘｽﾄのｲﾝﾃﾞｯｸｽが範囲を超えています (%d)", index));
        }
    }
    // Put replaces an existing entry and does not append, so even the index just past the last
    // entry is refused.
    EXPECT_THROW(list.Put(1, "x"), EStringListError);
    EXPECT_EQ(list.IndexOf("1"), 0);
    // The search compares text, not numbers: "01" is not found although it has the same value as
    // "1".
    EXPECT_EQ(list.IndexOf("01"), -1);
}

TEST(StringListTest, StrToIntForms)
{
    // Value counts only where Ok is true. Leading spaces are accepted and trailing ones are not.
    // Hexadecimal may fill all 32 bits, so $FFFFFFFF gives -1, while decimal 2147483648 is one
    // past the largest int and fails. The smallest int is written as a subtraction because
    // 2147483648 does not fit an int literal.
    struct {
        const char* Text;
        bool Ok;
        int Value;
    } const cases[] = {
        { "12", true, 12 },
        { "-1", true, -1 },
        { "+7", true, 7 },
        { "  42", true, 42 },
        { "$10", true, 16 },
        { "0x1F", true, 31 },
        { "$FFFFFFFF", true, -1 },
        { "2147483647", true, 2147483647 },
        { "-2147483648", true, -2147483647 - 1 },
        { "2147483648", false, 0 },
        { "", false, 0 },
        { "abc", false, 0 },
        { "12 ", false, 0 },
        { "1.5", false, 0 },
        { "-", false, 0 },
        { "0x", false, 0 },
    };
    for (const auto& c : cases) {
        int value = 0;
        EXPECT_EQ(TryStrToInt(c.Text, value), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(value, c.Value) << c.Text;
        }
    }
    try {
        StrToInt("x9");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'x9' は整数ではありません");
    }
}

// The last character decides: one that sorts above '.' gets a full stop. The 's' of "Windows"
// does, ')' sorts below '.' and '.' is equal to it, so neither does. The Japanese full stop sorts
// above it too and so gets a second mark. Empty text stays empty.
TEST(ApplicationTest, FullStopAfterCharactersAboveIt)
{
    EXPECT_EQ(TApplication::WithFullStop("Could not log off Windows"), "Could not log off Windows.");
    EXPECT_EQ(TApplication::WithFullStop("Done."), "Done.");
    EXPECT_EQ(TApplication::WithFullStop("範囲を超えています (3)"), "範囲を超えています (3)");
    EXPECT_EQ(TApplication::WithFullStop("登録できません。"), "登録できません。.");
    EXPECT_EQ(TApplication::WithFullStop("a\r\nb is failed"), "a\r\nb is failed.");
    EXPECT_EQ(TApplication::WithFullStop(""), "");
}

TEST_F(RuntimeTest, ErrorsFromTasksReachTheHandlerAndTheLoopGoesOn)
{
    int ran = 0;
    Loop.Post([] { throw Exception("first"); });
    Loop.Post([&] { ++ran; });
    Loop.ProcessMessages();
    EXPECT_EQ(ran, 1);
    ASSERT_EQ(Errors.size(), 1u);
    // The caption is the title set in SetUp, and the full stop is the one the error handler adds
    // to "first".
    EXPECT_EQ(Errors[0], "Title|first.");
}

TEST_F(RuntimeTest, VirtualLoopFiresTimersInTimeOrderAfterPostedTasks)
{
    std::vector<std::string> order;
    // The repeating timer's id is kept because it must be stopped by hand; the one-shot timer
    // leaves by itself, which the final count of zero confirms.
    const auto slow
        = Loop.StartTimer(300, true, [&] { order.push_back("300@" + std::to_string(Loop.NowMs())); });
    Loop.StartTimer(200, false, [&] {
        order.push_back("200@" + std::to_string(Loop.NowMs()));
        Loop.Post([&] { order.push_back("posted@" + std::to_string(Loop.NowMs())); });
    });
    // Within 650 ms the one-shot fires at 200 and the repeating timer at 300 and 600, its next
    // tick at 900 being out of reach. The task posted at 200 runs before the clock moves on to
    // 300.
    Loop.Advance(650);
    EXPECT_EQ(order, (std::vector<std::string> { "200@200", "posted@200", "300@300", "300@600" }));
    EXPECT_EQ(Loop.NowMs(), 650);
    Loop.StopTimer(slow);
    EXPECT_EQ(Loop.ActiveTimers(), 0u);
}

TEST_F(RuntimeTest, TimerStoppedFromItsOwnHandler)
{
    int fired = 0;
    // The handler reads the id through a reference, so the variable has to exist before StartTimer
    // returns the value to put in it. Without the stop, 100 ms would bring ten ticks.
    TEventLoop::TTimerId id = 0;
    id = Loop.StartTimer(10, true, [&] {
        ++fired;
        Loop.StopTimer(id);
    });
    Loop.Advance(100);
    EXPECT_EQ(fired, 1);
}

// A watched descriptor is read only when it has something: nothing is asked of it before.
TEST_F(RuntimeTest, WatchedDescriptorCallsItsHandlerOnlyWhileReadable)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int calls = 0;
    const auto watch = Loop.WatchReadable(ends[0], [&] {
        char byte;
        ++calls;
        EXPECT_EQ(read(ends[0], &byte, 1), 1);
    });
    // Nothing has been written yet, and a read from an empty pipe blocks, so a call made too early
    // would hang the test rather than just miscount.
    Loop.Advance(1000);
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(write(ends[1], "ab", 2), 2);
    // One byte a turn: what the handler leaves unread calls it again.
    Loop.ProcessMessages();
    EXPECT_EQ(calls, 1);
    Loop.Advance(1);
    EXPECT_EQ(calls, 2);
    Loop.Advance(1);
    EXPECT_EQ(calls, 2);
    Loop.StopWatch(watch);
    ASSERT_EQ(write(ends[1], "c", 1), 1);
    Loop.Advance(1);
    EXPECT_EQ(calls, 2);
    // Stopping the same watch a second time must do no harm.
    Loop.StopWatch(watch);
    close(ends[0]);
    close(ends[1]);
}

TEST_F(RuntimeTest, WorkerSleepFollowsTheVirtualClock)
{
    std::atomic<bool> woke { false };
    std::thread worker([&] {
        Loop.Sleep(500);
        woke = true;
    });
    // The worker must already be asleep before the clock moves. Otherwise its 500 ms could start
    // counting after the advance, and the join below would never return.
    ASSERT_TRUE(Loop.WaitForSleepers(1, std::chrono::seconds(10)));
    Loop.Advance(499);
    EXPECT_EQ(Loop.WaitForSleepers(1, std::chrono::milliseconds(0)), true); // still asleep
    Loop.Advance(1);
    worker.join();
    EXPECT_TRUE(woke);
}

TEST_F(RuntimeTest, MessageWindowsPostFromAnyThreadAndDropMessagesForGoneWindows)
{
    std::vector<UINT> seen;
    const HWND window = AllocateHWnd([&](TMessage& m) {
        seen.push_back(m.Msg);
        if (m.Msg == WM_USER + 2)
            throw Exception("boom");
        m.Result = 5;
    });
    // The join makes sure the message is queued before the check; the handler still has not run,
    // because it waits for the loop.
    std::thread([&] { EXPECT_TRUE(PostMessage(window, WM_USER + 1, 0, 0)); }).join();
    EXPECT_TRUE(seen.empty());
    Loop.ProcessMessages();
    EXPECT_EQ(seen, std::vector<UINT> { WM_USER + 1 });

    EXPECT_EQ(SendMessage(window, WM_USER + 3, 0, 0), 5);
    // The handler throws before it sets Result, so the sender gets 0 and the exception goes to the
    // error presenter instead of to the caller.
    EXPECT_EQ(SendMessage(window, WM_USER + 2, 0, 0), 0);
    EXPECT_EQ(Errors, std::vector<std::string> { "Title|boom." });

    // This message is still queued when its window goes, so it must be dropped: the last one seen
    // stays WM_USER + 2.
    PostMessage(window, WM_USER + 4, 0, 0);
    DeallocateHWnd(window);
    Loop.ProcessMessages();
    EXPECT_EQ(seen.back(), WM_USER + 2);
    EXPECT_FALSE(PostMessage(window, WM_USER + 5, 0, 0));
    EXPECT_EQ(SendMessage(window, WM_USER + 5, 0, 0), 0);
}

TEST_F(RuntimeTest, TimerRunsOnlyWhileEnabledWithIntervalAndHandler)
{
    TTimer timer(nullptr);
    int ticks = 0;
    timer.SetInterval(100);
    Loop.Advance(500);
    EXPECT_EQ(Loop.ActiveTimers(), 0u); // no handler yet
    timer.SetOnTimer([&](TObject* sender) {
        EXPECT_EQ(sender, &timer);
        if (++ticks == 2)
            throw Exception("tick");
    });
    // Ticks fall at 100, 200 and 300 ms. The second throws, is reported once, and does not keep
    // the third from coming.
    Loop.Advance(350);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(Errors.size(), 1u);
    timer.SetEnabled(false);
    Loop.Advance(1000);
    EXPECT_EQ(ticks, 3);
    timer.SetEnabled(true);
    // The 50 ms that had passed before disabling are forgotten: a full interval runs from the
    // moment of enabling.
    Loop.Advance(99);
    EXPECT_EQ(ticks, 3);
    Loop.Advance(1);
    EXPECT_EQ(ticks, 4);
}

// The first tick after a change comes one interval later, whatever other timers run (the disc
// watch beside the tip); another handler for a running timer keeps its pace, so that a handler
// wrapped once the program has started moves no tick.
TEST_F(RuntimeTest, TimersFirstTickAfterAChangeComesOneIntervalLater)
{
    TTimer watch(nullptr);
    watch.SetInterval(200);
    watch.SetOnTimer([](TObject*) { });
    Loop.Advance(130); // the watch is partway through its interval
    // No row sets an interval beforehand, so 1000 is the timer's default. A change that restarts
    // the timer waits the full interval from then on; one that leaves it running has 1000 - 250 =
    // 750 ms to go.
    const struct {
        const char* Name;
        bool Enabled; // before the change
        void (*Change)(TTimer& timer);
        std::int64_t FirstTickMs; // after the change
    } cases[] = {
        { "enabled", false, [](TTimer& t) { t.SetEnabled(true); }, 1000 },
        { "another interval", true, [](TTimer& t) { t.SetInterval(700); }, 700 },
        { "disabled and enabled again", true,
            [](TTimer& t) {
                t.SetEnabled(false);
                t.SetEnabled(true);
            },
            1000 },
        { "another handler", true, [](TTimer& t) { t.SetOnTimer(t.OnTimer()); }, 1000 - 250 },
        { "the same interval", true, [](TTimer& t) { t.SetInterval(1000); }, 1000 - 250 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTimer timer(nullptr);
        std::vector<std::int64_t> ticks;
        timer.SetOnTimer([&](TObject*) { ticks.push_back(Loop.NowMs()); });
        timer.SetEnabled(c.Enabled);
        // 250 ms into the timer's interval, then the change.
        Loop.Advance(250);
        const std::int64_t changed = Loop.NowMs();
        c.Change(timer);
        Loop.Advance(c.FirstTickMs - 1);
        EXPECT_TRUE(ticks.empty());
        Loop.Advance(1);
        ASSERT_EQ(ticks.size(), 1u);
        EXPECT_EQ(ticks[0] - changed, c.FirstTickMs);
        // The interval is read from the timer because one row has changed it to 700.
        Loop.Advance(timer.Interval());
        EXPECT_EQ(ticks.size(), 2u);
    }
}

// Writes its loading, its destruction and the loss of the component it watches to a log shared by
// all probes, so that their order can be compared. The log is held by reference and must outlive
// them.
class TProbe : public TComponent {
public:
    TProbe(TComponent* owner, std::vector<std::string>& log, std::string name)
        : TComponent(owner)
        , FLog(log)
    {
        SetName(std::move(name));
    }
    ~TProbe() override { FLog.push_back("~" + Name()); }
    TComponent* Watched = nullptr;

protected:
    void Loaded() override
    {
        TComponent::Loaded();
        FLog.push_back("loaded " + Name());
    }
    void Notification(TComponent* component, TOperation operation) override
    {
        TComponent::Notification(component, operation);
        // The removed component is already partly destroyed here: "~menu" is logged before this
        // call. Only its TComponent part, such as the name, may still be used.
        if (operation == TOperation::opRemove && component == Watched) {
            FLog.push_back(Name() + " lost " + component->Name());
            Watched = nullptr;
        }
    }

private:
    std::vector<std::string>& FLog;
};

TEST(ComponentTest, OwnerLoadsAndFreesWhatItOwnsAndWatchersHearOfRemovals)
{
    std::vector<std::string> log;
    auto* form = new TProbe(nullptr, log, "form");
    auto* menu = new TProbe(form, log, "menu");
    auto* icon = new TProbe(form, log, "icon");
    icon->Watched = menu;
    icon->FreeNotification(menu);

    form->BeginLoad();
    EXPECT_TRUE(menu->ComponentState() & csLoading);
    form->EndLoad();
    EXPECT_FALSE(menu->ComponentState() & csLoading);

    // Deleting an owned component takes it off its owner's list, so the form will not free it a
    // second time.
    delete menu;
    EXPECT_EQ(icon->Watched, nullptr);
    EXPECT_EQ(form->Components().size(), 1u);
    // The form logs its own destruction first and then frees the icon, which is why "~form" comes
    // before "~icon". On loading the order is the reverse: owned components first, their owner
    // last.
    delete form;
    EXPECT_EQ(log,
        (std::vector<std::string> {
            "loaded menu", "loaded icon", "loaded form", "~menu", "icon lost menu", "~form", "~icon" }));
}

} // namespace
