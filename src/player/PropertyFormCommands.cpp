#include "player/PropertyForm.h"

void TPropertyForm::PlayClick(TObject*) { }
void TPropertyForm::StopClick(TObject*) { }
void TPropertyForm::PauseClick(TObject*) { }
void TPropertyForm::NextClick(TObject*) { }
void TPropertyForm::PreviousClick(TObject*) { }
void TPropertyForm::ShuffleClick(TObject*) { }
void TPropertyForm::Single_RepeatClick(TObject*) { }
void TPropertyForm::All_RepeatClick(TObject*) { }
void TPropertyForm::EjectClick(TObject*) { }
void TPropertyForm::Single_Repeat_TimerTimer(TObject*) { }
void TPropertyForm::ListClick(TObject*) { }
