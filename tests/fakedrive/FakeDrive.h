#pragma once
// The fake CD drive (libpelmora_fakedrive.so): CD drives at the operating system's interface, so
// that libcdio's Linux driver and the program's own status queries run unchanged against a drive
// that a test plugs, unplugs, opens, swaps, scratches and slows.
//
// How a test drives it:
//  - A test executable links the library (it comes before the C library, so its open, ioctl,
//    stat ... are the ones every library of the process calls) and calls PelmoraFakeDriveUse
//    with a scenario file and a log file of its own. Any other process (the real program in the
//    desktop test, a benchmark) gets it by LD_PRELOAD=libpelmora_fakedrive.so with the scenario's
//    path in PELMORA_FAKEDRIVE and the log's in PELMORA_FAKEDRIVE_LOG.
//  - The scenario is a text file (tests/fakedrive/FakeScenario.h writes it; the format is in
//    FakeDrive.cpp). It may be rewritten while the program runs: write a new file and rename it
//    over the old one; the drive reads it again at its next call and takes the differences as
//    events (a disc swapped, the tray opened by hand, a replug).
//  - The log gets one line for every call and every packet a drive got, with its answer:
//        <ms> <drive> <call> [<what>] = <answer>
//    for instance "250 /dev/sr0 ioctl CDROM_DRIVE_STATUS = 4" or
//    "1000 /dev/sr0 packet READ_CD lba=6000 blocks=25 = check 03/11/05", and a line whenever
//    its motor stops or starts again ("2000 /dev/sr0 motor stopped"). FakeScenario.h reads it.
//  - Delays (spin-up, slow reads) and a play through the drive's own output run on the clock
//    given by PelmoraFakeDriveSetClock: a unit test hands in its virtual loop's, so no test
//    waits for real time; without it they run on the monotonic clock and real sleeps.
// Every CD device path the system might list (/dev/sr*, /dev/scd*, /dev/cdrom, /dev/dvd, /dev/hd*)
// that the scenario does not name reads as absent, so a machine's own drives never take part.
#include <cstdint>

extern "C" {

// From now on the drives are those of scenarioPath (null: the library only passes calls
// through) and calls are logged to logPath (null: not logged). Every drive starts afresh.
void PelmoraFakeDriveUse(const char* scenarioPath, const char* logPath);

// The clock of delays and of plays through the drive's own output. Null functions: the
// monotonic clock and real sleeps.
void PelmoraFakeDriveSetClock(
    std::int64_t (*nowMs)(void* context), void (*sleepMs)(void* context, int ms), void* context);
}
