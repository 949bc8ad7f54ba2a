#pragma once

// The keyboard output: the key language, its keys and the emulator that
// types it live in keys/, where the desktop backends reach them without the
// other outputs. This header names them for the code that asks the output.

#include "keys/KeyCodes.h"
#include "keys/KeyPlatform.h"
#include "keys/KeyText.h"
#include "keys/KeyboardEmulator.h"
