// Prints vqToDataPath() of each argument, one a line. vqDataPathTest runs copies
// of this program placed in folders of its own, from another working folder.
#include "Velquin.h"

#include <cstdio>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) printf("%s\n", vqToDataPath(argv[i]).c_str());
    return 0;
}
