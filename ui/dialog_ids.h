// Control ids of the main dialog's template, the meter's own messages and the
// meter timer.
#pragma once

enum MainDialogControl {
    kIdIntro = 101,
    kIdOverwrite = 102,
    kIdEmpty = 103,
    kIdHelp = 104,
    kIdFolderLabel = 105,
    kIdFolder = 106,
    kIdStatus = 109,
    kIdHidden = 111,
    kIdAbout = 112,
    kIdRunArchiver = 113,
    kIdBrowse = 115,
    kIdMeter = 201,
};

// The meter's messages: range and position, 16 bits each.
enum MeterMessage {
    MTM_SETRANGE = 0x400,
    MTM_GETRANGE = 0x401,
    MTM_SETPOS = 0x402,
    MTM_GETPOS = 0x403,
};

const unsigned kMeterTimer = 69;
const unsigned kMeterTimerPeriod = 500;
// Images whose end record lies below this use the delayed meter.
const int kMeterDelayLimit = 0x80000;
