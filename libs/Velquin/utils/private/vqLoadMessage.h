//----------------------------------------------------------------------------
// vqLoadMessage - the one line every loader prints when a file does not load:
//   <class>: cannot load "<file>": <why>
// and the reasons that lie in the file's name rather than its bytes. Private to
// the kit (not installed).
//----------------------------------------------------------------------------
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

// Why the file named path cannot be read as a file, or "" when it can be opened:
// "no file name given", "no such file", "a folder", "not a regular file" (a pipe
// or a device, which a loader would wait on), "cannot be read (<system's reason>)"
inline std::string vqFileProblem(const char* path)
{
    if (path == nullptr || path[0] == 0) return "no file name given";
    struct stat st;
    if (stat(path, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "no such file" : std::string("cannot be read (") + strerror(errno) + ")";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    FILE* f = fopen(path, "rb");
    if (f == nullptr) return std::string("cannot be read (") + strerror(errno) + ")";
    fclose(f);
    return "";
}

// Prints `who: cannot load "path": why` on standard output, there before the
// program goes on (a pipe would hold it back otherwise)
inline void vqPrintLoadFailure(const char* who, const char* path, const std::string& why)
{
    printf("%s: cannot load \"%s\": %s\n", who, path != nullptr ? path : "", why.c_str());
    fflush(stdout);
}

// The reason of a failed load: what lies in the name, else what the loader found
inline std::string vqLoadProblem(const char* path, const std::string& found)
{
    const std::string named = vqFileProblem(path);
    return named.empty() ? found : named;
}
