#include "player/PropertyForm.h"

void TPropertyForm::PowerOffClick(TObject*) { }
void TPropertyForm::RebootClick(TObject*) { }
void TPropertyForm::RestartClick(TObject*) { }
void TPropertyForm::LogOffClick(TObject*) { }
