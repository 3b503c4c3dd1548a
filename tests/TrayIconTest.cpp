// The tray icon on the recording notification area and the virtual loop: the registry, the
// records sent to the area, the property rules, refusals, and the click dispatch with its wait.
#include "tray/TrayIcon.h"

#include "platform/shell/RecordingNotifyArea.h"
#include "platform/system/Foreground.h"
#include "platform/system/Mouse.h"
#include "runtime/Application.h"
#include "runtime/Exceptions.h"
#include "runtime/VirtualEventLoop.h"
#include "runtime/qt/Form.h"

#include <QPixmap>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The error presenter gets the exception's message with a full stop added, whereas
// EOutOfMemory::Message() gives it without one.
const std::string ErrorText = std::string(STrayIconError) + ".";

// QPixmap needs a QGuiApplication, so this may be called from tests but not to initialise a
// global.
QIcon Solid(Qt::GlobalColor colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// The loop, the notification area, the cursor, the double-click time and the pop-up log are
// process-wide. SetUp puts test versions in place and TearDown takes them out again, so no test
// sees what another left behind.
class TrayIconTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().SetLoop(&Loop);
        Application().SetTitle("Pelmora");
        // The presenter holds this fixture, which is why TearDown must clear it before the fixture
        // goes.
        Application().SetErrorPresenter(
            [this](const std::string&, const std::string& text) { Errors.push_back(text); });
        TNotifyArea::Instance().SetBackend(Area);
        SetCursorPosForTest(TPoint { 100, 200 });
        // The click wait lasts 50 ms longer than this value, so the tests below count on 550 ms.
        SetDoubleClickTimeForTest(500);
        ResetPopupHooks();
        ResetForegroundWindow();
        Form = new TForm(nullptr);
    }

    void TearDown() override
    {
        // Click threads still asleep on the virtual clock must wake before their icons and the
        // loop go (the last icon waits for them).
        for (int i = 0; i < 1000 && !TSingleClick::WaitForIdle(10ms); ++i)
            Loop.Advance(1000);
        EXPECT_TRUE(TSingleClick::WaitForIdle(0ms));
        // Completions posted by the threads that just ended run here, while the form and its icons
        // still exist.
        Loop.ProcessMessages();
        // The form owns the icons, so this removes them and the callback window. The recording
        // area has to be still in place, because an icon in the tray sends its NIM_DELETE now. A
        // test that has deleted the form itself sets the pointer to null, which delete accepts.
        delete Form;
        EXPECT_TRUE(IconList().empty());
        EXPECT_EQ(CallbackWindow(), nullptr);
        TNotifyArea::Instance().SetBackend(nullptr);
        SetCursorPosForTest(std::nullopt);
        SetDoubleClickTimeForTest(std::nullopt);
        ResetPopupHooks();
        Application().SetErrorPresenter(nullptr);
        Application().SetLoop(nullptr);
    }

    // As a form loads it: picture, tip and Visible while loading, then Loaded.
    TTrayIcon* LoadedIcon(const std::string& tip = "Pelmora")
    {
        auto* icon = new TTrayIcon(Form);
        // While loading the setters only store their values, so the area sees a single NIM_ADD
        // from EndLoad. The form owns the returned icon, and a test may also delete it earlier.
        icon->BeginLoad();
        icon->Icon()->SetPicture(Solid(Qt::red));
        icon->SetTipHelp(tip);
        icon->SetVisible(true);
        icon->EndLoad();
        return icon;
    }

    void Mouse(const TTrayIcon* icon, UINT message)
    {
        // Plays the part of the area, which reports a mouse message to the callback window
        // together with the icon's id. The window must exist, so this does not work for icons made
        // in design mode.
        Area->Deliver(CallbackWindow()->Handle(), static_cast<UINT>(icon->IconID()), message);
    }

    // Lets the click waits started so far end and their completions run.
    void FinishClickWaits(int threads)
    {
        // The threads must be asleep before the clock moves. One that fell asleep after the
        // advance would count its wait from the new time and not wake. A failed ASSERT here leaves
        // just this helper, and the calling test goes on.
        ASSERT_TRUE(Loop.WaitForSleepers(threads, 10s));
        Loop.Advance(GetDoubleClickTime() + 50);
        ASSERT_TRUE(TSingleClick::WaitForIdle(10s));
        // The threads only post their completion; OnClick itself runs here, on the test's own
        // thread.
        Loop.ProcessMessages();
    }

    std::vector<DWORD> Messages() const
    {
        std::vector<DWORD> messages;
        for (const auto& call : Area->Calls())
            messages.push_back(call.Message);
        return messages;
    }

    // Members are destroyed in reverse order, so the loop, declared first, outlives the other
    // members.
    TVirtualEventLoop Loop;
    std::shared_ptr<TRecordingNotifyArea> Area = std::make_shared<TRecordingNotifyArea>();
    std::vector<std::string> Errors;
    TForm* Form = nullptr;
};

// ---- registry ----

TEST_F(TrayIconTest, IdsFollowTheLastEntryOfTheRegistry)
{
    // A new id is the last entry's plus one, not the lowest free number. With 1 and 2 made and 2
    // deleted, the next is 2 again. With 1 deleted as well, the last entry is 2 and the next is 3,
    // although 1 is free.
    auto* first = new TTrayIcon(Form);
    auto* second = new TTrayIcon(Form);
    EXPECT_EQ(first->IconID(), 1);
    EXPECT_EQ(second->IconID(), 2);
    delete second;
    auto* again = new TTrayIcon(Form);
    EXPECT_EQ(again->IconID(), 2);
    delete first;
    auto* next = new TTrayIcon(Form);
    EXPECT_EQ(next->IconID(), 3);
    ASSERT_EQ(IconList().size(), 2u);
    EXPECT_EQ(IconList()[0].ID, "2");
    EXPECT_EQ(IconList()[1].Icon, next);
}

TEST_F(TrayIconTest, HundredIconsAtMost)
{
    for (int i = 0; i < 100; ++i)
        new TTrayIcon(Form);
    try {
        new TTrayIcon(Form);
        FAIL() << "the 101st icon was made";
    } catch (const EOutOfMemory& e) {
        EXPECT_EQ(e.Message(), STrayIconError);
    }
    EXPECT_EQ(IconList().size(), 100u);
    // The refused icon must not stay behind as a component of the form.
    EXPECT_EQ(Form->Components().size(), 101u); // the icons and the callback window
    // The last entry had id 100; without it the last is 99, so the new icon gets 100 and not 101.
    delete IconList().back().Icon;
    EXPECT_EQ((new TTrayIcon(Form))->IconID(), 100);
}

TEST_F(TrayIconTest, DesignModeTakesAnIdButNeverCallsTheArea)
{
    Form->SetDesigning(true);
    auto* icon = new TTrayIcon(Form);
    EXPECT_EQ(icon->IconID(), 1);
    EXPECT_EQ(IconList().size(), 1u);
    // No callback window is made for a designing form, so an icon there has no way to receive the
    // mouse either.
    EXPECT_EQ(CallbackWindow(), nullptr);
    icon->Icon()->SetPicture(Solid(Qt::red));
    icon->SetVisible(true);
    icon->SetTipHelp("changed");
    icon->BeginLoad();
    icon->EndLoad();
    EXPECT_TRUE(icon->Visible());
    EXPECT_FALSE(icon->InTray());
    delete icon;
    // Everything above, including the deletion, must leave the area untouched, though Visible
    // keeps the value that was set.
    EXPECT_TRUE(Area->Calls().empty());
}

// ---- records ----

TEST_F(TrayIconTest, AddSendsTheWholeRecord)
{
    TTrayIcon* icon = LoadedIcon();
    ASSERT_EQ(Messages(), std::vector<DWORD> { NIM_ADD });
    const NOTIFYICONDATA& record = Area->Calls()[0].Record;
    EXPECT_EQ(record.cbSize, 88u);
    EXPECT_EQ(record.hWnd, CallbackWindow()->Handle());
    EXPECT_TRUE(IsWindow(record.hWnd));
    EXPECT_EQ(record.uID, 1u);
    EXPECT_EQ(record.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    EXPECT_EQ(record.uCallbackMessage, 1224u);
    EXPECT_EQ(record.hIcon, icon->Icon()->Handle());
    EXPECT_EQ(Area->Calls()[0].Tip(), "Pelmora");
    EXPECT_TRUE(icon->InTray());
    // The test never asks for the form's window itself; it exists by the time the icon is in the
    // tray.
    EXPECT_TRUE(Form->HandleAllocated());

    delete icon;
    EXPECT_EQ(Messages(), (std::vector<DWORD> { NIM_ADD, NIM_DELETE }));
    EXPECT_TRUE(TNotifyArea::Instance().Icons().empty());
}

TEST_F(TrayIconTest, EmptyTipLeavesTheTipFlagOut)
{
    LoadedIcon("");
    ASSERT_EQ(Area->Calls().size(), 1u);
    EXPECT_EQ(Area->Calls()[0].Record.uFlags, NIF_MESSAGE | NIF_ICON);
    // The flag is left out and the tip buffer is empty too, so no old text travels in the record.
    EXPECT_EQ(Area->Calls()[0].Record.szTip[0], '\0');
}

// 62 bytes as the Shift-JIS code page counts them, and the record carries the whole kept text.
TEST_F(TrayIconTest, TipKeeps62ShiftJisBytesAndNeverSplitsACharacter)
{
    const auto times = [](const std::string& text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += text;
        return out;
    };
    const std::string a60(60, 'a');
    const std::string title24 = times("冬の歌", 8);
    // The cut falls after 62 code-page bytes. After 61 letters a two-byte あ would end at 63 and is
    // dropped whole; after 60 it ends at 62 and stays. Forty あ become 31, since 31 * 2 = 62. The
    // title of 24 characters counts 48 bytes plus 10 for the number and time, 58 in all, and is
    // kept.
    struct {
        std::string Text;
        std::string Kept;
    } const cases[] = {
        { std::string(70, 'x'), std::string(62, 'x') }, { std::string(62, 'y'), std::string(62, 'y') },
        { a60 + "a" + "あ", a60 + "a" }, // two bytes across the cut
        { a60 + "あ" + "b", a60 + "あ" }, // two bytes ending at the cut
        { a60 + "é" + "b", a60 + "é" }, // outside the code page: two
        { a60 + "a" + "😀", a60 + "a" }, { a60.substr(1) + "😀", a60.substr(1) + "😀" },
        { times("ｱ", 63), times("ｱ", 62) }, // half-width katakana: one each, three in UTF-8
        { a60 + "ｱｲｳ", a60 + "ｱｲ" }, { title24 + " [1] 00:00", title24 + " [1] 00:00" }, // 48 + 10
        { times("あ", 40), times("あ", 31) },
        { std::string(64, '\x80'), std::string(62, '\x80') }, // not UTF-8: cut at 62 bytes
    };
    TTrayIcon* icon = LoadedIcon();
    for (const auto& c : cases) {
        // Clearing makes the call checked below the one from this case. An unchanged tip sends
        // nothing, so the kept text of neighbouring cases has to differ or the NIM_MODIFY expected
        // here does not come.
        Area->ClearCalls();
        icon->SetTipHelp(c.Text);
        EXPECT_EQ(icon->TipHelp(), c.Kept) << c.Text;
        ASSERT_EQ(Messages(), std::vector<DWORD> { NIM_MODIFY }) << c.Text;
        EXPECT_EQ(Area->Calls()[0].Tip(), c.Kept);
        // 7 is NIF_MESSAGE, NIF_ICON and NIF_TIP together: a changed tip sends the whole record
        // again, not the tip alone.
        EXPECT_EQ(Area->Calls()[0].Record.uFlags, 7u);
    }
}

TEST_F(TrayIconTest, UnchangedTipSendsNothing)
{
    TTrayIcon* icon = LoadedIcon();
    const std::string seventy(70, 't');
    icon->SetTipHelp(seventy);
    Area->ClearCalls();
    // The comparison is made on the cut text. Seventy letters were kept as 62, so both the long
    // text and its first 62 letters count as unchanged.
    icon->SetTipHelp(seventy);
    icon->SetTipHelp(seventy.substr(0, 62));
    EXPECT_TRUE(Area->Calls().empty());

    // Out of the tray a new tip is only kept, and goes with the next add.
    icon->SetVisible(false);
    // Drops what hiding the icon sent, so that only calls caused by the tip would show.
    Area->ClearCalls();
    icon->SetTipHelp("later");
    EXPECT_TRUE(Area->Calls().empty());
    icon->SetVisible(true);
    ASSERT_EQ(Messages(), std::vector<DWORD> { NIM_ADD });
    EXPECT_EQ(Area->Calls()[0].Tip(), "later");
}

TEST_F(TrayIconTest, DefaultsAndTheAnimateRateFloor)
{
    auto* icon = new TTrayIcon(Form);
    EXPECT_EQ(icon->TipHelp(), "TipHelp");
    EXPECT_EQ(icon->AnimateRate(), 500);
    EXPECT_TRUE(icon->AutoPopup());
    EXPECT_TRUE(icon->Enabled());
    EXPECT_FALSE(icon->Visible());
    EXPECT_TRUE(icon->Icon()->Empty());
    // Rates under 100 are raised to 100, so 50 and 99 both become 100, while 100 and 500 stay as
    // they are.
    for (auto [set, kept] : { std::pair { 50, 100 }, { 100, 100 }, { 500, 500 }, { 99, 100 } }) {
        icon->SetAnimateRate(set);
        EXPECT_EQ(icon->AnimateRate(), kept) << set;
    }
}

TEST_F(TrayIconTest, VisibleNeedsAPicture)
{
    auto* icon = new TTrayIcon(Form);
    // Without a picture the request is dropped and not remembered. Setting the picture later does
    // not show the icon; Visible has to be set again, as below.
    icon->SetVisible(true);
    EXPECT_FALSE(icon->Visible());
    EXPECT_TRUE(Area->Calls().empty());
    icon->Icon()->SetPicture(Solid(Qt::blue));
    EXPECT_TRUE(Area->Calls().empty()); // not in the tray: a picture change is only kept
    icon->SetVisible(true);
    EXPECT_EQ(Messages(), std::vector<DWORD> { NIM_ADD });
}

TEST_F(TrayIconTest, NothingIsSentWhileLoading)
{
    auto* icon = new TTrayIcon(Form);
    // Loading starts on the form and not on the icon, and must reach the components it already
    // owns. Visible reads true in the meantime although nothing has been sent.
    Form->BeginLoad();
    icon->Icon()->SetPicture(Solid(Qt::red));
    icon->SetTipHelp("Pelmora");
    icon->SetVisible(true);
    EXPECT_TRUE(icon->Visible());
    EXPECT_TRUE(Area->Calls().empty());
    Form->EndLoad();
    EXPECT_EQ(Messages(), std::vector<DWORD> { NIM_ADD });
    EXPECT_TRUE(icon->InTray());
}

TEST_F(TrayIconTest, PictureChangesReachTheTrayOnlyWhileIn)
{
    TTrayIcon* icon = LoadedIcon();
    const HICON stop = CreateIconHandle(Solid(Qt::black));
    Area->ClearCalls();
    // A handle set directly on the icon's picture reaches the tray as well, so the component has
    // to notice changes made behind its own setters.
    icon->Icon()->SetHandle(stop);
    ASSERT_EQ(Messages(), std::vector<DWORD> { NIM_MODIFY });
    EXPECT_EQ(Area->Calls()[0].Record.hIcon, stop);

    // Assigning another icon shares its picture; the argument stays the caller's.
    TIcon other;
    other.SetPicture(Solid(Qt::green));
    Area->ClearCalls();
    icon->SetIcon(&other);
    ASSERT_EQ(Messages(), std::vector<DWORD> { NIM_MODIFY });
    EXPECT_EQ(Area->Calls()[0].Record.hIcon, other.Handle());
    EXPECT_FALSE(other.Empty());

    icon->SetVisible(false);
    Area->ClearCalls();
    icon->Icon()->SetHandle(CreateIconHandle(Solid(Qt::white)));
    EXPECT_TRUE(Area->Calls().empty());
}

TEST_F(TrayIconTest, IconNoneModifiesThenDeletes)
{
    TTrayIcon* icon = LoadedIcon();
    Area->ClearCalls();
    // Taking the picture away while the icon is shown first sends a modify with handle 0, then
    // hides the icon. Visible turns false with it, so a new picture alone does not bring the icon
    // back.
    icon->SetIcon(nullptr);
    ASSERT_EQ(Messages(), (std::vector<DWORD> { NIM_MODIFY, NIM_DELETE }));
    EXPECT_EQ(Area->Calls()[0].Record.hIcon, 0u);
    EXPECT_FALSE(icon->Visible());
    EXPECT_FALSE(icon->InTray());
    EXPECT_TRUE(icon->Icon()->Empty());
}

TEST_F(TrayIconTest, RefusedAddRaisesAndIsTriedAgainOnlyAfterVisibleToggles)
{
    auto* icon = new TTrayIcon(Form);
    icon->Icon()->SetPicture(Solid(Qt::red));
    // The queued answer refuses the next call alone; later calls succeed again.
    Area->QueueAnswer(false);
    try {
        icon->SetVisible(true);
        FAIL() << "a refused add was not raised";
    } catch (const EOutOfMemory& e) {
        EXPECT_EQ(e.Message(), STrayIconError);
    }
    EXPECT_TRUE(icon->Visible());
    EXPECT_FALSE(icon->InTray());
    // Visible stayed true after the refusal, so this sets no new value and sends nothing. It takes
    // a change to false and back to try the add once more.
    icon->SetVisible(true);
    EXPECT_EQ(Area->Calls().size(), 1u);
    icon->SetVisible(false);
    icon->SetVisible(true);
    // Hiding an icon that never got in sends no NIM_DELETE, hence two adds with nothing between
    // them.
    EXPECT_EQ(Messages(), (std::vector<DWORD> { NIM_ADD, NIM_ADD }));
    EXPECT_TRUE(icon->InTray());
}

TEST_F(TrayIconTest, RefusedAddInLoadedStillEndsLoading)
{
    auto* icon = new TTrayIcon(Form);
    icon->BeginLoad();
    icon->Icon()->SetPicture(Solid(Qt::red));
    icon->SetVisible(true);
    Area->QueueAnswer(false);
    EXPECT_THROW(icon->EndLoad(), EOutOfMemory);
    // The loading state must end even though EndLoad raises. Otherwise the icon would go on
    // storing values without sending them, and the toggle below could not add it.
    EXPECT_FALSE(icon->ComponentState() & csLoading);
    icon->SetVisible(false);
    icon->SetVisible(true);
    EXPECT_TRUE(icon->InTray());
}

TEST_F(TrayIconTest, ALostIconFailsItsNextModifyAndIsNotAddedAgain)
{
    TTrayIcon* icon = LoadedIcon();
    // Every call from the next one on is refused, as if the area had lost the icon.
    Area->FailFrom(Area->CallsReceived());
    EXPECT_THROW(icon->SetTipHelp("1 02:03"), EOutOfMemory);
    EXPECT_THROW(icon->Icon()->SetHandle(CreateIconHandle(Solid(Qt::blue))), EOutOfMemory);
    EXPECT_EQ(Messages(), (std::vector<DWORD> { NIM_ADD, NIM_MODIFY, NIM_MODIFY }));
    // The component still takes the icon to be in the tray, so each change tries a modify and
    // raises again, and no new NIM_ADD is sent.
    EXPECT_TRUE(icon->InTray());
}

TEST_F(TrayIconTest, RefusalRaisedFromAHandlerReachesTheDefaultErrorHandler)
{
    TTrayIcon* icon = LoadedIcon();
    auto* menu = new TPopupMenu(Form);
    auto* play = new TMenuItem(Form);
    play->SetCaption("再生(&P)");
    play->SetOnClick([icon](TObject*) { icon->SetTipHelp("1 00:00"); });
    menu->Items()->Add(play);
    icon->SetLBPopupMenu(menu);

    // The refusal waits for the modify that the chosen menu item sends from its OnClick.
    Area->QueueAnswer(false);
    SetNextPopupChoice(play);
    // The exception must not come out of this call: the window's message handling catches it and
    // hands it to the presenter.
    Mouse(icon, WM_LBUTTONDOWN);
    EXPECT_EQ(Errors, std::vector<std::string> { ErrorText });

    icon->SetOnDblClick([](TObject*) { throw EOutOfMemory(STrayIconError); });
    Mouse(icon, WM_LBUTTONDBLCLK);
    EXPECT_EQ(Errors.size(), 2u);
    // The double click marks the click as pending even though its handler raised, so that the
    // button-up that follows does not count as a single click.
    EXPECT_TRUE(icon->ClickPending());
}

TEST_F(TrayIconTest, RemovedMenusAreForgotten)
{
    auto* icon = new TTrayIcon(Form);
    auto* left = new TPopupMenu(Form);
    auto* right = new TPopupMenu(Form);
    auto* other = new TPopupMenu(Form);
    auto* images = new TImageList(Form);
    icon->SetLBPopupMenu(left);
    icon->SetRBPopupMenu(right);
    icon->SetAnimateIcons(images);
    // Removing a menu that the icon does not use must leave its references alone.
    delete other;
    EXPECT_EQ(icon->LBPopupMenu(), left);
    EXPECT_EQ(icon->RBPopupMenu(), right);
    delete right;
    EXPECT_EQ(icon->LBPopupMenu(), left);
    EXPECT_EQ(icon->RBPopupMenu(), nullptr);
    delete images;
    EXPECT_EQ(icon->AnimateIcons(), nullptr);

    // One menu on both buttons: neither reference may outlive it.
    icon->SetRBPopupMenu(left);
    delete left;
    EXPECT_EQ(icon->LBPopupMenu(), nullptr);
    EXPECT_EQ(icon->RBPopupMenu(), nullptr);

    // A menu not owned by the icon's owner is watched as well.
    auto* loose = new TPopupMenu(nullptr);
    icon->SetRBPopupMenu(loose);
    delete loose;
    EXPECT_EQ(icon->RBPopupMenu(), nullptr);
}

// Panels that draw the menu themselves get both menus, and never keep one that is gone.
TEST_F(TrayIconTest, BothMenusGoToTheAreaOnceTheIconIsThere)
{
    using TMenus = std::vector<TPopupMenu*>;
    auto* left = new TPopupMenu(Form);
    auto* right = new TPopupMenu(Form);
    auto* icon = new TTrayIcon(Form);
    icon->BeginLoad();
    icon->Icon()->SetPicture(Solid(Qt::red));
    icon->SetVisible(true);
    icon->SetLBPopupMenu(left);
    icon->SetRBPopupMenu(right);
    // The menus are held back until the icon is added, then handed over in one call with the left
    // button's menu first.
    EXPECT_TRUE(Area->MenuCalls().empty()); // not in the area yet
    icon->EndLoad();
    EXPECT_EQ(Area->MenuCalls(), (std::vector<TMenus> { { left, right } }));

    icon->SetRBPopupMenu(left); // one menu for both buttons is handed once
    EXPECT_EQ(Area->MenuCalls().back(), TMenus { left });
    icon->SetRBPopupMenu(right);
    // Deleting a menu hands the area a new list without it, down to an empty list once both are
    // gone.
    delete right;
    EXPECT_EQ(Area->MenuCalls().back(), TMenus { left });
    delete left;
    EXPECT_EQ(Area->MenuCalls().back(), TMenus {});
}

// ---- clicks ----

struct TEventLog {
    std::vector<std::string> Events;

    // The handlers hold this log, so it must outlive the events. A test with a local log has to
    // finish its click waits itself, or TearDown would run OnClick on a log that is gone.
    void Attach(TTrayIcon* icon, bool mouseUp)
    {
        const auto name = [](TMouseButton b) {
            return b == mbLeft ? "left" : b == mbRight ? "right" : "middle";
        };
        icon->SetOnMouseDown([this, name](TObject*, TMouseButton b, TShiftState s, int x, int y) {
            Events.push_back(std::string("down ") + name(b) + " " + std::to_string(s) + " "
                + std::to_string(x) + "," + std::to_string(y));
        });
        // A handler for mouse-up suppresses the single click, so tests of the click pass false
        // here.
        if (mouseUp) {
            icon->SetOnMouseUp([this, name](TObject*, TMouseButton b, TShiftState s, int, int) {
                Events.push_back(std::string("up ") + name(b) + " " + std::to_string(s));
            });
        }
        icon->SetOnMouseMove(
            [this](TObject*, TShiftState s, int, int) { Events.push_back("move " + std::to_string(s)); });
        icon->SetOnClick([this](TObject*) { Events.push_back("click"); });
        icon->SetOnDblClick([this](TObject*) { Events.push_back("dblclick"); });
    }
};

TEST_F(TrayIconTest, ButtonDownOpensTheMenuAtTheCursorOrRaisesMouseDown)
{
    TTrayIcon* icon = LoadedIcon();
    TEventLog log;
    log.Attach(icon, false);
    auto* left = new TPopupMenu(Form);
    auto* right = new TPopupMenu(Form);
    auto* next = new TMenuItem(Form);
    next->SetCaption("次の曲(&N)");
    int nextClicks = 0;
    next->SetOnClick([&](TObject*) { ++nextClicks; });
    left->Items()->Add(next);
    icon->SetLBPopupMenu(left);
    icon->SetRBPopupMenu(right);

    SetNextPopupChoice(next);
    Mouse(icon, WM_LBUTTONDOWN);
    // A null choice opens the menu and closes it without picking anything; the opening is logged
    // all the same.
    SetNextPopupChoice(nullptr);
    Mouse(icon, WM_RBUTTONDOWN);
    ASSERT_EQ(PopupLog().size(), 2u);
    EXPECT_EQ(PopupLog()[0].Menu, left);
    EXPECT_EQ(PopupLog()[0].X, 100);
    EXPECT_EQ(PopupLog()[0].Y, 200);
    EXPECT_EQ(PopupLog()[0].Picked, next);
    EXPECT_EQ(PopupLog()[1].Menu, right);
    EXPECT_EQ(nextClicks, 1);
    // The owning form is brought to the foreground for the menu.
    EXPECT_EQ(LastForegroundWindow(), Form->Handle());
    // A menu that opens takes the place of OnMouseDown. With AutoPopup off below, the same
    // messages raise the event and open nothing, although both menus are still set.
    EXPECT_TRUE(log.Events.empty());
    EXPECT_FALSE(icon->ClickPending());

    icon->SetAutoPopup(false);
    SetCursorPosForTest(TPoint { 7, 8 });
    Mouse(icon, WM_LBUTTONDOWN);
    Mouse(icon, WM_RBUTTONDOWN);
    Mouse(icon, WM_MBUTTONDOWN);
    EXPECT_EQ(log.Events,
        (std::vector<std::string> { "down left 8 7,8", "down right 16 7,8", "down middle 32 7,8" }));
    EXPECT_EQ(PopupLog().size(), 2u);
}

TEST_F(TrayIconTest, MenuOfAnIconNotOwnedByAFormStillOpens)
{
    TComponent owner(nullptr);
    auto* icon = new TTrayIcon(&owner);
    auto* menu = new TPopupMenu(&owner);
    icon->SetLBPopupMenu(menu);
    SetNextPopupChoice(nullptr);
    // The icon has no picture and is not in the tray, so the message goes straight to the callback
    // window. Its owner is no form, hence no window is brought to the foreground, yet the menu
    // opens.
    SendMessage(CallbackWindow()->Handle(), WM_TRAYICON, static_cast<WPARAM>(icon->IconID()), WM_LBUTTONDOWN);
    EXPECT_EQ(PopupLog().size(), 1u);
    EXPECT_EQ(LastForegroundWindow(), 0u);
}

TEST_F(TrayIconTest, MouseUpHandlerSuppressesTheClick)
{
    TTrayIcon* icon = LoadedIcon();
    TEventLog log;
    log.Attach(icon, true);
    for (UINT message : { WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP, WM_MOUSEMOVE })
        Mouse(icon, message);
    EXPECT_FALSE(icon->ClickPending());
    // The clock passes the 550 ms of a click wait, so a click wrongly started above would have
    // time to show up.
    Loop.Advance(1000);
    EXPECT_EQ(
        log.Events, (std::vector<std::string> { "up left 8", "up right 16", "up middle 32", "move 0" }));
}

TEST_F(TrayIconTest, SingleClickAfterTheDoubleClickTimeDoubleClickWithoutClick)
{
    TTrayIcon* icon = LoadedIcon();
    TEventLog log;
    log.Attach(icon, false);
    icon->SetAutoPopup(false);

    Mouse(icon, WM_LBUTTONDOWN);
    Mouse(icon, WM_LBUTTONUP);
    EXPECT_TRUE(icon->ClickPending());
    ASSERT_TRUE(Loop.WaitForSleepers(1, 10s));
    // The wait is 500 + 50 ms. At 549 nothing may have been posted, and one more millisecond lets
    // the thread wake.
    Loop.Advance(549);
    EXPECT_EQ(Loop.PendingPosts(), 0u);
    Loop.Advance(1);
    // The thread wakes in real time, so the test waits for it to finish before it runs what the
    // thread posted.
    ASSERT_TRUE(TSingleClick::WaitForIdle(10s));
    Loop.ProcessMessages();
    EXPECT_EQ(log.Events, (std::vector<std::string> { "down left 8 100,200", "click" }));
    EXPECT_FALSE(icon->ClickPending());

    log.Events.clear();
    // The first button-up starts a wait and sets the pending click. The double click keeps it set,
    // and the second button-up finds it set, clears it and starts no wait. The one thread then
    // wakes, finds nothing pending and raises no click.
    for (UINT message : { WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP })
        Mouse(icon, message);
    EXPECT_FALSE(icon->ClickPending());
    FinishClickWaits(1);
    EXPECT_EQ(log.Events, (std::vector<std::string> { "down left 8 100,200", "dblclick" }));
}

TEST_F(TrayIconTest, WithoutOnClickNoWaitStarts)
{
    TTrayIcon* icon = LoadedIcon();
    Mouse(icon, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(icon->ClickPending());
    Mouse(icon, WM_LBUTTONUP);
    EXPECT_FALSE(icon->ClickPending());
    // With no OnClick there is nothing to wait for, so no thread may be running; a timeout of zero
    // checks this without moving the clock.
    EXPECT_TRUE(TSingleClick::WaitForIdle(0ms));
}

TEST_F(TrayIconTest, DisabledIconIgnoresTheMouseAndDropsAWaitingClick)
{
    TTrayIcon* icon = LoadedIcon();
    TEventLog log;
    log.Attach(icon, false);
    icon->SetLBPopupMenu(new TPopupMenu(Form));

    icon->SetAutoPopup(false);
    Mouse(icon, WM_LBUTTONUP);
    // Disabling clears the pending click at once, but its thread sleeps on and has to be let
    // finish below.
    icon->SetEnabled(false);
    EXPECT_FALSE(icon->ClickPending());
    icon->SetAutoPopup(true);
    // The range covers the move message and the down, up and double-click messages up to the
    // middle button's up. AutoPopup is on again, so a message that got through would open the menu
    // or add to the log.
    for (UINT message = WM_MOUSEMOVE; message <= WM_MBUTTONUP; ++message)
        Mouse(icon, message);
    FinishClickWaits(1);
    EXPECT_TRUE(log.Events.empty());
    EXPECT_TRUE(PopupLog().empty());
}

TEST_F(TrayIconTest, RightDoubleClickGivesOneDownAndTwoUps)
{
    TTrayIcon* icon = LoadedIcon();
    TEventLog log;
    log.Attach(icon, true);
    for (UINT message : { WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, WM_RBUTTONUP })
        Mouse(icon, message);
    // The second press arrives as a double click. For the right button it raises neither
    // OnDblClick nor another OnMouseDown, while both releases are reported.
    EXPECT_EQ(
        log.Events, (std::vector<std::string> { "down right 16 100,200", "up right 16", "up right 16" }));
}

TEST_F(TrayIconTest, UnknownIconsAndMessagesAreIgnored)
{
    TTrayIcon* icon = LoadedIcon();
    TEventLog log;
    log.Attach(icon, true);
    const HWND window = CallbackWindow()->Handle();
    // An id without an icon, the messages just above and just below the handled range, and another
    // window message number each give 0 and no event. The move afterwards shows that the icon
    // still listens.
    EXPECT_EQ(SendMessage(window, WM_TRAYICON, 99, WM_LBUTTONDOWN), 0);
    EXPECT_EQ(SendMessage(window, WM_TRAYICON, 1, 0x0209), 0);
    EXPECT_EQ(SendMessage(window, WM_TRAYICON, 1, WM_MOUSEMOVE - 1), 0);
    EXPECT_EQ(SendMessage(window, WM_TRAYICON + 1, 1, WM_LBUTTONDOWN), 0);
    EXPECT_TRUE(log.Events.empty());
    Mouse(icon, WM_MOUSEMOVE);
    EXPECT_EQ(log.Events, std::vector<std::string> { "move 0" });
}

TEST_F(TrayIconTest, ClickWaitEndsOnTheIconThatWasClicked)
{
    TTrayIcon* first = LoadedIcon();
    TTrayIcon* second = LoadedIcon();
    TEventLog one;
    TEventLog two;
    one.Attach(first, false);
    two.Attach(second, false);
    Mouse(first, WM_LBUTTONUP);
    // A message for another icon during the wait must not redirect the click.
    Mouse(second, WM_MOUSEMOVE);
    FinishClickWaits(1);
    EXPECT_EQ(one.Events, std::vector<std::string> { "click" });
    EXPECT_EQ(two.Events, std::vector<std::string> { "move 0" });
}

TEST_F(TrayIconTest, ClickWaitOfADestroyedIconDoesNothing)
{
    // This icon keeps the registry from becoming empty. Deleting the last icon waits for the click
    // threads, and here the clock stands still while the other icon is deleted.
    TTrayIcon* kept = LoadedIcon();
    TTrayIcon* gone = LoadedIcon();
    int clicks = 0;
    gone->SetOnClick([&](TObject*) { ++clicks; });
    kept->SetOnClick([&](TObject*) { ++clicks; });
    Mouse(gone, WM_LBUTTONUP);
    ASSERT_TRUE(Loop.WaitForSleepers(1, 10s));
    delete gone;
    // The wait must know its icon by more than the id, because id 2 now belongs to this new icon,
    // which has an OnClick of its own.
    auto* sameId = new TTrayIcon(Form); // takes the id of the icon just destroyed
    sameId->SetOnClick([&](TObject*) { ++clicks; });
    EXPECT_EQ(sameId->IconID(), 2);
    Loop.Advance(550);
    ASSERT_TRUE(TSingleClick::WaitForIdle(10s));
    // The completion has come (during Advance or now) and found its icon gone.
    Loop.ProcessMessages();
    EXPECT_EQ(Loop.PendingPosts(), 0u);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(kept->ClickPending());
}

// A loop whose completions are only counted, so that its clock may move on another thread.
class TCountingLoop : public TVirtualEventLoop {
public:
    // The completion is dropped, not kept, so OnClick never runs on this loop. The count is atomic
    // because click threads post from outside the test's thread.
    void Post(std::function<void()>) override { ++Posts; }
    std::atomic<int> Posts { 0 };
};

TEST_F(TrayIconTest, LastIconGoingWaitsForTheClickThreads)
{
    TCountingLoop clockLoop;
    Application().SetLoop(&clockLoop);
    TTrayIcon* icon = LoadedIcon();
    icon->SetOnClick([](TObject*) { });
    // The first button-up starts a thread, the one after the double click only clears the pending
    // click, and the last one finds nothing pending and starts another. That makes the two
    // sleepers awaited below.
    Mouse(icon, WM_LBUTTONUP);
    Mouse(icon, WM_LBUTTONDBLCLK);
    Mouse(icon, WM_LBUTTONUP);
    Mouse(icon, WM_LBUTTONUP);
    ASSERT_TRUE(clockLoop.WaitForSleepers(2, 10s));
    // The last icon waits for the click threads, so the clock has to move while it does.
    std::thread clock([&] { clockLoop.Advance(550); });
    // Deletes the last icon and blocks until both threads have ended, which the clock thread makes
    // possible by advancing 550 ms.
    delete Form;
    // TearDown deletes the form again, so the pointer must be null by then.
    Form = nullptr;
    EXPECT_TRUE(TSingleClick::WaitForIdle(0ms));
    // The clock thread uses the local loop, so it has to end before that loop goes, and the
    // application must be given the fixture's loop back.
    clock.join();
    Application().SetLoop(&Loop);
}

TEST_F(TrayIconTest, OnClickThatRaisesLeavesNoClickWaiting)
{
    TTrayIcon* icon = LoadedIcon();
    icon->SetOnClick([](TObject*) { throw Exception("click failed"); });
    Mouse(icon, WM_LBUTTONUP);
    FinishClickWaits(1);
    EXPECT_EQ(Errors, std::vector<std::string> { "click failed." });
    // The pending click is cleared although the handler raised; otherwise the next button-up would
    // be taken for the end of a double click.
    EXPECT_FALSE(icon->ClickPending());
}

// Each handler drops itself (or frees its icon) and then uses what it captured, which must still
// be there: the component calls copies.
TEST_F(TrayIconTest, HandlersMayReplaceThemselvesOrFreeTheirIcon)
{
    TTrayIcon* icon = LoadedIcon();
    icon->SetAutoPopup(false);
    const std::string tag(64, 't'); // long enough to live on the heap
    std::vector<std::string> seen;
    icon->SetOnMouseMove([&, tag](TObject*, TShiftState, int, int) {
        // This destroys the stored handler while it runs. The tag read on the next line belongs to
        // the closure, so it is still there only if a copy is running.
        icon->SetOnMouseMove(nullptr);
        seen.push_back("move " + tag);
    });
    icon->SetOnMouseDown([&, tag](TObject*, TMouseButton, TShiftState, int, int) {
        icon->SetOnMouseDown(nullptr);
        seen.push_back("down " + tag);
    });
    icon->SetOnDblClick([&, tag](TObject*) {
        icon->SetOnDblClick(nullptr);
        seen.push_back("dblclick " + tag);
    });
    // Each message is sent twice. The second finds no handler any more, so each event appears once
    // in the log.
    for (UINT message :
        { WM_MOUSEMOVE, WM_MOUSEMOVE, WM_MBUTTONDOWN, WM_MBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDBLCLK })
        Mouse(icon, message);
    icon->SetOnMouseUp([&, tag](TObject*, TMouseButton, TShiftState, int, int) {
        icon->SetOnMouseUp(nullptr);
        seen.push_back("up " + tag);
    });
    Mouse(icon, WM_RBUTTONUP);
    Mouse(icon, WM_RBUTTONUP);

    TTrayIcon* freed = LoadedIcon();
    freed->SetOnClick([&, tag, freed](TObject*) {
        // After its OnClick returns, the component must not touch its own members again, not even
        // to clear the pending click.
        delete freed;
        seen.push_back("click " + tag);
    });
    Mouse(freed, WM_LBUTTONUP);
    FinishClickWaits(1);
    EXPECT_EQ(seen,
        (std::vector<std::string> {
            "move " + tag, "down " + tag, "dblclick " + tag, "up " + tag, "click " + tag }));
}

// The click wait's end clears the pending click once OnClick is done, not before it runs.
TEST_F(TrayIconTest, ClickIsStillPendingWhileOnClickRuns)
{
    TTrayIcon* icon = LoadedIcon();
    std::vector<bool> pending;
    icon->SetOnClick([&](TObject*) { pending.push_back(icon->ClickPending()); });
    Mouse(icon, WM_LBUTTONUP);
    FinishClickWaits(1);
    // The vector records each run, so this checks both that OnClick ran exactly once and that the
    // click was pending then.
    EXPECT_EQ(pending, std::vector<bool> { true });
    EXPECT_FALSE(icon->ClickPending());
}

// The messages that the pop-up sequence handles before the menu opens may set another menu, free
// the menu, or free the icon.
TEST_F(TrayIconTest, PopupTakesTheMenuAsTheWaitingMessagesLeftIt)
{
    TTrayIcon* icon = LoadedIcon();
    auto* first = new TPopupMenu(Form);
    auto* second = new TPopupMenu(Form);
    icon->SetLBPopupMenu(first);
    // One answer for each of the three presses below. Only the first press opens a menu; the
    // answers left over are cleared by ResetPopupHooks in TearDown.
    for (int i = 0; i < 3; ++i)
        SetNextPopupChoice(nullptr);

    // The posted function runs inside the Mouse call, after the press arrives and before the menu
    // opens, so the menu must be read from the icon only after that.
    Loop.Post([&] { icon->SetLBPopupMenu(second); });
    Mouse(icon, WM_LBUTTONDOWN);
    ASSERT_EQ(PopupLog().size(), 1u);
    EXPECT_EQ(PopupLog()[0].Menu, second);

    Loop.Post([&] { delete second; });
    Mouse(icon, WM_LBUTTONDOWN);
    EXPECT_EQ(icon->LBPopupMenu(), nullptr);

    icon->SetRBPopupMenu(first);
    // The icon is freed in the middle of its own pop-up sequence, which then has to stop without
    // opening a menu. The log stays at one entry, from the first press.
    Loop.Post([&] { delete icon; });
    Mouse(icon, WM_RBUTTONDOWN);
    EXPECT_TRUE(IconList().empty());
    EXPECT_EQ(PopupLog().size(), 1u);
}

} // namespace
