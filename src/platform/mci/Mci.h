#pragma once
// The CD-audio command service: command codes, flags and parameter records of the media control
// interface with their numeric values, and the one function that sends a command to a device.
// Every call runs on the GUI thread. Results are codes; nothing is thrown.
#include "runtime/Types.h"

#include <cstdint>

using MCIERROR = DWORD;
using MCIDEVICEID = UINT;

// Commands
constexpr UINT MCI_OPEN = 0x0803;
constexpr UINT MCI_CLOSE = 0x0804;
constexpr UINT MCI_PLAY = 0x0806;
constexpr UINT MCI_SEEK = 0x0807;
constexpr UINT MCI_STOP = 0x0808;
constexpr UINT MCI_PAUSE = 0x0809;
constexpr UINT MCI_INFO = 0x080A;
constexpr UINT MCI_SET = 0x080D;
constexpr UINT MCI_STATUS = 0x0814;

// Flags common to all commands
constexpr DWORD MCI_NOTIFY = 0x00000001;
constexpr DWORD MCI_WAIT = 0x00000002;
constexpr DWORD MCI_FROM = 0x00000004;
constexpr DWORD MCI_TO = 0x00000008;
constexpr DWORD MCI_TRACK = 0x00000010;

// MCI_OPEN flags
constexpr DWORD MCI_OPEN_SHAREABLE = 0x00000100;
constexpr DWORD MCI_OPEN_ELEMENT = 0x00000200;
constexpr DWORD MCI_OPEN_ALIAS = 0x00000400;
constexpr DWORD MCI_OPEN_ELEMENT_ID = 0x00000800;
constexpr DWORD MCI_OPEN_TYPE_ID = 0x00001000;
constexpr DWORD MCI_OPEN_TYPE = 0x00002000;

constexpr DWORD MCI_DEVTYPE_CD_AUDIO = 516;

// MCI_SET flags
constexpr DWORD MCI_SET_DOOR_OPEN = 0x00000100;
constexpr DWORD MCI_SET_DOOR_CLOSED = 0x00000200;
constexpr DWORD MCI_SET_TIME_FORMAT = 0x00000400;

// Time formats
constexpr DWORD MCI_FORMAT_MILLISECONDS = 0;
constexpr DWORD MCI_FORMAT_MSF = 2;
constexpr DWORD MCI_FORMAT_TMSF = 10;

// MCI_STATUS flags and items
constexpr DWORD MCI_STATUS_ITEM = 0x00000100;
constexpr DWORD MCI_STATUS_START = 0x00000200;
constexpr DWORD MCI_STATUS_LENGTH = 0x00000001;
constexpr DWORD MCI_STATUS_POSITION = 0x00000002;
constexpr DWORD MCI_STATUS_NUMBER_OF_TRACKS = 0x00000003;
constexpr DWORD MCI_STATUS_MODE = 0x00000004;
constexpr DWORD MCI_STATUS_MEDIA_PRESENT = 0x00000005;
constexpr DWORD MCI_STATUS_TIME_FORMAT = 0x00000006;
constexpr DWORD MCI_STATUS_READY = 0x00000007;
constexpr DWORD MCI_STATUS_CURRENT_TRACK = 0x00000008;
constexpr DWORD MCI_CDA_STATUS_TYPE_TRACK = 0x00004001;
constexpr DWORD MCI_CDA_TRACK_AUDIO = 0x00000440;
constexpr DWORD MCI_CDA_TRACK_OTHER = 0x00000441;

// MCI_INFO flags
constexpr DWORD MCI_INFO_PRODUCT = 0x00000100;
constexpr DWORD MCI_INFO_MEDIA_IDENTITY = 0x00000800;

// Modes answered by MCI_STATUS_MODE
constexpr DWORD MCI_MODE_NOT_READY = 524;
constexpr DWORD MCI_MODE_STOP = 525;
constexpr DWORD MCI_MODE_PLAY = 526;
constexpr DWORD MCI_MODE_RECORD = 527;
constexpr DWORD MCI_MODE_SEEK = 528;
constexpr DWORD MCI_MODE_PAUSE = 529;
constexpr DWORD MCI_MODE_OPEN = 530;

// The notification message posted to dwCallback and its wParam codes; lParam is the device id.
constexpr UINT MM_MCINOTIFY = 0x03B9;
constexpr DWORD MCI_NOTIFY_SUCCESSFUL = 0x0001;
constexpr DWORD MCI_NOTIFY_SUPERSEDED = 0x0002;
constexpr DWORD MCI_NOTIFY_ABORTED = 0x0004;
constexpr DWORD MCI_NOTIFY_FAILURE = 0x0008;

// Result codes
constexpr MCIERROR MCIERR_BASE = 256;
constexpr MCIERROR MCIERR_INVALID_DEVICE_ID = MCIERR_BASE + 1;
constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = MCIERR_BASE + 5;
constexpr MCIERROR MCIERR_HARDWARE = MCIERR_BASE + 6;
constexpr MCIERROR MCIERR_INVALID_DEVICE_NAME = MCIERR_BASE + 7;
constexpr MCIERROR MCIERR_OUT_OF_MEMORY = MCIERR_BASE + 8;
constexpr MCIERROR MCIERR_DEVICE_OPEN = MCIERR_BASE + 9;
constexpr MCIERROR MCIERR_CANNOT_LOAD_DRIVER = MCIERR_BASE + 10;
constexpr MCIERROR MCIERR_PARAM_OVERFLOW = MCIERR_BASE + 12;
constexpr MCIERROR MCIERR_MISSING_PARAMETER = MCIERR_BASE + 17;
constexpr MCIERROR MCIERR_UNSUPPORTED_FUNCTION = MCIERR_BASE + 18;
constexpr MCIERROR MCIERR_DEVICE_NOT_READY = MCIERR_BASE + 20;
constexpr MCIERROR MCIERR_INTERNAL = MCIERR_BASE + 21;
constexpr MCIERROR MCIERR_OUTOFRANGE = MCIERR_BASE + 26;
constexpr MCIERROR MCIERR_FLAGS_NOT_COMPATIBLE = MCIERR_BASE + 28;
constexpr MCIERROR MCIERR_BAD_TIME_FORMAT = MCIERR_BASE + 37;
constexpr MCIERROR MCIERR_NULL_PARAMETER_BLOCK = MCIERR_BASE + 41;
constexpr MCIERROR MCIERR_NONAPPLICABLE_FUNCTION = MCIERR_BASE + 46;

// Parameter records
struct MCI_GENERIC_PARMS {
    DWORD_PTR dwCallback;
};

struct MCI_OPEN_PARMS {
    DWORD_PTR dwCallback;
    MCIDEVICEID wDeviceID;
    DWORD_PTR lpstrDeviceType; // a device type id with MCI_OPEN_TYPE_ID, else a const char*
    const char* lpstrElementName;
    const char* lpstrAlias;
};

struct MCI_PLAY_PARMS {
    DWORD_PTR dwCallback;
    DWORD dwFrom;
    DWORD dwTo;
};

struct MCI_SEEK_PARMS {
    DWORD_PTR dwCallback;
    DWORD dwTo;
};

struct MCI_SET_PARMS {
    DWORD_PTR dwCallback;
    DWORD dwTimeFormat;
    DWORD dwAudio;
};

struct MCI_STATUS_PARMS {
    DWORD_PTR dwCallback;
    DWORD_PTR dwReturn;
    DWORD dwItem;
    DWORD dwTrack;
};

struct MCI_INFO_PARMS {
    DWORD_PTR dwCallback;
    char* lpstrReturn;
    DWORD dwRetSize;
};

// Packed positions: TMSF has the track in the lowest byte, then minutes, seconds, frames;
// MSF has minutes lowest, then seconds, frames. Every argument is cut to its low 8 bits.
constexpr DWORD MCI_MAKE_TMSF(DWORD t, DWORD m, DWORD s, DWORD f)
{
    return (t & 0xFF) | ((m & 0xFF) << 8) | ((s & 0xFF) << 16) | ((f & 0xFF) << 24);
}
constexpr DWORD MCI_MAKE_MSF(DWORD m, DWORD s, DWORD f)
{
    return (m & 0xFF) | ((s & 0xFF) << 8) | ((f & 0xFF) << 16);
}
constexpr DWORD MCI_TMSF_TRACK(DWORD p)
{
    return p & 0xFF;
}
constexpr DWORD MCI_TMSF_MINUTE(DWORD p)
{
    return (p >> 8) & 0xFF;
}
constexpr DWORD MCI_TMSF_SECOND(DWORD p)
{
    return (p >> 16) & 0xFF;
}
constexpr DWORD MCI_TMSF_FRAME(DWORD p)
{
    return (p >> 24) & 0xFF;
}
constexpr DWORD MCI_MSF_MINUTE(DWORD p)
{
    return p & 0xFF;
}
constexpr DWORD MCI_MSF_SECOND(DWORD p)
{
    return (p >> 8) & 0xFF;
}
constexpr DWORD MCI_MSF_FRAME(DWORD p)
{
    return (p >> 16) & 0xFF;
}

// Sends a command to a device (device 0 for MCI_OPEN) and answers its result code, 0 on success.
// A status query that the device refuses leaves dwReturn at 0. With MCI_NOTIFY, MM_MCINOTIFY is
// posted to the message window in dwCallback when the command completes (for a play: when it
// reaches its end) or when a later play, seek, stop, pause, door opening or close cuts it short;
// a command that fails cuts nothing short.
MCIERROR mciSendCommand(MCIDEVICEID device, UINT message, DWORD_PTR flags, void* parms);
