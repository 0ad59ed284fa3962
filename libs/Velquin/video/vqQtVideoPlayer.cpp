#include "vqQtVideoPlayer.h"

#include "vqLoadMessage.h"           // vqPrintLoadFailure(), vqLoadProblem()

#include "vqQtUtils.h"   // initializeQuicktime(), convertPixels()
#include "vqQtShared.h"  // vqQtNewOffscreen(), vqQtStartTexture()
#include "qtMovies.h"    // the movie layer

#include <cstdio>        // printf()
#include <cstdlib>       // free()

//--- the layer-side record ----------------------------------------------------
// Everything the drawing-complete callback needs, reached through its refCon
struct QtPlayerData {
    GWorldPtr gWorld;
    MovieRecord* movie;
    Rect movieBox;
    // width * height * 4 + qtOffscreenPadBytes bytes, top row first; the movie hands
    // its pictures over by trading buffers with the offscreen, so this follows it
    unsigned char* offscreenPixels;
    unsigned char* pixels;            // width * height * 3 bytes, bottom row first
    int width;
    int height;
    bool bNewFrame;
    vqTexture* texture;
    bool bUseTexture;
    bool bTextureAllocated;           // texture was allocated for this movie's size
    bool bFirstPending;               // the first picture, blanked by the load, is still to be delivered
};

//--- module state -----------------------------------------------------------
static bool bMovieServicesEnded = false;   // a closeMovie ended them; the next load enters again

//--- internal helpers -------------------------------------------------------
namespace {

// The offscreen's buffer now: the movie may have handed it another of its own
void followOffscreen(QtPlayerData* d)
{
    qtOffscreenInfo info;
    if (qtGetOffscreenInfo(d->gWorld, &info) && info.base != nullptr) d->offscreenPixels = info.base;
}

// The offscreen's picture (top row first) into the texture: 4 bytes a pixel go
// up far faster than 3, and from the red byte on, each alpha, red, green, blue
// pixel reads as red, green, blue and the next pixel's alpha, which the RGB
// texture drops (the last one reads the first pad byte)
void uploadOffscreen(QtPlayerData* d)
{
    d->texture->loadDataReversed(d->offscreenPixels + 1, d->width, d->height, GL_RGBA);
}

// Releases the movie, the offscreen and both buffers of the record
void releaseMovieParts(QtPlayerData* d)
{
    if (d->movie != nullptr) DisposeMovie(d->movie);
    if (d->gWorld != nullptr) {
        followOffscreen(d);
        GWorldPtr port = nullptr;
        GetGWorld(&port, nullptr);
        if (port == d->gWorld) SetGWorld(nullptr, nullptr);
        DisposeGWorld(d->gWorld);
    }
    free(d->offscreenPixels);
    delete[] d->pixels;
    d->movie = nullptr;
    d->gWorld = nullptr;
    d->offscreenPixels = nullptr;
    d->pixels = nullptr;
    d->width = d->height = 0;
    d->movieBox = Rect{0, 0, 0, 0};
    d->bNewFrame = false;
    d->bFirstPending = false;
    d->bTextureAllocated = false;
    // the texture was sized for that movie: the next one links it again once allocated
    d->texture = nullptr;
    d->bUseTexture = false;
}

// The layer's lines, then the kit's one line of every loader's failure
void loadFailed(const char* path, const char* found)
{
    printf("ERROR LOADINGmovie \n");
    vqPrintLoadFailure("vqQtVideoPlayer", path, vqLoadProblem(path, found));
}

} // namespace

//--- public functions -------------------------------------------------------
bool createMovieFromPath(const char* path, MovieRecord** movie)
{
    FSSpec fileSpec;
    short fileRef = -1;
    short resId = 0;

    OSErr e = NativePathNameToFSSpec(path, &fileSpec, 0);
    if (e != 0) {
        printf("NativePathNameToFSSpec failed %d\n", e);
        loadFailed(path, "no such file");
        return false;
    }
    e = OpenMovieFile(&fileSpec, &fileRef, 0);
    if (e != 0) {
        printf("OpenMovieFile failed %d\n", e);
        loadFailed(path, "cannot be read");
        return false;
    }
    e = NewMovieFromFile(movie, fileRef, &resId, nullptr, 0, nullptr);
    if (e != 0) {
        printf("NewMovieFromFile failed %d\n", e);
        loadFailed(path, e == memFullErr ? "no memory for its pictures" : "not a movie this build reads");
        // NOTE: the file is closed here too, or every failed load would keep one open
        CloseMovieFile(fileRef);
        return false;
    }
    if (fileRef != -1) CloseMovieFile(fileRef);
    return true;
}

short DrawCompleteProc(MovieRecord* /*movie*/, long refCon)
{
    QtPlayerData* d = reinterpret_cast<QtPlayerData*>(refCon);
    followOffscreen(d);
    // NOTE: converted here, every new picture: an application may keep the
    // buffer's pointer and read it each frame
    convertPixels(d->offscreenPixels, d->pixels, d->width, d->height);
    d->bNewFrame = true;
    if (d->bUseTexture && d->texture != nullptr) uploadOffscreen(d);
    return 0;
}

vqQtVideoPlayer::vqQtVideoPlayer()
    : width(0), height(0), speed(1.f), bMovieLoaded(false), qtData(new QtPlayerData()),
      bUseTexture(true)
{
}

vqQtVideoPlayer::~vqQtVideoPlayer()
{
    // the texture deletes its GL name itself, and only while a context is current
    releaseMovieParts(qtData);
    delete qtData;
}

bool vqQtVideoPlayer::loadMovie(const char* path)
{
    bMovieLoaded = false;
    initializeQuicktime();
    if (bMovieServicesEnded) {
        EnterMovies();
        bMovieServicesEnded = false;
    }
    // a second load lets go of the first movie and everything made for it
    releaseMovieParts(qtData);
    width = height = 0;
    qtData->bNewFrame = false;

    if (!createMovieFromPath(path, &qtData->movie)) return false;

    GetMovieBox(qtData->movie, &qtData->movieBox);
    width = qtData->movieBox.right;
    height = qtData->movieBox.bottom;
    qtData->width = width;
    qtData->height = height;

    // zeroed, so a movie whose first picture cannot be drawn shows black, not garbage
    vqQtNewOffscreen(&qtData->movieBox, width, height, &qtData->gWorld, &qtData->offscreenPixels,
                     &qtData->pixels);

    SetMovieGWorld(qtData->movie, qtData->gWorld, nullptr);
    qtSetMovieHandOver(qtData->movie, true);
    SetMovieDrawingCompleteProc(qtData->movie, movieDrawingCallWhenChanged, DrawCompleteProc,
                                reinterpret_cast<long>(qtData));

    GoToBeginningOfMovie(qtData->movie);
    SetMovieActiveSegment(qtData->movie, -1, -1);
    SetMovieActive(qtData->movie, true);
    StartMovie(qtData->movie);

    const TimeValue t = GetMovieTime(qtData->movie, nullptr);
    const Fixed r = GetMoviePreferredRate(qtData->movie);
    PrePrerollMovie(qtData->movie, t, r, nullptr, nullptr);
    PrerollMovie(qtData->movie, t, r);
    SetMovieRate(qtData->movie, r);

    setLoopState(VQ_LOOP_NORMAL);
    bMovieLoaded = true;

    // the first picture; the callback sees the texture link as it was before
    MoviesTask(qtData->movie, 0);
    convertPixels(qtData->offscreenPixels, qtData->pixels, width, height);

    qtData->bUseTexture = bUseTexture;
    qtData->texture = &tex;
    if (bUseTexture) {
        vqQtStartTexture(tex, qtData->pixels, width, height);
        qtData->bTextureAllocated = true;
        // the buffer starts black; the offscreen still holds the picture drawn
        // above, which the first idleMovie hands over (the layer draws a
        // picture only once, so a paused movie would never show it again)
        qtData->bFirstPending = qtData->bNewFrame;
    }
    return true;
}

void vqQtVideoPlayer::idleMovie()
{
    if (!bMovieLoaded) return;
    if (qtData->bFirstPending) {
        // frame 0 first, even when a later one is due by now: the next call shows that
        qtData->bFirstPending = false;
        DrawCompleteProc(qtData->movie, reinterpret_cast<long>(qtData));
        return;
    }
    MoviesTask(qtData->movie, 0);
}

bool vqQtVideoPlayer::isFrameNew()
{
    if (!bMovieLoaded) return false;
    const bool b = qtData->bNewFrame;
    qtData->bNewFrame = false;
    return b;
}

unsigned char* vqQtVideoPlayer::getPixels()
{
    return qtData->pixels;
}

void vqQtVideoPlayer::closeMovie()
{
    DisposeMovie(qtData->movie);
    ExitMovies();
    qtData->bFirstPending = false;
    // the record no longer names the released movie, so later calls do nothing
    qtData->movie = nullptr;
    bMovieServicesEnded = true;
}

void vqQtVideoPlayer::setVolume(int volume)
{
    SetMovieVolume(qtData->movie, (short)volume);
}

void vqQtVideoPlayer::setLoopState(int state)
{
    TimeBase tb = GetMovieTimeBase(qtData->movie);
    long flags = GetTimeBaseFlags(tb);
    switch (state) {
    case VQ_LOOP_NORMAL:
        flags |= loopTimeBase;
        flags &= ~palindromeLoopTimeBase;
        SetMoviePlayHints(qtData->movie, hintsLoop, hintsLoop);
        SetMoviePlayHints(qtData->movie, 0, hintsPalindrome);
        break;
    case VQ_LOOP_PALINDROME:
        flags |= loopTimeBase;
        flags |= palindromeLoopTimeBase;
        SetMoviePlayHints(qtData->movie, hintsLoop, hintsLoop);
        SetMoviePlayHints(qtData->movie, hintsPalindrome, hintsPalindrome);
        break;
    default:
        flags &= ~loopTimeBase;
        flags &= ~palindromeLoopTimeBase;
        SetMoviePlayHints(qtData->movie, 0, hintsLoop | hintsPalindrome);
        break;
    }
    SetTimeBaseFlags(tb, flags);
}

void vqQtVideoPlayer::setPosition(float fraction)
{
    // a jump wants the picture at the new place, not the first one
    qtData->bFirstPending = false;
    double t = (double)GetMovieDuration(qtData->movie) * (double)fraction;
    // truncated toward zero; far fractions end at the ends of a movie time
    if (!(t == t)) t = 0;
    if (t > 2147483647.0) t = 2147483647.0;
    if (t < -2147483648.0) t = -2147483648.0;
    SetMovieTimeValue(qtData->movie, (TimeValue)t);
}

float vqQtVideoPlayer::getPosition()
{
    const TimeValue d = GetMovieDuration(qtData->movie);
    if (d == 0) return 0.f;
    return (float)((double)GetMovieTime(qtData->movie, nullptr) / (double)d);
}

float vqQtVideoPlayer::getDuration()
{
    const TimeScale s = GetMovieTimeScale(qtData->movie);
    if (s == 0) return 0.f;
    return (float)((double)GetMovieDuration(qtData->movie) / (double)s);
}

void vqQtVideoPlayer::setSpeed(float s)
{
    speed = s;
    SetMovieRate(qtData->movie, X2Fix((double)s));
}

float vqQtVideoPlayer::getSpeed()
{
    return speed;
}

void vqQtVideoPlayer::setPaused(bool paused)
{
    if (paused) SetMovieRate(qtData->movie, 0);
    else setSpeed(speed);
}

void vqQtVideoPlayer::setUseTexture(bool use)
{
    bUseTexture = use;
    qtData->bUseTexture = use;
    qtData->texture = &tex;
    // a movie loaded without textures gets its texture now, showing the current picture
    if (use && bMovieLoaded && qtData->pixels != nullptr && !qtData->bTextureAllocated) {
        tex.allocate(width, height, GL_RGB);
        qtData->bTextureAllocated = true;
        uploadOffscreen(qtData);
    }
}

void vqQtVideoPlayer::draw(float x, float y, float w, float h)
{
    if (bUseTexture) tex.draw(x, y, w, h);
}

void vqQtVideoPlayer::draw(float x, float y)
{
    draw(x, y, (float)width, (float)height);
}
