#include "player/PropertyForm.h"

TPropertyForm::TPropertyForm(QWidget* parent) : QDialog(parent), TComponent(nullptr)
{
    CreateDialogControls();
}

TPropertyForm::~TPropertyForm() = default;
