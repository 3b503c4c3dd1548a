#pragma once
// The track-list window: the play list as it stood when the window opened, one line per entry in
// play order. A pick by mouse or keyboard hides the window and plays that entry on the main form's
// engine inside the repeat-one guard; lines put in or selected from code are no pick. Created once,
// after the main form, and only shown and hidden afterwards; it stays above other windows.
#include "runtime/qt/Form.h"

#include <QDialog>

class QListWidget;

class TListForm : public QDialog, public TForm {
    Q_OBJECT

public:
    TListForm();
    ~TListForm() override;

    QListWidget* CD_ListBox = nullptr;

    void CD_ListBoxClick();
};
