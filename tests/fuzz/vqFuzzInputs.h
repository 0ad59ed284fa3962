//----------------------------------------------------------------------------
// vqFuzzInputs - how an input of the image fuzz target becomes a file, shared by
// the target and by the replay of its regression inputs
//----------------------------------------------------------------------------
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vqfuzz {

// The first byte of an input picks the file name's extension (the fallback when
// the content names no format) as kExtensions[byte % kExtensionCount]; the rest
// is the file. The regression inputs depend on this order: append, never reorder.
const char* const kExtensions[] = {".png", ".jpg", ".gif", ".bmp", ".tif", ".tga", ".psd",
                                   ".ico", ".pcx", ".wbmp", ".dds", ".hdr", ".exr", ".jp2",
                                   ".webp", ".xpm", ".pbm", ".raw", "", ".dat"};
const size_t kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);

// Writes the input as dir/input<extension>; the path, or "" when it cannot be written
inline std::string writeImageInput(const std::string& dir, const uint8_t* data, size_t size)
{
    if (size < 1) return "";
    std::string path = dir + "/input" + kExtensions[data[0] % kExtensionCount];
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return "";
    if (size > 1) fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    return path;
}

} // namespace vqfuzz
