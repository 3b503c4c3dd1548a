#pragma once
// The drives the program offers through the command service: real CD drives and disc images.
// A machine with neither gets the demo disc, so that a new user hears the player work at once.
void RegisterDriveProviders();
