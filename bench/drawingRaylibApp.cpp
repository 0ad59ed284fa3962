// raylib's program for drawingBench (a benchmark reference only, built where
// the peers' raylib is found): the same drawings in a 1024 x 768 window, frame
// rate over 3 s after 1 s. "thick" is DrawLineEx for each segment and
// DrawCircleV at every joint (raylib has no joins); "thin" is DrawLineV; "path"
// is not drawn: raylib fills convex outlines only (DrawTriangleFan).
#include "drawingScene.h"
#include "benchChild.h"     // benchMonoSeconds()

#include <raylib.h>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "empty";
    if (mode == "path") {
        printf("cannot: raylib fills convex outlines only\n");
        return 3;
    }
    const std::vector<float> xy = drawing::polylines();
    SetTraceLogLevel(LOG_WARNING);
    InitWindow(drawing::kWidth, drawing::kHeight, "");
    const int stride = (drawing::kSegments + 1) * 2;
    long frames = 0, countFrom = 0;
    double start = 0, countStart = 0;
    for (;;) {
        BeginDrawing();
        ClearBackground(Color{200, 200, 200, 255});
        for (int p = 0; mode != "empty" && p < drawing::kPolylines; p++) {
            const float* q = &xy[p * stride];
            for (int k = 0; k < drawing::kSegments; k++) {
                const Vector2 a{q[2 * k], q[2 * k + 1]}, b{q[2 * k + 2], q[2 * k + 3]};
                if (mode == "thick") {
                    DrawLineEx(a, b, drawing::kThickWidth, WHITE);
                    if (k) DrawCircleV(a, drawing::kThickWidth / 2, WHITE);
                } else {
                    DrawLineV(a, b, WHITE);
                }
            }
        }
        EndDrawing();
        frames++;
        const double now = benchMonoSeconds();
        if (frames == 1) start = now;
        if (now - start >= 1.0 && countFrom == 0) {
            countFrom = frames;
            countStart = now;
        }
        if (countFrom && now - countStart >= 3.0) {
            printf("fps %.3f\n", (frames - countFrom) / (now - countStart));
            CloseWindow();
            return 0;
        }
    }
}
