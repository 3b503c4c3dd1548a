// The right-click menu's exit commands: the confirmation, the request, and its errors.
#include "player/PlayerFixture.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

// Exercises the menu's exit commands against fake exit services. A row ties a menu item to a
// platform, the question asked and the start of the call the fake records. The tests set the
// platform or a refusal, click the item in the tray menu and then read the recorded calls, the
// last dialog, the collected errors and the terminated flag. The same rows serve the answer,
// refusal and waiting suites, while the last test drives a real message box instead of a prepared
// answer.
struct TExitItem {
    const char* Name;
    // A pointer to member, because the rows are constants built before any form exists; a test
    // binds it with Form->*item.Item.
    TMenuItem* TPropertyForm::* Item;
    DWORD Platform;
    const char* Text;
    const char* Request; // the fake services' record of the request; a prefix is enough
};

const TExitItem PowerOff { "PowerOff", &TPropertyForm::PowerOff, VER_PLATFORM_WIN32_NT,
    "\r\nシャットダウンしてもよろしいですか？", "ExitWindowsEx(1, 0)" };
const TExitItem Reboot { "Reboot", &TPropertyForm::Reboot, VER_PLATFORM_WIN32_NT,
    "\r\nコンピュータを再起動してもよろしいですか？", "ExitWindowsEx(2, 0)" };
// Restart is enabled only off NT.
const TExitItem Restart { "Restart", &TPropertyForm::Restart, VER_PLATFORM_WIN32_WINDOWS,
    "\r\nWindowsを再起動してもよろしいですか？", "QT_Thunk(" };
const TExitItem LogOff { "LogOff", &TPropertyForm::LogOff, VER_PLATFORM_WIN32_NT,
    "\r\nWindowsからログオフしてもよろしいですか？", "ExitWindowsEx(0, 0)" };

void PrintTo(const TExitItem& item, std::ostream* out)
{
    *out << item.Name;
}

class PlayerExitScenario : public PlayerFixture {
protected:
    // Searching backwards from position 0 can match only at the start of a call, so "QT_Thunk("
    // fits whatever arguments follow. An empty request would match any recorded call.
    bool Requested(const char* request) const
    {
        const std::vector<std::string>& calls = Exit.Calls();
        return std::any_of(calls.begin(), calls.end(),
            [request](const std::string& call) { return call.rfind(request, 0) == 0; });
    }
};

enum class TAnswer { Ok, Cancel, NoDialog };

const char* AnswerName(TAnswer answer)
{
    switch (answer) {
    case TAnswer::Ok:
        return "Ok";
    case TAnswer::Cancel:
        return "Cancel";
    case TAnswer::NoDialog:
        break;
    }
    return "NoDialog";
}

class PlayerExitTest : public PlayerExitScenario,
                       public ::testing::WithParamInterface<std::tuple<TExitItem, TAnswer>> { };

TEST_P(PlayerExitTest, AsksWhenTheBoxIsCheckedAndThenRequests)
{
    const auto& [item, answer] = GetParam();
    Exit.PlatformId = item.Platform;
    Start();
    // Set after Start, so the case decides and not what start-up loaded.
    Form->Dialog_CheckBox->setChecked(answer != TAnswer::NoDialog);
    if (answer != TAnswer::NoDialog)
        SetNextMessageDlgAnswer(answer == TAnswer::Ok ? mrOk : mrCancel);

    RightClick(Form->*item.Item);
    // NoDialog counts as consent: of the twelve cases the four Cancel ones request nothing, and of
    // the eight others only the two for LogOff terminate the program.
    const bool requested = answer != TAnswer::Cancel;
    EXPECT_EQ(Requested(item.Request), requested);
    if (answer == TAnswer::NoDialog) {
        EXPECT_FALSE(LastMessageDlg());
    } else {
        // ASSERT, since the lines below dereference the result.
        ASSERT_TRUE(LastMessageDlg());
        EXPECT_EQ(LastMessageDlg()->Caption, "警告");
        EXPECT_EQ(LastMessageDlg()->Text, item.Text);
        EXPECT_EQ(LastMessageDlg()->Type, TMsgDlgType::mtWarning);
        EXPECT_EQ(LastMessageDlg()->Buttons, TMsgDlgButtons { mbOK | mbCancel });
    }
    // Only a log-off request ends the program itself.
    EXPECT_EQ(Application().Terminated(), requested && item.Item == &TPropertyForm::LogOff);
    EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Items, PlayerExitTest,
    ::testing::Combine(::testing::Values(PowerOff, Reboot, Restart, LogOff),
        ::testing::Values(TAnswer::Ok, TAnswer::Cancel, TAnswer::NoDialog)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).Name) + AnswerName(std::get<1>(info.param));
    });

struct TRefusal {
    const char* Name;
    TExitItem Item;
    void (*Refuse)(TFakeExitServices&);
    const char* Error;
};

void PrintTo(const TRefusal& c, std::ostream* out)
{
    *out << c.Name;
}

class PlayerExitRefusedTest : public PlayerExitScenario, public ::testing::WithParamInterface<TRefusal> { };

TEST_P(PlayerExitRefusedTest, ShowsTheErrorAndRunsOn)
{
    const TRefusal& c = GetParam();
    Exit.PlatformId = c.Item.Platform;
    Start();
    // Applied only after Start, so start-up itself runs with the services still willing.
    c.Refuse(Exit);
    Form->Dialog_CheckBox->setChecked(true);
    SetNextMessageDlgAnswer(mrOk);
    // Reachable on NT only if something enabled it; the confirmation still comes first.
    (Form->*c.Item.Item)->SetEnabled(true);

    RightClick(Form->*c.Item.Item);
    EXPECT_TRUE(LastMessageDlg());
    EXPECT_EQ(Errors, std::vector<std::string> { c.Error });
    EXPECT_FALSE(Application().Terminated());
    EXPECT_TRUE(Form->TrayIcon->Enabled());
}

// RestartOnNT needs no refusal from the services: its copied row changes the platform to NT, which
// alone brings the error. Its Request stays empty because this suite never reads it.
INSTANTIATE_TEST_SUITE_P(Refusals, PlayerExitRefusedTest,
    ::testing::Values(
        TRefusal { "PowerOffPrivilege", PowerOff, [](TFakeExitServices& exit) { exit.AdjustResult = 0; },
            "Could not adjust the Privilege.\r\nShutting down Windows is failed." },
        TRefusal { "RestartOnNT",
            TExitItem { Restart.Name, Restart.Item, VER_PLATFORM_WIN32_NT, Restart.Text, "" },
            [](TFakeExitServices&) {}, "Can not restart Windows on Windows NT." },
        TRefusal { "LogOffKeepsTheProgram", LogOff, [](TFakeExitServices& exit) { exit.ExitResult = 0; },
            "Could not log off Windows." }),
    [](const auto& info) { return std::string(info.param.Name); });

// A request may wait minutes for the desktop or polkit while events go on being handled: clicks
// on the tray meanwhile open no menu, so no second request starts inside the first.
class PlayerExitWaitTest : public PlayerExitScenario, public ::testing::WithParamInterface<TExitItem> { };

TEST_P(PlayerExitWaitTest, TheTrayOpensNoMenuWhileTheRequestWaits)
{
    const TExitItem& item = GetParam();
    Start();
    int requests = 0;
    Exit.WhileExiting = [&](UINT) {
        // Should a second request start after all, the hook returns here instead of clicking again
        // and nesting without end; the count of 2 then fails the test.
        if (++requests > 1)
            return;
        RightClick(Form->*item.Item);
        LeftClick(Form->Play);
    };

    RightClick(Form->*item.Item);
    EXPECT_EQ(requests, 1);
    // The one menu is the outer click's; both clicks made inside the request added none.
    EXPECT_EQ(PopupLog().size(), 1u);
    EXPECT_TRUE(Errors.empty());
    EXPECT_TRUE(Form->TrayIcon->Enabled());
}

INSTANTIATE_TEST_SUITE_P(Items, PlayerExitWaitTest, ::testing::Values(PowerOff, Reboot, LogOff),
    [](const auto& info) { return std::string(info.param.Name); });

// The real dialog: Esc is Cancel, and the text's leading line break shows as an empty line.
TEST_F(PlayerExitScenario, EscapeInTheShownDialogCancelsAndTheFirstLineIsEmpty)
{
    Start();
    Form->Dialog_CheckBox->setChecked(true);
    int inkTop = -1;
    int lineHeight = 0;
    bool seen = false;
    // Queued before the call below, which blocks in the dialog's own event loop; the lambda runs
    // inside that loop, while the captured locals are still alive.
    QTimer::singleShot(0, [&] {
        QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!box && widget->isVisible())
                box = qobject_cast<QMessageBox*>(widget);
        }
        if (!box)
            return;
        seen = true;
        // The name Qt gives the text label. If it is not found, inkTop stays -1 and lineHeight 0,
        // and both closing checks fail.
        QLabel* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (label) {
            lineHeight = label->fontMetrics().height();
            const QImage image = label->grab().toImage();
            // The corner pixel stands for the background; the first row from the top with another
            // colour is where the text begins.
            const QRgb background = image.pixel(0, 0);
            for (int y = 0; y < image.height() && inkTop < 0; ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (image.pixel(x, y) != background) {
                        inkTop = y;
                        break;
                    }
                }
            }
        }
        QTest::keyClick(box, Qt::Key_Escape);
    });
    Form->PowerOffClick(nullptr);
    ASSERT_TRUE(seen);
    EXPECT_FALSE(Requested("ExitWindowsEx("));
    // With a line height of 16, text without the leading break would show ink above row 16; the
    // empty line pushes it to 16 or lower.
    EXPECT_GE(inkTop, lineHeight);
    EXPECT_GT(lineHeight, 0);
}

} // namespace
