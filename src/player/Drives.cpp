/*
 * Registers nothing: this definition leaves the command service as it is.
 */
#include "player/Drives.h"

void RegisterDriveProviders() { }
