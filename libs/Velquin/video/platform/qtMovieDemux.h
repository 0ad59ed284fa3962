//----------------------------------------------------------------------------
// qtMovieDemux - a movie's file and frame table: opening it (the container
// allow-list, the interrupt that stops a stalled read, the decoders and the
// buffers sized for the picture), the table of pictures from the container's
// index or from one scan of every packet, and the table's queries.
//----------------------------------------------------------------------------
#pragma once

#include "qtMovieRecord.h"

#include <string>

namespace movieLayer {

// An open that has read for this long (a stalled network mount) is given up
constexpr double kOpenGiveUpSeconds = 10.0;
// A single packet whose time lies this far from those around it (and which
// they do not follow) is a stray: it is timed after the packet before it.
// Nor does a packet last longer than this.
constexpr double kStraySeconds = 10.0;

// Opens the file at path into m: its streams, frame table, duration, box and
// buffers. noMovieFound when it holds no movie the layer can play, memFullErr
// when its buffers cannot be had; m is released by the caller either way.
OSErr makeMovie(MovieRecord* m, const std::string& path);

// The picture shown at movie time t: the last one starting at or before t
int frameAt(const MovieRecord* m, double t);
// The picture a decoded timestamp belongs to: the last one starting at or before it
int frameOfPts(const MovieRecord* m, int64_t pts);
// Position in the keyframe list of the last keyframe at or before picture i
int keyAtOrBefore(const MovieRecord* m, int i);
// Back to the first packet: by time, else by byte (raw streams without times)
void rewindFile(AVFormatContext* fmt, int streamIndex, int64_t firstTs, bool bUntimed);

} // namespace movieLayer
