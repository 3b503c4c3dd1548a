#pragma once
// The drives the program offers: real CD drives and disc images, through the command service.
void RegisterDriveProviders();
