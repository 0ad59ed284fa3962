// Starts the video services and says so; a failed start-up ends it before.
#include "Velquin.h"

#include <cstdio>

int main()
{
    initializeQuicktime();
    printf("started\n");
    return 0;
}
