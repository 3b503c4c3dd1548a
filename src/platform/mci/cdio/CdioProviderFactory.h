#pragma once
// The entry the program registers with the command service: real CD drives and disc images
// (TCdioDriveProvider). In a build without libcdio it answers null and the program offers none.
#include "platform/mci/CdDrive.h"

#include <memory>
#include <string>

class TEventLoop;

std::shared_ptr<TDriveProvider> CreateCdioDriveProvider(TEventLoop& loop);
// The folder disc images are taken from; empty without libcdio.
std::string CdioDiscsFolder();
