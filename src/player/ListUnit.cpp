#include "player/ListUnit.h"

#include "player/PropertyForm.h"

#include <QListWidget>

TListForm::TListForm() : QDialog(nullptr), TForm(nullptr, this)
{
    ListForm = this;
    CD_ListBox = new QListWidget(this);
}

TListForm::~TListForm()
{
    if (ListForm == this)
        ListForm = nullptr;
}

void TListForm::CD_ListBoxClick() { }
