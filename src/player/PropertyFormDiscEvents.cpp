#include "player/PropertyForm.h"

void TPropertyForm::CDPCDInsert(TObject*) { }
void TPropertyForm::CDPCDExit(TObject*) { }
void TPropertyForm::CDPSongChange(TObject*) { }
void TPropertyForm::CDTime_TimerTimer(TObject*) { }
void TPropertyForm::ReadVolumeInfo() { }
unsigned long TPropertyForm::ReadMediaIdentity() { return 0; }
