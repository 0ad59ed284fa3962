//----------------------------------------------------------------------------
// qtGrabberReport - the settings report that SGSettingsDialog prints in place
// of a dialog: the device's name and path, its driver, every pixel format with
// its sizes and rates and every control (V4L2's own lists); for a registered
// input its format; for both, what capture does now.
//----------------------------------------------------------------------------
#pragma once

#include "qtGrabberRecord.h"

namespace grabberLayer {

// Prints the report of instance g and its channel ch to standard output
void printSettingsReport(const SeqGrabberRecord* g, const SGChannelRecord* ch);

} // namespace grabberLayer
