#pragma once
// The track-list window: the play list at the mouse pointer; a pick plays that entry.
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
