//----------------------------------------------------------------------------
// vqQtVideoPlayer - plays a movie file into an RGB buffer and a texture: load,
// call idleMovie() once a frame, ask isFrameNew(), draw. Loop mode, position,
// speed, volume and pause act at once.
//----------------------------------------------------------------------------
#pragma once

#include "vqTexture.h"

// loop modes for setLoopState(); every value other than 2 and 3 acts as VQ_LOOP_NONE
#define VQ_LOOP_NONE       1
#define VQ_LOOP_PALINDROME 2
#define VQ_LOOP_NORMAL     3

struct QtPlayerData;   // the movie layer's side of a player, defined in its source
struct MovieRecord;    // a movie of the layer

class vqQtVideoPlayer {
public:
    // Not loaded, 0 x 0, no texture yet; starts no video services
    vqQtVideoPlayer();
    // Releases the movie, buffers and offscreen; the texture only while a GL context is current
    ~vqQtVideoPlayer();
    // NOTE: not copyable. The movie calls back with the record, and the record
    // points at this player's own tex, whose extents follow each upload: a copy
    // would draw with extents that never change, or a record whose texture is gone.
    vqQtVideoPlayer(const vqQtVideoPlayer&) = delete;
    vqQtVideoPlayer& operator=(const vqQtVideoPlayer&) = delete;

    // Loads the movie at path and starts it playing forward, looping. On failure
    // prints why and "ERROR LOADINGmovie \n", returns false and is not loaded.
    bool loadMovie(const char* path);
    // Serves the movie once: a frame that became due is converted and uploaded
    void idleMovie();
    // True once after one or more new frames; false while not loaded
    bool isFrameNew();
    // The RGB buffer, bottom row first; null before the first load got a movie
    unsigned char* getPixels();
    // Releases the movie and ends the movie services
    void closeMovie();

    // Movie volume, 8.8 fixed point: 256 full, 0 silent, negative muted
    void setVolume(int volume);
    // VQ_LOOP_NORMAL, VQ_LOOP_PALINDROME, or anything else for no looping
    void setLoopState(int state);
    // Jumps to a fraction of the duration
    void setPosition(float fraction);
    // The current time as a fraction of the duration (0 for a movie of no length)
    float getPosition();
    // The duration in seconds
    float getDuration();
    // Plays at s times normal speed: 0 stops, negative plays backwards
    void setSpeed(float s);
    // The speed last given to setSpeed (1 before the first call)
    float getSpeed();
    // Stops, or resumes at the stored speed
    void setPaused(bool paused);

    // Keep the texture up to date and draw it (true at the start)
    void setUseTexture(bool use);
    // Draws the texture over the rectangle; nothing without textures
    void draw(float x, float y, float w, float h);
    // The same at the movie's own size
    void draw(float x, float y);

    int width;            // the movie box's right edge
    int height;           // the movie box's bottom edge
    float speed;          // the speed last given to setSpeed
    bool bMovieLoaded;    // loadMovie completed
    QtPlayerData* qtData; // the layer-side state, owned by the player
    vqTexture tex;        // holds the latest frame
    bool bUseTexture;     // keep tex up to date and draw it
};

// Opens the movie file at path into *movie. On failure prints the failing step
// with its error code and "ERROR LOADINGmovie \n" and returns false.
bool createMovieFromPath(const char* path, MovieRecord** movie);
// Called by the movie layer each time it drew a changed frame into the player's
// offscreen; refCon is the player's QtPlayerData. Always returns 0.
short DrawCompleteProc(MovieRecord* movie, long refCon);
