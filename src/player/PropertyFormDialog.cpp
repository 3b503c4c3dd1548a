#include "player/PropertyForm.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QUrl>

#include "engine/Cdp.h"
#include "platform/profile/IniFile.h"
#include "platform/system/Folders.h"
#include "resources/Resources.h"
#include "runtime/Application.h"
#include "runtime/qt/Menus.h"

#include <algorithm>
#include <utility>
#include <vector>

const char* const TPropertyForm::ContactMail = "pelmora@example.org";
const char* const TPropertyForm::HomePage = "https://example.org/pelmora/";

namespace {

// The dialog is laid out in pixels at 96 dpi; Qt scales it on denser screens.
template <class W> W* Place(W* widget, int left, int top, int width, int height)
{
    widget->setGeometry(left, top, width, height);
    return widget;
}

QCheckBox* CheckBox(
    QWidget* parent, const QString& caption, int left, int top, int width, bool checked = false)
{
    auto* box = Place(new QCheckBox(caption, parent), left, top, width, 17);
    box->setChecked(checked);
    return box;
}

QLabel* Label(QWidget* parent, const QString& caption, int left, int top, int width, int height)
{
    return Place(new QLabel(caption, parent), left, top, width, height);
}

// NOTE: a group box measures its title at once, and the first text measured loads the fonts: the
// title waits for the dialog's first showing (LayOutCaptions).
QGroupBox* GroupBox(QWidget* parent, const QString& caption, int left, int top, int width, int height,
    std::vector<std::pair<QGroupBox*, QString>>& titles)
{
    auto* box = Place(new QGroupBox(parent), left, top, width, height);
    titles.emplace_back(box, caption);
    return box;
}

QLabel* LinkLabel(QWidget* parent, const QString& caption, int left, int top, int width)
{
    QLabel* label = Label(parent, caption, left, top, width, 12);
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    label->setPalette(palette);
    label->setCursor(LoadHandCursor());
    return label;
}

} // namespace

void TPropertyForm::CreateDialogControls()
{
    setWindowTitle(tr("Pelmoraのプロパティ"));
    // A dialog with a title bar but no caption buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QFont font;
    font.setFamilies({ QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
        QStringLiteral("IPAPGothic"), QStringLiteral("IPAexGothic"), QStringLiteral("Noto Sans CJK JP"),
        QStringLiteral("Noto Sans JP") });
    font.setPixelSize(12);
    setFont(font);
    move(245, 477);
    setFixedSize(415, 198);

    PageControl = Place(new QTabWidget(this), 0, 0, 415, 161);
    PageControl->setUsesScrollButtons(false);
    // NOTE: the tab bar measures its captions whenever a tab is added, so the pages are added as
    // tabs at the dialog's first showing (LayOutCaptions); until then they wait, hidden, in it.
    auto page = [this](const QString& caption) {
        auto* sheet = new QWidget(PageControl);
        sheet->hide();
        FPendingTabs.emplace_back(sheet, caption);
        return sheet;
    };
    auto& titles = FPendingTitles;

    CDPlayer_TabSheet = page(tr("CDPlayerの設定"));
    CDDrive_Box = GroupBox(CDPlayer_TabSheet, tr("CDドライブの設定"), 7, 0, 394, 129, titles);
    CDDrive_Label = Label(CDDrive_Box, tr("使用CDドライブ"), 24, 24, 79, 12);
    CDDrive = Place(new QComboBox(CDDrive_Box), 232, 20, 120, 20);
    Eject_CheckBox = CheckBox(CDDrive_Box, tr("CDの取り出しは常にCDを取り出す"), 24, 40, 201);
    Eject_Label
        = Label(CDDrive_Box, tr("(ｷｬﾃﾞｨﾀｲﾌﾟやｽﾛｯﾄｲﾝﾀｲﾌﾟ等のCDﾄﾞﾗｲﾌﾞを使用している場合)"), 40, 57, 308, 12);
    AutoPlay_CheckBox = CheckBox(CDDrive_Box, tr("CDの挿入を関知したら自動的に再生する"), 24, 72, 233);
    AllPlay_CheckBox
        = CheckBox(CDDrive_Box, tr("音楽CD以外でもCD-DAを使用していれば自動的に再生する"), 24, 88, 329);
    RunPlay_CheckBox
        = CheckBox(CDDrive_Box, tr("起動時に音楽CDが挿入されている場合は再生する"), 24, 104, 281);

    RB_TabSheet = page(tr("右クリックの設定"));
    RBMenu_Box = GroupBox(RB_TabSheet, tr("右クリックメニューの設定"), 7, 0, 394, 129, titles);
    PowerOff_CheckBox = CheckBox(RBMenu_Box, tr("コンピュータのシャットダウンを追加する"), 24, 24, 225, true);
    Reboot_CheckBox = CheckBox(RBMenu_Box, tr("コンピュータの再起動を追加する"), 24, 40, 193, true);
    Restart_CheckBox = CheckBox(RBMenu_Box, tr("Windows9xの再起動を追加する"), 24, 56, 185, true);
    LogOff_CheckBox = CheckBox(RBMenu_Box, tr("Windowsからログオフを追加する"), 24, 72, 193, true);
    Dialog_CheckBox = CheckBox(RBMenu_Box, tr("確認ダイアログを表示する"), 24, 88, 153);
    RB_Spell_CheckBox = CheckBox(RBMenu_Box, tr("カタカナは半角を使用する"), 24, 104, 153);

    Other_TabSheet = page(tr("その他の設定"));
    TipHelpBox = GroupBox(Other_TabSheet, tr("チップヘルプ表示の設定"), 7, 0, 394, 65, titles);
    Time_Label = Label(TipHelpBox, tr("時間表示の設定"), 24, 24, 84, 12);
    CDTimeMode = Place(new QComboBox(TipHelpBox), 232, 20, 120, 20);
    CDTimeMode->addItems({ tr("トラック経過時間"), tr("トラック残り時間"), tr("総経過時間"), tr("総残り時間"),
        tr("表示しない") });
    Title_CheckBox = CheckBox(TipHelpBox, tr("CDタイトルを表示する"), 24, 40, 129, true);
    LBMenu_Box = GroupBox(Other_TabSheet, tr("左クリックメニューの設定"), 7, 72, 394, 49, titles);
    LB_Spell_CheckBox = CheckBox(LBMenu_Box, tr("カタカナは半角を使用する"), 24, 24, 161);

    Ver_TabSheet = page(tr("バージョン情報"));
    Panel = Place(new QFrame(Ver_TabSheet), 7, 5, 394, 124);
    Panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    App_Name = Label(Panel, QStringLiteral("Pelmora"), 100, 8, 193, 33);
    Ver_Text = Label(Panel, QStringLiteral("Version 0.16"), 161, 40, 71, 13);
    Copy_Text = Label(Panel, QStringLiteral("Copyright (C) 2026 Pelmora"), 106, 56, 182, 13);
    MailTitle_Label = Label(Panel, QStringLiteral("E-mail"), 75, 72, 34, 12);
    Mail_Label = LinkLabel(Panel, QString::fromUtf8(ContactMail), 147, 72, 108);
    HomePageTitle_Label = Label(Panel, QStringLiteral("HomePage"), 75, 88, 54, 12);
    HomePage_Label = LinkLabel(Panel, QString::fromUtf8(HomePage), 147, 88, 172);
    {
        QFont big = font;
        big.setPixelSize(32);
        big.setBold(true);
        App_Name->setFont(big);
        QFont small = font;
        small.setPixelSize(13);
        for (QLabel* label : { Ver_Text, Copy_Text })
            label->setFont(small);
        for (QLabel* label : { App_Name, Ver_Text, Copy_Text }) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, Qt::black);
            label->setPalette(palette);
        }
    }

    OK_Button = Place(new QPushButton(QStringLiteral("OK"), this), 55, 168, 97, 25);
    Cancel_Button = Place(new QPushButton(tr("キャンセル"), this), 159, 168, 97, 25);
    Save_Button = Place(new QPushButton(tr("設定の更新"), this), 263, 168, 97, 25);
    Save_Button->setEnabled(false);
    // Neither Enter nor Esc presses a button.
    for (QPushButton* button : { OK_Button, Cancel_Button, Save_Button }) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    // Tab order: the dialog's own row, then each page's controls.
    const std::vector<QWidget*> tabOrder[] = {
        { PageControl, OK_Button, Cancel_Button, Save_Button },
        { CDDrive, Eject_CheckBox, AutoPlay_CheckBox, AllPlay_CheckBox, RunPlay_CheckBox },
        { PowerOff_CheckBox, Reboot_CheckBox, Restart_CheckBox, LogOff_CheckBox, RB_Spell_CheckBox,
            Dialog_CheckBox },
        { Title_CheckBox, CDTimeMode },
    };
    for (const auto& chain : tabOrder) {
        for (auto next = chain.begin() + 1; next < chain.end(); ++next)
            QWidget::setTabOrder(*(next - 1), *next);
    }

    connect(CDDrive, &QComboBox::activated, this, [this] {
        FDrivePicked = true;
        CDDriveChange();
    });
    // A long image name does not fit the box as it was drawn: its tool tip tells the whole name.
    connect(CDDrive, &QComboBox::currentTextChanged, CDDrive, &QWidget::setToolTip);
    connect(CDTimeMode, &QComboBox::activated, this, [this] { CDDriveChange(); });
    for (QCheckBox* box : { Eject_CheckBox, AllPlay_CheckBox, RunPlay_CheckBox, Dialog_CheckBox,
             RB_Spell_CheckBox, Title_CheckBox, LB_Spell_CheckBox })
        connect(box, &QCheckBox::clicked, this, [this] { CheckBoxClick(); });
    connect(AutoPlay_CheckBox, &QCheckBox::clicked, this, [this] { AutoPlay_CheckBoxClick(); });
    for (QCheckBox* box : { PowerOff_CheckBox, Reboot_CheckBox, Restart_CheckBox, LogOff_CheckBox })
        connect(box, &QCheckBox::clicked, this, [this] { ExitWin_CheckBoxClick(); });
    // An error in a button's work goes to the default error handler from here, as the
    // framework's own dispatch would take it.
    connect(OK_Button, &QPushButton::clicked, this, [this] { Guarded([this] { OK_ButtonClick(); }); });
    connect(
        Cancel_Button, &QPushButton::clicked, this, [this] { Guarded([this] { Cancel_ButtonClick(); }); });
    connect(Save_Button, &QPushButton::clicked, this, [this] { Guarded([this] { Save_ButtonClick(); }); });
    Mail_Label->installEventFilter(this);
    HomePage_Label->installEventFilter(this);
}

// The tray needs no font: the dialog's texts are measured, and the fonts loaded, once it is shown.
void TPropertyForm::setVisible(bool visible)
{
    if (visible)
        LayOutCaptions();
    QDialog::setVisible(visible);
}

void TPropertyForm::LayOutCaptions()
{
    if (FPendingTabs.empty() && FPendingTitles.empty())
        return;
    for (auto& [box, title] : FPendingTitles)
        box->setTitle(title);
    FPendingTitles.clear();
    for (auto& [sheet, caption] : FPendingTabs)
        PageControl->addTab(sheet, caption);
    FPendingTabs.clear();
    WidenClippedCaptions();
    SizeDriveList();
}

// The layout was drawn for a font that Linux lacks; a fallback font a few pixels wider would
// clip a caption, so such a control grows to the right as far as its parent allows.
void TPropertyForm::WidenClippedCaptions()
{
    for (QWidget* widget : findChildren<QWidget*>()) {
        if (!qobject_cast<QLabel*>(widget) && !qobject_cast<QCheckBox*>(widget))
            continue;
        const int wanted = widget->sizeHint().width();
        if (wanted <= widget->width() || !widget->parentWidget())
            continue;
        const int room = widget->parentWidget()->width() - widget->x() - 4;
        widget->resize(std::min(wanted, std::max(room, widget->width())), widget->height());
    }
}

bool TPropertyForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == Mail_Label) {
            Mail_LabelClick();
            return true;
        }
        if (watched == HomePage_Label) {
            HomePage_LabelClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// NOTE: a refused settings write raises out of SaveSettings and ends Save (and OK) there: menus,
// time mode and drive stay, Save_Button stays enabled and the dialog stays open.
void TPropertyForm::Save_ButtonClick()
{
    SaveSettings();
    ApplySettings();
    Save_Button->setEnabled(false);
    SetTimeModeFrom(
        TIniFile(SettingsFilePath()).ReadInteger("Other_TabSheet", "CDTimeMode", CDTimeMode->currentIndex()));

    // Nothing picked: the chosen drive is missing, and stays the choice. The drive open picked
    // by hand is the choice from now on, also when it stood in for a missing one.
    const std::string picked = CDDrive->currentText().toStdString();
    const bool pickedByHand = std::exchange(FDrivePicked, false);
    if (CDDrive->currentIndex() < 0)
        return;
    if (picked == DriveName) {
        if (pickedByHand)
            FChosenDrive = picked;
        return;
    }
    StopClick(this);
    // NOTE: DriveName changes only once the switch is made: a Stop that raises (a disc not yet
    // reported has no play list) leaves the old drive open, and the next OK or Save must still
    // see a different drive.
    SwitchDrive(CDDrive->currentIndex());
    FChosenDrive = picked;
    SelectDriveInBox(picked);
}

void TPropertyForm::OK_ButtonClick()
{
    Save_ButtonClick();
    hide();
}

// The drive list is not read back: the next OK or Save opens the drive the user picked.
void TPropertyForm::Cancel_ButtonClick()
{
    hide();
    Save_Button->setEnabled(false);
    CDTimeMode->setCurrentIndex(
        TIniFile(SettingsFilePath()).ReadInteger("Other_TabSheet", "CDTimeMode", CDTimeMode->currentIndex()));
    LoadSettings();
}

void TPropertyForm::reject() { }

void TPropertyForm::FillDriveBox()
{
    CDDrive->clear();
    for (const std::string& drive : CDP->Drives().Items())
        CDDrive->addItem(QString::fromStdString(drive));
    // Measured once the dialog's texts are (LayOutCaptions): the tray needs no font.
    if (FPendingTabs.empty() && FPendingTitles.empty())
        SizeDriveList();
}

// The open list is as wide as its longest name (the box keeps the width it was laid out with).
void TPropertyForm::SizeDriveList()
{
    int widest = 0;
    for (int i = 0; i < CDDrive->count(); ++i)
        widest = std::max(widest, CDDrive->view()->fontMetrics().horizontalAdvance(CDDrive->itemText(i)));
    // The margins of an item and of the list's frame, in the style's way.
    const int margins = 2
        * (CDDrive->view()->frameWidth() + CDDrive->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 4);
    CDDrive->view()->setMinimumWidth(widest + margins);
}

// Each opening of the dialog lists the drives again, as drives coming and going do (images in a
// folder that is not watched). The pick, saved or not, stays on the drive of the same name.
void TPropertyForm::RefreshDriveBox()
{
    CDP->ListDrives();
    CDPDrivesChange(CDP);
}

void TPropertyForm::CDDriveChange()
{
    if (!Save_Button->isEnabled())
        Save_Button->setEnabled(true);
}

void TPropertyForm::CheckBoxClick()
{
    CDDriveChange();
}

void TPropertyForm::AutoPlay_CheckBoxClick()
{
    CDDriveChange();
    AllPlay_CheckBox->setEnabled(AutoPlay_CheckBox->isChecked());
}

void TPropertyForm::ExitWin_CheckBoxClick()
{
    CDDriveChange();
    Dialog_CheckBox->setEnabled(Restart_CheckBox->isChecked() || LogOff_CheckBox->isChecked()
        || PowerOff_CheckBox->isChecked() || Reboot_CheckBox->isChecked());
}

// The links open through the desktop's URL handler, never through a shell.
void TPropertyForm::Mail_LabelClick()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + QString::fromUtf8(ContactMail)));
}

void TPropertyForm::HomePage_LabelClick()
{
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(HomePage)));
}
