// The native text reader on arbitrary bytes; whatever it accepts is written and converted.
#include "AArray.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Relative include names then point into an empty folder of our own.
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/uvc-fuzz-text-XXXXXX";
    if (mkdtemp(&dir[0]) && chdir(dir.c_str()) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream err;
    AArray tree;
    if (tree.read(in, &err, 1)) {
        std::ostringstream out;
        out << tree;
        AArray::toJson(tree);
        AArray copy(tree);
        if (!(copy == tree))
            abort();
    }
    return 0;
}
