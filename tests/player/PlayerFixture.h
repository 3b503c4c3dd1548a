#pragma once
// The whole program on the virtual loop: simulated drives, the recording notification area, fake
// exit services, a settings folder of the test's own and the error handler captured. A test
// arranges the drive and the files, calls Start(), and then drives the program through the tray's
// menus and the dialog as a user would.
#include "engine/Cdp.h"
#include "platform/mci/MciService.h"
#include "platform/mci/SimulatedDrive.h"
#include "platform/session/FakeExitServices.h"
#include "platform/shell/RecordingNotifyArea.h"
#include "platform/system/Folders.h"
#include "platform/system/Mouse.h"
#include "player/ListUnit.h"
#include "player/PropertyForm.h"
#include "resources/Resources.h"
#include "runtime/Application.h"
#include "runtime/VirtualEventLoop.h"
#include "runtime/qt/Icon.h"
#include "runtime/qt/Menus.h"
#include "runtime/qt/MessageDialog.h"
#include "tray/TrayIcon.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

class PlayerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Home = std::filesystem::temp_directory_path()
            / ("pelmora-player-" + std::to_string(getpid()) + "-" + std::to_string(++Serial));
        std::filesystem::create_directories(Home / "config" / "pelmora");
        setenv("XDG_CONFIG_HOME", (Home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (Home / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (Home / "state").c_str(), 1);

        Application().SetLoop(&Loop);
        Application().SetTitle("Pelmoraのプロパティ");
        Application().SetErrorPresenter(
            [this](const std::string&, const std::string& text) { Errors.push_back(text); });
        SetIconResourceLoader([](const std::string& name) { return LoadIconResource(QString::fromStdString(name)); });
        Area = std::make_shared<TRecordingNotifyArea>();
        TNotifyArea::Instance().SetBackend(Area);
        Drives = std::make_shared<TSimulatedDriveProvider>(Loop);
        Drive = &Drives->AddDrive("/dev/sr0");
        TMciService::Instance().RegisterProvider(Drives);
        SetCursorPosForTest(TPoint { 800, 600 });
        ResetPopupHooks();
        ResetMessageDlgHooks();
    }

    void TearDown() override
    {
        delete List;
        delete Form;
        TMciService::Instance().Reset();
        TNotifyArea::Instance().SetBackend(nullptr);
        ResetPopupHooks();
        ResetMessageDlgHooks();
        SetCursorPosForTest(std::nullopt);
        Application().SetErrorPresenter(nullptr);
        Application().SetLoop(nullptr);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_STATE_HOME");
        std::filesystem::remove_all(Home);
    }

    // Starts the program as its entry does (after the single-instance check).
    void Start()
    {
        Form = new TPropertyForm(Exit);
        List = new TListForm();
    }

    // The settings file (named after the running test executable) and the title file, in the
    // test's own settings folder.
    std::filesystem::path SettingsFile() const { return SettingsFilePath(); }
    std::filesystem::path TitleFile() const { return Home / "config" / "pelmora" / "cdplayer.ini"; }
    static void WriteFile(const std::filesystem::path& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string ReadFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A press of the left (or right) button on the tray icon, the menu taking this choice
    // (nullptr: dismissed), and the release.
    void LeftClick(TMenuItem* choice) { Click(WM_LBUTTONDOWN, WM_LBUTTONUP, choice); }
    void RightClick(TMenuItem* choice) { Click(WM_RBUTTONDOWN, WM_RBUTTONUP, choice); }

    void Advance(std::int64_t ms) { Loop.Advance(ms); }

    // The tip and the picture as the notification area holds them now.
    std::string Tip() const
    {
        const TNotifyIcon* icon = TrayIconInArea();
        return icon ? icon->Tip : std::string();
    }
    // "Play", "Pause", "Stop", "NoCD", "Pelmora" (the form's own first picture) or "" for none.
    std::string Picture() const
    {
        const TNotifyIcon* icon = TrayIconInArea();
        if (!icon)
            return {};
        for (const char* name : { "Play", "Pause", "Stop", "NoCD" }) {
            if (icon->Icon == LoadIcon(name))
                return name;
        }
        return icon->Icon ? "Pelmora" : "";
    }

    // The play list as text, "1 2 3".
    std::string PlayListText() const
    {
        std::string text;
        for (const std::string& entry : Form->CDP->PlayList().Items())
            text += (text.empty() ? "" : " ") + entry;
        return text;
    }

    TVirtualEventLoop Loop;
    std::shared_ptr<TSimulatedDriveProvider> Drives;
    TSimulatedDrive* Drive = nullptr;
    std::shared_ptr<TRecordingNotifyArea> Area;
    TFakeExitServices Exit;
    std::filesystem::path Home;
    std::vector<std::string> Errors;
    TPropertyForm* Form = nullptr;
    TListForm* List = nullptr;

private:
    const TNotifyIcon* TrayIconInArea() const
    {
        if (!Form || !CallbackWindow())
            return nullptr;
        return TNotifyArea::Instance().Find(CallbackWindow()->Handle(), static_cast<UINT>(Form->TrayIcon->IconID()));
    }

    void Click(UINT down, UINT up, TMenuItem* choice)
    {
        ASSERT_NE(Form, nullptr);
        SetNextPopupChoice(choice);
        const HWND window = CallbackWindow()->Handle();
        const UINT id = static_cast<UINT>(Form->TrayIcon->IconID());
        Area->Deliver(window, id, down);
        Area->Deliver(window, id, up);
        Loop.ProcessMessages();
    }

    static inline int Serial = 0;
};
