// The exit commands of the right-click menu. Errors of the exit operations are not caught here:
// the menu hands them to the default error handler and the program goes on.
#include "player/PropertyForm.h"

#include "exitwin/ExitWin32.h"
#include "runtime/qt/MessageDialog.h"
#include "tray/TrayIcon.h"

#include <QCheckBox>

namespace {

// A request may wait minutes for the desktop's or polkit's dialog while events go on being
// handled; the tray opens no menu meanwhile, so no command and no second request starts inside it.
class TTrayClosed {
public:
    explicit TTrayClosed(TTrayIcon* icon)
        : FIcon(icon)
        , FWasEnabled(icon->Enabled())
    {
        FIcon->SetEnabled(false);
    }
    ~TTrayClosed() { FIcon->SetEnabled(FWasEnabled); }

    TTrayClosed(const TTrayClosed&) = delete;
    TTrayClosed& operator=(const TTrayClosed&) = delete;

private:
    TTrayIcon* FIcon;
    bool FWasEnabled;
};

} // namespace

bool TPropertyForm::ConfirmExit(const char* text)
{
    if (!Dialog_CheckBox->isChecked())
        return true;
    return MessageDlg(tr(text).toStdString(), TMsgDlgType::mtWarning, mbOK | mbCancel, 0) == mrOk;
}

void TPropertyForm::PowerOffClick(TObject*)
{
    if (!ConfirmExit(QT_TR_NOOP("\r\nシャットダウンしてもよろしいですか？")))
        return;
    TTrayClosed trayClosed(TrayIcon);
    ExitWin->ShutdownWindows();
}

void TPropertyForm::RebootClick(TObject*)
{
    if (!ConfirmExit(QT_TR_NOOP("\r\nコンピュータを再起動してもよろしいですか？")))
        return;
    TTrayClosed trayClosed(TrayIcon);
    ExitWin->RebootWindows();
}

void TPropertyForm::RestartClick(TObject*)
{
    if (!ConfirmExit(QT_TR_NOOP("\r\nWindowsを再起動してもよろしいですか？")))
        return;
    TTrayClosed trayClosed(TrayIcon);
    ExitWin->RestartWindows();
}

void TPropertyForm::LogOffClick(TObject*)
{
    if (!ConfirmExit(QT_TR_NOOP("\r\nWindowsからログオフしてもよろしいですか？")))
        return;
    {
        // A refused request raises here and the program keeps running.
        TTrayClosed trayClosed(TrayIcon);
        ExitWin->LogOffWindows();
    }
    Close();
}
