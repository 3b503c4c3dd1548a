#include "player/PropertyForm.h"

void TPropertyForm::LoadSettings() { }

void TPropertyForm::SaveSettings() { }

void TPropertyForm::ApplySettings() { }
