#pragma once
// The player fixture with the dialog worked as a user works it: the right-click item that opens
// it, ticks, picks from the drop-down lists and button presses, plus a second start of the program
// and what the settings file holds.
#include "player/PlayerFixture.h"

#include "platform/profile/IniFile.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTabWidget>
#include <algorithm>

class ShellFixture : public PlayerFixture {
protected:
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

    // Ends the running copy as a quit does and starts the program again on the same files.
    void StartAgain()
    {
        delete List;
        delete Form;
        List = nullptr;
        Form = nullptr;
        Errors.clear();
        Start();
    }

    // A key's value text as the file holds it now; "(none)" when it is missing.
    std::string Stored(const char* section, const char* key) const
    {
        return TIniFile(SettingsFile().string()).ReadString(section, key, "(none)");
    }

    // How many commands of this kind the drive received.
    static int Commands(const TSimulatedDrive& drive, UINT message)
    {
        return static_cast<int>(std::count_if(drive.Log().begin(), drive.Log().end(),
            [message](const TMciCommand& command) { return command.Message == message; }));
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
};
