// fromJson on arbitrary bytes must give exactly the tree of the walk over Qt's document; a
// tree read from JSON must survive toJson and back unchanged.
#include "../value/JsonReference.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const AArray tree = AArray::fromJson(text);
    if (!JsonReference::same(tree, JsonReference::fromJson(text)))
        abort();
    const AArray again = AArray::fromJson(AArray::toJson(tree));
    if (!(again == tree))
        abort();
    return 0;
}
