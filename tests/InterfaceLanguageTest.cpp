// The interface's language: the Japanese texts unless the settings file asks for English,
// whatever the locale; menus, dialog, track list and boxes alike, with a layout that holds.
#include "player/PlayerFixture.h"

#include "language/InterfaceLanguage.h"
#include "mpris/MprisTexts.h"
#include "runtime/qt/QtApplication.h"

#include <QGroupBox>
#include <QLocale>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <set>

namespace {

// Starts the program on settings files with different language sections and compares what the user
// can read with a table of Japanese and English texts. StartWithSettings() ends the running
// program, writes the file, loads the language and starts again, in that order. The table holds
// functions that read from the current form, so the texts are fetched after the start and after
// the dialog has opened. Further tests cover the half-width boxes, access keys, text widths and
// real message boxes. The loaded language outlives a form, so TearDown() goes back to the default.
struct TLanguageCase {
    const char* Name;
    const char* Section; // what the settings file holds before the start
    TInterfaceLanguage Language;
};

// Covers the fallback to Japanese for a missing or unsupported language, and the loose matching of
// English: "EN_gb" counts as "en", and section and key are found in lower case too.
const TLanguageCase LanguageCases[] = {
    { "no section", "", TInterfaceLanguage::Japanese },
    { "ja", "[Interface]\nLanguage=ja\n", TInterfaceLanguage::Japanese },
    { "a language not carried", "[Interface]\nLanguage=fr\n", TInterfaceLanguage::Japanese },
    { "en", "[Interface]\nLanguage=en\n", TInterfaceLanguage::English },
    { "en with a region, names in lower case", "[interface]\nlanguage=EN_gb\n", TInterfaceLanguage::English },
};

// The later tests run once with this section and once with an empty one, which gives Japanese.
const char* const English = "[Interface]\nLanguage=en\n";

// These overloads let Of() read different kinds of field; the compiler picks one by the field's
// type. Captions come back with their '&' marks, so the access keys are compared as well.
QString TextOf(const TMenuItem* item)
{
    return QString::fromStdString(item->Caption());
}
QString TextOf(const QLabel* label)
{
    return label->text();
}
QString TextOf(const QAbstractButton* button)
{
    return button->text();
}
QString TextOf(const QGroupBox* box)
{
    return box->title();
}

struct TShownText {
    std::string Where;
    // A function instead of a stored text, because the form is replaced at a restart and some
    // texts are set when the dialog opens. It captures the fixture and must not outlive it.
    std::function<QString()> Read;
    const char* Japanese;
    const char* English; // nullptr: the text is English already and stays
};

class InterfaceLanguageTest : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        // The locale must not switch the language either way.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(3, 0, 0), MCI_MAKE_MSF(4, 0, 0) }));
    }

    void TearDown() override
    {
        // Removed before loading, so that the load finds no section and the next test begins in
        // Japanese.
        std::filesystem::remove(SettingsFile());
        LoadInterfaceLanguage();
        QLocale::setDefault(QLocale::c());
        PlayerFixture::TearDown();
    }

    // Starts the program as its entry does, on a settings file that holds only this section.
    TInterfaceLanguage StartWithSettings(const char* section)
    {
        // The old form goes before the language changes, so no form lives through a switch.
        EndProgram();
        // Cleared so that a later look at Errors tells of this start alone.
        Errors.clear();
        WriteFile(SettingsFile(), section);
        // Loaded ahead of the title and the form, whose texts depend on it.
        const TInterfaceLanguage language = LoadInterfaceLanguage();
        Application().SetTitle(ApplicationTitle());
        Start();
        return language;
    }

    // The confirmation text and caption that the exit item asks with.
    std::pair<QString, QString> Confirmation(TMenuItem* TPropertyForm::* item)
    {
        // With this box unticked the item would act without asking.
        Form->Dialog_CheckBox->setChecked(true);
        // Resetting comes before the new answer is set and drops the former question, so
        // LastMessageDlg() cannot report an old one.
        ResetMessageDlgHooks();
        // Cancel keeps the exit item from carrying out what it asks about.
        SetNextMessageDlgAnswer(mrCancel);
        (Form->*item)->SetEnabled(true);
        RightClick(Form->*item);
        // If no question came up, the empty pair fails the comparison in the caller instead of a
        // null pointer being read.
        if (!LastMessageDlg())
            return {};
        return { QString::fromStdString(LastMessageDlg()->Text),
            QString::fromStdString(LastMessageDlg()->Caption) };
    }

    // What the user reads of a menu item or a control of the running form.
    template <class C> std::function<QString()> Of(C* TPropertyForm::* field)
    {
        // The member pointer is applied to Form at the time of the call, so the same reader works
        // for whichever form is running.
        return [this, field] { return TextOf(Form->*field); };
    }
    std::function<QString()> Tab(int index)
    {
        // Tabs are found by position, so moving a page means changing the indexes in the table.
        return [this, index] { return Form->PageControl->tabText(index); };
    }
    std::function<QString()> TimeMode(int index)
    {
        return [this, index] { return Form->CDTimeMode->itemText(index); };
    }
    std::function<QString()> Asked(TMenuItem* TPropertyForm::* item)
    {
        // Reading this text clicks the item, and so ticks the confirmation box and enables the
        // item on the form.
        return [this, item] { return Confirmation(item).first; };
    }
    std::function<QString()> AskedCaption(TMenuItem* TPropertyForm::* item)
    {
        // Asks a second time for the caption; the log-off question is therefore raised twice per
        // pass through the table.
        return [this, item] { return Confirmation(item).second; };
    }

    // Gives one row per visible text: where it is, how to read it, and what it says in both
    // languages. A new caption in the interface needs a row here to be checked. The rows that ask
    // a question click through the form, while the last two call the text functions directly.
    std::vector<TShownText> ShownTexts()
    {
        using F = TPropertyForm;
        // Both half-width boxes carry this same English caption, just as their Japanese captions
        // are alike.
        const char* const halfWidth = "Half-width katakana (Japanese menus only)";
        return {
            { "Play", Of(&F::Play), "再生(&P)", "&Play" },
            { "Stop", Of(&F::Stop), "停止(&S)", "&Stop" },
            { "Pause", Of(&F::Pause), "一時停止(&U)", "Pa&use" },
            { "Next", Of(&F::Next), "次の曲(&N)", "&Next Track" },
            { "Previous", Of(&F::Previous), "前の曲(&V)", "Pre&vious Track" },
            { "List", Of(&F::List), "リストから選曲(&L)", "Choose from &List" },
            { "Shuffle", Of(&F::Shuffle), "シャッフル(&F)", "Shu&ffle" },
            { "Single_Repeat", Of(&F::Single_Repeat), "リピート(&R)", "&Repeat Track" },
            { "All_Repeat", Of(&F::All_Repeat), "全曲リピート(&A)", "Repeat &All" },
            { "Eject", Of(&F::Eject), "CDの取り出し(&E)", "&Eject" },
            { "PowerOff", Of(&F::PowerOff), "シャットダウン", "Shut Down" },
            { "Reboot", Of(&F::Reboot), "再起動", "Restart" },
            { "Restart", Of(&F::Restart), "Windows9xの再起動", "Restart Windows 9x" },
            { "LogOff", Of(&F::LogOff), "ログオフ", "Log Out" },
            { "Version", Of(&F::Version), "プロパティ(&R)", "&Properties" },
            { "Exit", Of(&F::Exit), "Pelmoraの終了(&X)", "&Quit Pelmora" },

            { "dialog title", [this] { return Form->windowTitle(); }, "Pelmoraのプロパティ",
                "Pelmora Properties" },
            { "CDPlayer_TabSheet", Tab(0), "CDPlayerの設定", "CD Player" },
            { "CDDrive_Box", Of(&F::CDDrive_Box), "CDドライブの設定", "CD Drive" },
            { "CDDrive_Label", Of(&F::CDDrive_Label), "使用CDドライブ", "Drive to use:" },
            { "Eject_CheckBox", Of(&F::Eject_CheckBox), "CDの取り出しは常にCDを取り出す",
                "Eject always opens the drive" },
            { "Eject_Label", Of(&F::Eject_Label), "(ｷｬﾃﾞｨﾀｲﾌﾟやｽﾛｯﾄｲﾝﾀｲﾌﾟ等のCDﾄﾞﾗｲﾌﾞを使用している場合)",
                "(for caddy, slot-loading and similar drives)" },
            { "AutoPlay_CheckBox", Of(&F::AutoPlay_CheckBox), "CDの挿入を関知したら自動的に再生する",
                "Play a CD as soon as it is inserted" },
            { "AllPlay_CheckBox", Of(&F::AllPlay_CheckBox),
                "音楽CD以外でもCD-DAを使用していれば自動的に再生する",
                "Also play other discs that have CD audio tracks" },
            { "RunPlay_CheckBox", Of(&F::RunPlay_CheckBox), "起動時に音楽CDが挿入されている場合は再生する",
                "Play the music CD already in the drive at start-up" },
            { "RB_TabSheet", Tab(1), "右クリックの設定", "Right-Click Menu" },
            { "RBMenu_Box", Of(&F::RBMenu_Box), "右クリックメニューの設定", "Right-Click Menu" },
            { "PowerOff_CheckBox", Of(&F::PowerOff_CheckBox), "コンピュータのシャットダウンを追加する",
                "Show “Shut Down”" },
            { "Reboot_CheckBox", Of(&F::Reboot_CheckBox), "コンピュータの再起動を追加する",
                "Show “Restart”" },
            { "Restart_CheckBox", Of(&F::Restart_CheckBox), "Windows9xの再起動を追加する",
                "Show “Restart Windows 9x”" },
            { "LogOff_CheckBox", Of(&F::LogOff_CheckBox), "Windowsからログオフを追加する", "Show “Log Out”" },
            { "Dialog_CheckBox", Of(&F::Dialog_CheckBox), "確認ダイアログを表示する",
                "Ask for confirmation" },
            { "RB_Spell_CheckBox", Of(&F::RB_Spell_CheckBox), "カタカナは半角を使用する", halfWidth },
            { "Other_TabSheet", Tab(2), "その他の設定", "Other" },
            { "TipHelpBox", Of(&F::TipHelpBox), "チップヘルプ表示の設定", "Tooltip" },
            { "Time_Label", Of(&F::Time_Label), "時間表示の設定", "Time shown:" },
            { "CDTimeMode 0", TimeMode(0), "トラック経過時間", "Track elapsed" },
            { "CDTimeMode 1", TimeMode(1), "トラック残り時間", "Track remaining" },
            { "CDTimeMode 2", TimeMode(2), "総経過時間", "Disc elapsed" },
            { "CDTimeMode 3", TimeMode(3), "総残り時間", "Disc remaining" },
            { "CDTimeMode 4", TimeMode(4), "表示しない", "None" },
            { "Title_CheckBox", Of(&F::Title_CheckBox), "CDタイトルを表示する", "Show the CD title" },
            { "LBMenu_Box", Of(&F::LBMenu_Box), "左クリックメニューの設定", "Left-Click Menu" },
            { "LB_Spell_CheckBox", Of(&F::LB_Spell_CheckBox), "カタカナは半角を使用する", halfWidth },
            { "Ver_TabSheet", Tab(3), "バージョン情報", "About" },
            { "App_Name", Of(&F::App_Name), "Pelmora", nullptr },
            { "Ver_Text", Of(&F::Ver_Text), "Version 0.16", nullptr },
            { "MailTitle_Label", Of(&F::MailTitle_Label), "E-mail", nullptr },
            { "HomePageTitle_Label", Of(&F::HomePageTitle_Label), "HomePage", nullptr },
            { "OK_Button", Of(&F::OK_Button), "OK", nullptr },
            { "Cancel_Button", Of(&F::Cancel_Button), "キャンセル", "Cancel" },
            { "Save_Button", Of(&F::Save_Button), "設定の更新", "Apply" },

            { "track list title", [this] { return List->windowTitle(); }, "リストから選曲",
                "Choose a Track" },

            { "PowerOff asks", Asked(&F::PowerOff), "\r\nシャットダウンしてもよろしいですか？",
                "\r\nAre you sure you want to shut down the computer?" },
            { "Reboot asks", Asked(&F::Reboot), "\r\nコンピュータを再起動してもよろしいですか？",
                "\r\nAre you sure you want to restart the computer?" },
            { "Restart asks", Asked(&F::Restart), "\r\nWindowsを再起動してもよろしいですか？",
                "\r\nAre you sure you want to restart Windows?" },
            { "LogOff asks", Asked(&F::LogOff), "\r\nWindowsからログオフしてもよろしいですか？",
                "\r\nAre you sure you want to log out?" },
            { "the confirmation's caption", AskedCaption(&F::LogOff), "警告", "Warning" },

            { "media controls, a track without a title",
                [] { return QString::fromStdString(UntitledTrack(3)); }, "トラック 3", "Track 3" },
            { "the notification without a tray",
                [] { return QString::fromStdString(MprisTexts().NoTraySummary); }, "Pelmoraは動作中です",
                "Pelmora is running" },
        };
    }
};

TEST_F(InterfaceLanguageTest, EveryTextIsJapaneseUnlessTheFileAsksForEnglish)
{
    for (const TLanguageCase& c : LanguageCases) {
        EXPECT_EQ(StartWithSettings(c.Section), c.Language) << c.Name;
        // Read where the user reads them: the dialog's texts are laid out when it opens.
        OpenDialog();
        // Decided by the expected language and not by the section's text, so "fr" is compared with
        // the Japanese column.
        const bool english = c.Language == TInterfaceLanguage::English;
        for (const TShownText& text : ShownTexts()) {
            // A null English entry falls back to the Japanese column, so "Pelmora" is wanted in
            // both languages.
            const char* wanted = english && text.English ? text.English : text.Japanese;
            EXPECT_EQ(text.Read().toStdString(), wanted) << c.Name << ", " << text.Where;
        }
        EXPECT_TRUE(Errors.empty()) << c.Name;
        // The questions in the table were answered with Cancel, so the program must still be
        // running.
        EXPECT_FALSE(Application().Terminated()) << c.Name;

        // Read, never written: the section stays as it was, and no start or Save adds one.
        OpenDialog();
        Press(Form->OK_Button);
        const std::string file = ReadFile(SettingsFile());
        // rfind from position 0 can match only at the start, so this asks whether the file still
        // begins with the section, letter for letter. An empty section passes at once, and the two
        // searches below do the work.
        EXPECT_EQ(file.rfind(c.Section, 0), 0u) << c.Name;
        // The searches begin behind the original section. For "ja" that is 24, 12 characters for
        // each of its two lines, so its own entry is not found again.
        const size_t after = std::string(c.Section).size();
        // The first letter is left off so that "[Interface]" and "[interface]" both match; the
        // same goes for the key below.
        EXPECT_EQ(file.find("nterface]", after), std::string::npos) << c.Name;
        EXPECT_EQ(file.find("anguage=", after), std::string::npos) << c.Name;
    }
}

TEST_F(InterfaceLanguageTest, HalfWidthBoxesChangeNoEnglishCaption)
{
    StartWithSettings(English);
    std::vector<std::string> before;
    // These items have katakana in their Japanese captions, which is what the half-width boxes act
    // on. Both loops use the same order, so the lists can be compared directly.
    for (TMenuItem* item :
        { Form->Shuffle, Form->Single_Repeat, Form->All_Repeat, Form->PowerOff, Form->LogOff, Form->Version })
        before.push_back(item->Caption());
    OpenDialog();
    Toggle(Form->LB_Spell_CheckBox);
    Toggle(Form->RB_Spell_CheckBox);
    // Saving applies the boxes to the menus and writes them to the file, and both effects are
    // checked below.
    Press(Form->Save_Button);

    std::vector<std::string> after;
    for (TMenuItem* item :
        { Form->Shuffle, Form->Single_Repeat, Form->All_Repeat, Form->PowerOff, Form->LogOff, Form->Version })
        after.push_back(item->Caption());
    EXPECT_EQ(after, before);
    // The setting is still kept for the Japanese interface.
    EXPECT_EQ(Stored("Other_TabSheet", "LB_Spell_CheckBox"), "1");
    // The two settings are stored under the names of different pages, so each is looked up in its
    // own section.
    EXPECT_EQ(Stored("RB_TabSheet", "RB_Spell_CheckBox"), "1");
}

TEST_F(InterfaceLanguageTest, AccessKeysDoNotCollideInAMenu)
{
    for (const char* section : { "", English }) {
        StartWithSettings(section);
        for (TPopupMenu* menu : { Form->LBPopupMenu, Form->RBPopupMenu }) {
            // A fresh set for each menu, because a letter may serve in both: in Japanese, R
            // belongs to the repeat item in one and to the properties item in the other.
            std::set<QChar> keys;
            int withKey = 0;
            for (int i = 0; i < menu->Items()->Count(); ++i) {
                const QString caption = TextOf(menu->Items()->Items(i));
                const qsizetype at = caption.indexOf(QLatin1Char('&'));
                // Captions without a mark, such as "Shut Down", have no key to compare, and a mark
                // at the very end has no letter after it.
                if (at < 0 || at + 1 >= caption.size())
                    continue;
                ++withKey;
                // insert() reports false for a letter already present. Lower case makes 'P' and
                // 'p' the same key, and "Pa&use" gives 'u'.
                EXPECT_TRUE(keys.insert(caption.at(at + 1).toLower()).second)
                    << section << menu->Name() << ": " << caption.toStdString();
            }
            // Guards against an empty success, since captions that had lost their marks could not
            // collide. The left menu has ten keys, from Play to Eject, and the right one has those
            // of Version and Exit.
            EXPECT_EQ(withKey, menu == Form->LBPopupMenu ? 10 : 2) << section << menu->Name();
        }
    }
}

// At 96 dpi and, in the test's second run, at 2x.
TEST_F(InterfaceLanguageTest, NoCaptionIsClipped)
{
    for (const char* section : { "", English }) {
        StartWithSettings(section);
        OpenDialog();
        for (QWidget* widget : Form->findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(Form))
                continue;
            QString text;
            // For labels and buttons the size hint covers the whole text, so a widget narrower
            // than this would cut it.
            int wanted = widget->sizeHint().width();
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                text = label->text();
            } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                text = button->text();
            } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
                text = box->title();
                // QGroupBox counts its title in the minimum size hint; its ordinary size hint
                // comes from QWidget and knows nothing of the title.
                wanted = box->minimumSizeHint().width();
            } else {
                // Other widgets have no caption of this kind; the tabs and the combo box are
                // measured separately below.
                continue;
            }
            EXPECT_LE(wanted, widget->width()) << section << text.toStdString();
            // Catches a widget that is wide enough but reaches past its parent's edge. right() is
            // left plus width minus one in the parent's coordinates: at 150 and 50 wide it is 199,
            // which fits a parent of 200.
            EXPECT_LE(widget->geometry().right(), widget->parentWidget()->width())
                << section << text.toStdString();
        }
        // No scroll buttons: a tab bar too wide for the dialog would cut off the last tab's text.
        const QTabBar* tabs = Form->PageControl->tabBar();
        // The style's own horizontal padding around a tab's text, which must fit along with the
        // text.
        const int space = tabs->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, tabs);
        for (int i = 0; i < tabs->count(); ++i) {
            const QRect tab = tabs->tabRect(i);
            const int text = tabs->fontMetrics().horizontalAdvance(tabs->tabText(i));
            EXPECT_LE(text + space, tab.width()) << section << tabs->tabText(i).toStdString();
            // The text is centred in its tab, so this is its right edge. With the tab at 200, 100
            // wide, and a text of 60, it is 200 + 160 / 2 = 280, and that must lie within the page
            // control.
            EXPECT_LE(tab.left() + (tab.width() + text) / 2, Form->PageControl->width())
                << section << tabs->tabText(i).toStdString();
        }
        QStyleOptionComboBox option;
        // Gives the style the combo box's real size and state, from which it works out the text
        // field without the arrow.
        option.initFrom(Form->CDTimeMode);
        const int field = Form->CDTimeMode->style()
                              ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                  Form->CDTimeMode)
                              .width();
        // Measures all the entries, not just the selected one, as the user may choose any of them.
        for (int i = 0; i < Form->CDTimeMode->count(); ++i) {
            const QString item = Form->CDTimeMode->itemText(i);
            EXPECT_LE(Form->CDTimeMode->fontMetrics().horizontalAdvance(item), field)
                << section << item.toStdString();
        }
    }
}

// What the user reads of the real boxes: the confirmation's caption and buttons, the error box's
// title.
TEST_F(InterfaceLanguageTest, BoxesSpeakTheLanguage)
{
    struct TBoxes {
        const char* Section;
        QStringList Confirmation; // caption, then the buttons
        QString ErrorTitle;
    };
    // The box's Japanese cancel button is in half-width katakana, unlike the dialog's own
    // Cancel_Button, so the two texts must not be made alike here.
    const TBoxes cases[] = {
        { "", { QStringLiteral("警告"), QStringLiteral("OK"), QStringLiteral("ｷｬﾝｾﾙ") },
            QStringLiteral("Pelmoraのプロパティ") },
        { English, { QStringLiteral("Warning"), QStringLiteral("OK"), QStringLiteral("Cancel") },
            QStringLiteral("Pelmora Properties") },
    };
    for (const TBoxes& c : cases) {
        StartWithSettings(c.Section);
        // Errors now come up as real boxes, which the second half of the loop needs in order to
        // read a title.
        InstallErrorBoxPresenter();
        QStringList shown;
        // Queued before the click, because the confirmation blocks in its own event loop and the
        // timer fires inside it. The captured locals are still alive then, as the click has not
        // returned.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Without a box the list stays empty and the comparison below fails.
            if (!box)
                return;
            shown << box->windowTitle();
            for (QAbstractButton* button : box->buttons())
                shown << button->text();
            // Escape chooses Cancel, so no shutdown follows, and it closes the box; otherwise the
            // click would not return.
            QTest::keyClick(box, Qt::Key_Escape);
        });
        Form->Dialog_CheckBox->setChecked(true);
        Form->PowerOffClick(nullptr);
        EXPECT_EQ(shown, c.Confirmation) << c.Section;

        // Restart on an NT-like system is refused with an error.
        QString title;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            // Closes the error box so that the right click below can return.
            box->accept();
        });
        // Unticked so that the error comes up at once; with the question in between, the timer
        // would meet that box and read the wrong title.
        Form->Dialog_CheckBox->setChecked(false);
        // Enabled by hand so that the click reaches the item whatever state the start left it in.
        Form->Restart->SetEnabled(true);
        RightClick(Form->Restart);
        // The title is still empty if no box appeared, so a missing error fails here as well.
        EXPECT_EQ(title, c.ErrorTitle) << c.Section;
    }
}

} // namespace
