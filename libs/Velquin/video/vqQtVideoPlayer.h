//----------------------------------------------------------------------------
/// \file
/// vqQtVideoPlayer - plays a movie file into an RGB buffer and a texture: load,
/// call idleMovie() once a frame, ask isFrameNew(), draw. Loop mode, position,
/// speed, volume and pause act at once.
//----------------------------------------------------------------------------
#pragma once

#include "vqTexture.h"

/// \addtogroup video
/// @{

// loop modes for setLoopState(); every value other than 2 and 3 acts as VQ_LOOP_NONE
#define VQ_LOOP_NONE       1   ///< play once and stop at the end (loop mode for setLoopState())
#define VQ_LOOP_PALINDROME 2   ///< play forward, then backward, and again (loop mode)
#define VQ_LOOP_NORMAL     3   ///< start again from the beginning at the end (loop mode)

struct QtPlayerData;   // the movie layer's side of a player, defined in its source
struct MovieRecord;    // a movie of the layer

/// A movie file played into an RGB buffer and a texture: loadMovie(), call
/// idleMovie() once a frame, ask isFrameNew(), draw(). Loop mode, position, speed,
/// volume and pause act at once; before a movie is loaded (or after closeMovie())
/// they change nothing but the stored speed, and getPosition() and getDuration() give 0.
class vqQtVideoPlayer {
public:
    /// Not loaded, 0 x 0, no texture yet; starts no video services.
    vqQtVideoPlayer();
    /// Releases the movie, buffers and offscreen; the texture only while a GL context
    /// is current.
    ~vqQtVideoPlayer();
    // NOTE: not copyable. The movie calls back with the record, and the record
    // points at this player's own tex, whose extents follow each upload: a copy
    // would draw with extents that never change, or a record whose texture is gone.
    /// Not copyable: the movie layer holds a pointer to this player's own texture.
    vqQtVideoPlayer(const vqQtVideoPlayer&) = delete;
    /// Not copyable, as above.
    vqQtVideoPlayer& operator=(const vqQtVideoPlayer&) = delete;

    /// Loads the movie at path and starts it playing forward, looping, at its own
    /// rate; the earlier movie goes first. Starts the video services (ends the process
    /// if they cannot start). With textures it allocates the texture (needs the
    /// window) and loads it black. On failure prints the failing step with its error
    /// code and `ERROR LOADINGmovie \n`, returns false and is not loaded, 0 x 0.
    bool loadMovie(const char* path);
    /// Serves the movie once: a frame that became due is converted and uploaded.
    /// Nothing while not loaded.
    void idleMovie();
    /// True once after one or more new frames; false while not loaded.
    bool isFrameNew();
    /// The RGB buffer, width x height x 3 bytes, bottom row first; null before the
    /// first load got a movie.
    unsigned char* getPixels();
    /// Releases the movie and ends the movie services; the buffers and texture stay
    /// and the next loadMovie() starts the services again.
    void closeMovie();

    /// Movie volume, 8.8 fixed point: 256 full, 0 silent, negative muted.
    void setVolume(int volume);
    /// VQ_LOOP_NORMAL, VQ_LOOP_PALINDROME, or anything else for no looping.
    void setLoopState(int state);
    /// Jumps to a fraction of the duration, 0 the start and 1 the end; fractions
    /// outside end at the start or the end, not-a-number gives the start.
    void setPosition(float fraction);
    /// The current time as a fraction of the duration (0 for a movie of no length).
    float getPosition();
    /// The duration in seconds.
    float getDuration();
    /// Plays at s times normal speed: 0 stops, negative plays backwards.
    void setSpeed(float s);
    /// The speed last given to setSpeed() (1 before the first call).
    float getSpeed();
    /// Stops, or resumes at the stored speed.
    void setPaused(bool paused);

    /// Keep the texture up to date and draw it (true at the start). Switched on for a
    /// movie loaded without textures, it allocates the texture (needs the window)
    /// showing the current picture.
    void setUseTexture(bool use);
    /// Draws the texture over the rectangle, in pixels; nothing without textures.
    void draw(float x, float y, float w, float h);
    /// The same at the movie's own size.
    void draw(float x, float y);

    int width;            ///< the movie box's right edge: the picture's width in pixels
    int height;           ///< the movie box's bottom edge: the picture's height in pixels
    float speed;          ///< the speed last given to setSpeed
    bool bMovieLoaded;    ///< loadMovie completed
    QtPlayerData* qtData; ///< the layer-side state, owned by the player
    vqTexture tex;        ///< holds the latest frame
    bool bUseTexture;     ///< keep tex up to date and draw it
};

/// Opens the movie file at path into *movie. On failure prints the failing step
/// with its error code ("NativePathNameToFSSpec failed -43" for a missing file) and
/// `ERROR LOADINGmovie \n` and returns false.
bool createMovieFromPath(const char* path, MovieRecord** movie);
/// Called by the movie layer each time it drew a changed frame into the player's
/// offscreen: converts it into the RGB buffer, marks it new and uploads it to the
/// texture when the player uses one; refCon is the player's QtPlayerData.
/// Always returns 0.
short DrawCompleteProc(MovieRecord* movie, long refCon);

/// @}
