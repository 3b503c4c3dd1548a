/*
 * Builds a message box from a type and a set of button flags, runs it modally and turns the
 * clicked button into an mr answer. Each MessageDlg call first records its caption, text and flags
 * in LastShown, then takes an answer from NextAnswers if one is queued and creates no box. Both
 * variables are shared by the whole process, so a test has to call ResetMessageDlgHooks to drop
 * what an earlier one left.
 */
#include "runtime/qt/MessageDialog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace {

std::deque<int> NextAnswers;
std::optional<TShownMessage> LastShown;

QString CaptionOf(TMsgDlgType type)
{
    // mtCustom leaves the switch and gets the application's display name, as would a value outside
    // the enum.
    switch (type) {
    case TMsgDlgType::mtWarning:
        return QCoreApplication::translate("MessageDlg", "警告");
    case TMsgDlgType::mtError:
        return QCoreApplication::translate("MessageDlg", "エラー");
    case TMsgDlgType::mtInformation:
        return QCoreApplication::translate("MessageDlg", "情報");
    case TMsgDlgType::mtConfirmation:
        return QCoreApplication::translate("MessageDlg", "確認");
    case TMsgDlgType::mtCustom:
        break;
    }
    return QGuiApplication::applicationDisplayName();
}

QMessageBox::Icon IconOf(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning:
        return QMessageBox::Warning;
    case TMsgDlgType::mtError:
        return QMessageBox::Critical;
    case TMsgDlgType::mtInformation:
        return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation:
        return QMessageBox::Question;
    case TMsgDlgType::mtCustom:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int /*helpContext*/)
{
    LastShown = TShownMessage { CaptionOf(type).toStdString(), text, type, buttons };
    if (!NextAnswers.empty()) {
        const int answer = NextAnswers.front();
        NextAnswers.pop_front();
        return answer;
    }

    QMessageBox box(IconOf(type), CaptionOf(type), QString::fromStdString(text));
    struct TChoice {
        TMsgDlgButton Button;
        const char* Caption;
        int Answer;
        QMessageBox::ButtonRole Role;
    };
    // Table order, not flag order, sets the order of adding and the default: mbCancel | mbOK makes
    // OK the default. Captions are only marked here and translated on each call, because the
    // static table is built once.
    static const TChoice choices[] = {
        { mbYes, QT_TRANSLATE_NOOP("MessageDlg", "はい(&Y)"), mrYes, QMessageBox::YesRole },
        { mbNo, QT_TRANSLATE_NOOP("MessageDlg", "いいえ(&N)"), mrNo, QMessageBox::NoRole },
        { mbOK, "OK", mrOk, QMessageBox::AcceptRole },
        { mbCancel, QT_TRANSLATE_NOOP("MessageDlg", "ｷｬﾝｾﾙ"), mrCancel, QMessageBox::RejectRole },
    };
    std::vector<std::pair<QAbstractButton*, int>> answers;
    QPushButton* cancel = nullptr;
    for (const TChoice& choice : choices) {
        if (!(buttons & choice.Button))
            continue;
        QPushButton* button
            = box.addButton(QCoreApplication::translate("MessageDlg", choice.Caption), choice.Role);
        if (answers.empty())
            box.setDefaultButton(button);
        // Cancel wins over No as the escape button: Yes and No give No, Yes, No and Cancel give
        // Cancel.
        if (choice.Button == mbCancel || (choice.Button == mbNo && !cancel))
            cancel = button;
        answers.emplace_back(button, choice.Answer);
    }
    if (cancel)
        box.setEscapeButton(cancel);

    // The box needs its final size before its centre can be computed.
    box.adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        box.move(area.center() - box.rect().center());
    }
    box.exec();

    for (const auto& [button, answer] : answers) {
        if (box.clickedButton() == button)
            return answer;
    }
    // Closed by the window manager: the cancel button's answer.
    for (const auto& [button, answer] : answers) {
        if (button == cancel)
            return answer;
    }
    // Reached when no listed button was clicked and neither Cancel nor No was asked for.
    return mrNone;
}

void SetNextMessageDlgAnswer(int answer)
{
    NextAnswers.push_back(answer);
}

std::optional<TShownMessage> LastMessageDlg()
{
    return LastShown;
}

void ResetMessageDlgHooks()
{
    NextAnswers.clear();
    LastShown.reset();
}
