#pragma once
// The whole program on the virtual loop, for every player test: simulated drives, the recording
// notification area, fake exit services, a settings folder of the test's own, the error handler
// captured, menus that take their choice in advance and a message dialog that takes its answer in
// advance. A test arranges the drive and the files, starts the program, drives it through the
// tray's menus and the dialog as a user would, and moves the clock by the program's own steps.
#include "engine/Cdp.h"
#include "platform/mci/MciService.h"
#include "platform/mci/SimulatedDrive.h"
#include "platform/profile/IniFile.h"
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

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

class PlayerFixture : public ::testing::Test {
public:
    // The disc watch ticks every 200 ms and asks an empty drive on every sixth tick; the tip is
    // brought up to date every second from start-up.
    static constexpr std::int64_t WatchTickMs = 200;
    static constexpr std::int64_t DiscCheckMs = 6 * WatchTickMs;
    static constexpr std::int64_t TipTickMs = 1000;

    // An audio disc of n tracks, track t lasting t minutes, so that their lengths tell them apart.
    static TSimDisc Disc(int tracks)
    {
        TSimDisc disc;
        for (int t = 1; t <= tracks; ++t)
            disc.Tracks.push_back({ TSimDisc::Frames(static_cast<DWORD>(t), 0), true });
        return disc;
    }
    static std::int64_t TrackMs(int track) { return std::int64_t { track } * 60 * 1000; }
    // Tracks starting at frames 150, 15000 and 30000, the lead-out at 45000. Its ids, worked out
    // by hand in TitlesTest.cpp: freedb 08025603, MusicBrainz ohhlX44vA82K1SAvWfO52oJ_ZxQ-. Its
    // media identity: 00:02:00, 03:20:00 and 06:40:00 give 512 + 201728 + 403456 = 605696,
    // section 93E00.
    static TSimDisc ExampleDisc()
    {
        TSimDisc disc;
        disc.Tracks = { { 14850, true }, { 15000, true }, { 15000, true } };
        disc.Identity = "605696";
        return disc;
    }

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
        SetIconResourceLoader(
            [](const std::string& name) { return LoadIconResource(QString::fromStdString(name)); });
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
        if (FSavedHome) {
            setenv("HOME", FSavedHome->c_str(), 1);
            unsetenv("XDG_CACHE_HOME");
        }
        std::filesystem::remove_all(Home);
    }

    // A home folder (where the CDDB caches are) and a cache folder of the test's own, for the
    // title sources: Home / "home" and Home / "cache".
    void UseOwnHomeAndCache()
    {
        const char* home = std::getenv("HOME");
        FSavedHome = home ? home : "";
        setenv("HOME", (Home / "home").c_str(), 1);
        setenv("XDG_CACHE_HOME", (Home / "cache").c_str(), 1);
    }

    // --- The program's life.

    // Starts the program as its entry does (after the single-instance check).
    void Start()
    {
        Form = new TPropertyForm(Exit);
        List = new TListForm();
        StartedMs = Loop.NowMs();
    }
    // Starts with the disc in the drive (or none) and runs until the engine's first disc check,
    // which reports a disc in the drive as inserted.
    void StartWith(std::optional<TSimDisc> disc)
    {
        if (disc)
            Drive->Insert(std::move(*disc));
        Start();
        UntilDiscCheck();
    }
    // The program gone as a quit leaves it; the drives and the files stay.
    void EndProgram()
    {
        delete List;
        delete Form;
        List = nullptr;
        Form = nullptr;
    }
    // Ends the running copy and starts the program again on the same files.
    void StartAgain()
    {
        EndProgram();
        Errors.clear();
        Start();
    }

    // --- The clock, by the program's own steps.

    void Advance(std::int64_t ms) { Loop.Advance(ms); }
    // The disc watch's next tick: a disc taken out or a door opened is seen.
    void UntilWatchTick() { Advance(WatchTickMs); }
    // Six ticks of the watch, in which an empty drive is asked once: a disc put in is seen.
    void UntilDiscCheck() { Advance(DiscCheckMs); }
    // The tip's next tick after now.
    void UntilTipTick() { Advance(TipTickMs - (Loop.NowMs() - StartedMs) % TipTickMs); }

    // --- The user.

    // A press of the left (or right) button on the tray icon, the menu taking this choice
    // (nullptr: dismissed), and the release.
    void LeftClick(TMenuItem* choice) { Click(WM_LBUTTONDOWN, WM_LBUTTONUP, choice); }
    void RightClick(TMenuItem* choice) { Click(WM_RBUTTONDOWN, WM_RBUTTONUP, choice); }
    void OpenDialog() { RightClick(Form->Version); }
    // A click on the box (mouse or space bar): the state flips and the box's handler runs.
    static void Toggle(QCheckBox* box) { box->click(); }
    // A pick from the open drop-down list, which is what raises its change handler.
    static void Pick(QComboBox* list, int index)
    {
        list->setCurrentIndex(index);
        emit list->activated(index);
    }
    // A disabled button takes no press.
    static void Press(QPushButton* button) { button->click(); }
    static void ClickLabel(QLabel* label)
    {
        const QPointF at(2, 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, label->mapToGlobal(at), Qt::LeftButton,
            Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, label->mapToGlobal(at), Qt::LeftButton,
            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(label, &press);
        QApplication::sendEvent(label, &release);
    }

    // --- What the user sees.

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
    // The right-click items a user sees, in menu order (separators as "-").
    std::vector<std::string> VisibleRightClickItems() const
    {
        std::vector<std::string> names;
        for (int i = 0; i < Form->RBPopupMenu->Items()->Count(); ++i) {
            const TMenuItem* item = Form->RBPopupMenu->Items()->Items(i);
            if (item->Visible())
                names.push_back(item->IsLine() ? "-" : item->Name());
        }
        return names;
    }
    // The play list as text, "1 2 3", and one entry as a number.
    std::string PlayListText() const
    {
        std::string text;
        for (const std::string& entry : Form->CDP->PlayList().Items())
            text += (text.empty() ? "" : " ") + entry;
        return text;
    }
    int Entry(int index) const { return std::stoi(Form->CDP->PlayList().Get(index)); }

    // --- What the drive was sent and is doing.

    // Commands of one kind the drive (the first one unless named) received, oldest first.
    std::vector<TMciCommand> Sent(UINT message) const { return Sent(message, *Drive); }
    static std::vector<TMciCommand> Sent(UINT message, const TSimulatedDrive& drive)
    {
        std::vector<TMciCommand> sent;
        for (const TMciCommand& command : drive.Log()) {
            if (command.Message == message)
                sent.push_back(command);
        }
        return sent;
    }
    // The track at which the last play (or seek) command aimed, 0 when there was none.
    int LastPlayTrack() const { return LastTrackOf(MCI_PLAY); }
    int LastSeekTrack() const { return LastTrackOf(MCI_SEEK); }
    // The track whose audio the drive is playing now, 0 when it is not playing.
    int PlayingTrack() const
    {
        if (!Drive->Playing())
            return 0;
        const std::uint32_t frame = Drive->PositionFrame();
        for (int t = 1; t <= Drive->TrackCount(); ++t) {
            TTrackInfo track;
            if (Drive->Track(t, track) && frame >= track.StartFrame
                && frame < track.StartFrame + track.LengthFrames)
                return t;
        }
        return 0;
    }
    // The track where the drive's current play began, and whether it began at that track's start.
    int PlayStartTrack(bool* atStart = nullptr) const
    {
        for (int t = 1; t <= Drive->TrackCount(); ++t) {
            TTrackInfo track;
            if (Drive->Track(t, track) && Drive->PlayFrom() >= track.StartFrame
                && Drive->PlayFrom() < track.StartFrame + track.LengthFrames) {
                if (atStart)
                    *atStart = Drive->PlayFrom() == track.StartFrame;
                return t;
            }
        }
        return 0;
    }

    // --- The files.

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
    // The settings file and its folder read-only until the guard goes. NOTE: as root a read-only
    // folder stops nothing, but a file without write bits is refused to everyone; both are made
    // read-only, so that a test means the same for any user.
    struct TReadOnlySettings {
        explicit TReadOnlySettings(std::filesystem::path folder)
            : Folder(std::move(folder))
        {
        }
        TReadOnlySettings(const TReadOnlySettings&) = delete;
        ~TReadOnlySettings() { chmod(Folder.c_str(), 0755); }
        std::filesystem::path Folder;
    };
    TReadOnlySettings ReadOnlySettings() const
    {
        chmod(SettingsFile().c_str(), 0444);
        chmod(SettingsFile().parent_path().c_str(), 0555);
        return TReadOnlySettings { SettingsFile().parent_path() };
    }
    // A key's value text as the settings file holds it now; "(none)" when it is missing.
    std::string Stored(const char* section, const char* key) const
    {
        return TIniFile(SettingsFile().string()).ReadString(section, key, "(none)");
    }

    TVirtualEventLoop Loop;
    std::shared_ptr<TSimulatedDriveProvider> Drives;
    TSimulatedDrive* Drive = nullptr;
    std::shared_ptr<TRecordingNotifyArea> Area;
    TFakeExitServices Exit;
    std::filesystem::path Home;
    std::optional<std::string> FSavedHome;
    std::vector<std::string> Errors;
    TPropertyForm* Form = nullptr;
    TListForm* List = nullptr;

private:
    const TNotifyIcon* TrayIconInArea() const
    {
        if (!Form || !CallbackWindow())
            return nullptr;
        return TNotifyArea::Instance().Find(
            CallbackWindow()->Handle(), static_cast<UINT>(Form->TrayIcon->IconID()));
    }

    // On the application's loop, which a test may have replaced by one of its own.
    void Click(UINT down, UINT up, TMenuItem* choice)
    {
        ASSERT_NE(Form, nullptr);
        SetNextPopupChoice(choice);
        const HWND window = CallbackWindow()->Handle();
        const UINT id = static_cast<UINT>(Form->TrayIcon->IconID());
        Area->Deliver(window, id, down);
        Area->Deliver(window, id, up);
        Application().Loop().ProcessMessages();
    }

    int LastTrackOf(UINT message) const
    {
        const std::vector<TMciCommand> sent = Sent(message);
        if (sent.empty())
            return 0;
        const TMciCommand& last = sent.back();
        return static_cast<int>(MCI_TMSF_TRACK(message == MCI_PLAY ? last.From : last.To));
    }

    std::int64_t StartedMs = 0;
    static inline int Serial = 0;
};
