// The exit commands of the right-click menu. Errors of the exit operations are not caught here:
// the menu hands them to the default error handler and the program goes on.
#include "player/PropertyForm.h"

#include "exitwin/ExitWin32.h"
#include "runtime/qt/MessageDialog.h"

#include <QCheckBox>

bool TPropertyForm::ConfirmExit(const char* text)
{
    if (!Dialog_CheckBox->isChecked())
        return true;
    return MessageDlg(tr(text).toStdString(), TMsgDlgType::mtWarning, mbOK | mbCancel, 0) == mrOk;
}

void TPropertyForm::PowerOffClick(TObject*)
{
    if (ConfirmExit(QT_TR_NOOP("\r\nシャットダウンしてもよろしいですか？")))
        ExitWin->ShutdownWindows();
}

void TPropertyForm::RebootClick(TObject*)
{
    if (ConfirmExit(QT_TR_NOOP("\r\nコンピュータを再起動してもよろしいですか？")))
        ExitWin->RebootWindows();
}

void TPropertyForm::RestartClick(TObject*)
{
    if (ConfirmExit(QT_TR_NOOP("\r\nWindowsを再起動してもよろしいですか？")))
        ExitWin->RestartWindows();
}

void TPropertyForm::LogOffClick(TObject*)
{
    if (!ConfirmExit(QT_TR_NOOP("\r\nWindowsからログオフしてもよろしいですか？")))
        return;
    // A refused request raises here and the program keeps running.
    ExitWin->LogOffWindows();
    Close();
}
