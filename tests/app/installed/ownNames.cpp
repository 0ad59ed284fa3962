// Built against an installed kit: an application's own types named like the
// video layer's picture types, in an unnamed namespace, used unqualified beside
// Velquin.h. The installed headers must leave these names to the application.
#include "Velquin.h"

#include <cstdio>

namespace {

struct Rect {
    int x, y, w, h;
};

struct GWorldRecord {
    Rect bounds;
};

int area(const Rect& r) { return r.w * r.h; }

} // namespace

int main()
{
    GWorldRecord world = {{0, 0, 4, 3}};
    Rect* r = &world.bounds;
    printf("area %d\n", area(*r));
    return area(*r) == 12 ? 0 : 1;
}
