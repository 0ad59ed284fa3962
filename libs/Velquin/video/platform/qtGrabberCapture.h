//----------------------------------------------------------------------------
// qtGrabberCapture - the capture thread: it reads the channel's input, decodes
// it, paces registered inputs at their own rate, scales each picture to the
// bounds and hands it to SGIdle through the record's triple buffer; it ends
// at the input's end, on a failure (then the instance is lost) or when stopped.
//----------------------------------------------------------------------------
#pragma once

#include "qtGrabberRecord.h"

namespace grabberLayer {

// Starts the capture thread on the instance's opened input
void startCapture(SeqGrabberRecord* g);
// Stops the capture thread, if any, and waits for it
void stopCapture(SeqGrabberRecord* g);

} // namespace grabberLayer
